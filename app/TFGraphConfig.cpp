/*
 * Builds the capture graph dialog, fills its video source list from a device-listing function at
 * construction, and translates its texts on the first show. EditGraphConfig copies a TGraphConfig
 * into the controls and runs the dialog modally. On Ok it clears the record and writes back the
 * check boxes, the list positions and the chosen source name. The capture, preallocation,
 * temporary-file and audio flags are forced off, and the compressor state is emptied.
 */
#include "app/TFGraphConfig.h"

#include "app/WindowKeys.h"
#include "app/WindowTranslator.h"

#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/MakeWidget.h"
#include "common/CLog.h"
#include "common/LogText.h"
#include "platform/capture/VideoDevices.h"

namespace halvora {
TFGraphConfig::TFGraphConfig(QWidget* parent, DeviceList list_devices) : QDialog(parent) {
    setObjectName("FGraphConfig");
    setWindowTitle("Capture graph configuration");
    setFixedSize(370, 250);

    cbWantPreview = MakeWidget<QCheckBox>(this, "cbWantPreview", QRect(12, 10, 150, 22), "WantPreview");
    cbWantBitmaps = MakeWidget<QCheckBox>(this, "cbWantBitmaps", QRect(12, 34, 150, 22), "WantBitmaps");
    cbWantDVAudio = MakeWidget<QCheckBox>(this, "cbWantDVAudio", QRect(170, 10, 150, 22), "WantDVAudio");
    // Preview and bitmaps can be seen but not changed; their checked state still comes from the
    // record and goes back to it.
    cbWantPreview->setEnabled(false);
    cbWantBitmaps->setEnabled(false);

    spSkinGroupBox1 = MakeWidget<QGroupBox>(this, "spSkinGroupBox1", QRect(8, 62, 354, 58), " Capture Sources ");
    Label2 = MakeWidget<QLabel>(spSkinGroupBox1, "Label2", QRect(10, 26, 50, 22), "Video");
    cbVSources = MakeWidget<QComboBox>(spSkinGroupBox1, "cbVSources", QRect(64, 24, 280, 26));

    Label3 = MakeWidget<QLabel>(this, "Label3", QRect(12, 132, 120, 22), "DV Resolution");
    cbDVResolution = MakeWidget<QComboBox>(this, "cbDVResolution", QRect(136, 130, 100, 26));
    // An item's position is the stored value: DVResolution 2 selects "Half", and Ok writes the
    // position back.
    cbDVResolution->addItems({"dont worry", "Full", "Half", "Quater", "DC"});
    Label5 = MakeWidget<QLabel>(this, "Label5", QRect(242, 132, 124, 22), "recommended full");
    Label4 = MakeWidget<QLabel>(this, "Label4", QRect(12, 166, 120, 22), "BitmapPixelFormat");
    cbPixelFormat = MakeWidget<QComboBox>(this, "cbPixelFormat", QRect(136, 164, 100, 26));
    cbPixelFormat->addItems(
        {"pfDevice", "pf1bit", "pf4bit", "pf8bit", "pf15bit", "pf16bit", "pf24bit", "pf32bit", "pfCustom"});
    // Disabled like the bitmap check box, yet its position still round-trips as BitmapPixelFormat.
    cbPixelFormat->setEnabled(false);

    spSkinButton1 = MakeWidget<QPushButton>(this, "spSkinButton1", QRect(180, 212, 86, 28), "Ok");
    spSkinButton2 = MakeWidget<QPushButton>(this, "spSkinButton2", QRect(274, 212, 86, 28), "Cancel");
    spSkinButton1->setDefault(true);
    connect(spSkinButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(spSkinButton2, &QPushButton::clicked, this, &QDialog::reject);

    // An empty DeviceList is replaced by one calling GetVideoDevicesList, so callers and tests can
    // pass their own.
    FormCreate(list_devices ? list_devices : DeviceList([] { return GetVideoDevicesList(); }));
}

void TFGraphConfig::FormCreate(const DeviceList& list_devices) {
    try {
        // If listing throws, the error is logged and the dialog still opens with whatever names
        // were added before the throw.
        for (const std::string& name : list_devices()) {
            cbVSources->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        }
    } catch (const std::exception& e) {
        LogError(logtext::kLogGraphConfigCreate, e.what());
    }
}

void TFGraphConfig::showEvent(QShowEvent* event) {
    // Translation waits for the first show and runs once; later shows keep the texts.
    if (!shown_) {
        shown_ = true;
        TranslateWindowOrReport(*this, FGraphConfigKeys());
    }
    QDialog::showEvent(event);
}

bool EditGraphConfig(TGraphConfig& config, QWidget* parent, TFGraphConfig::DeviceList list_devices) {
    try {
        TFGraphConfig dialog(parent, std::move(list_devices));
        dialog.cbWantPreview->setChecked(config.WantPreview);
        dialog.cbWantBitmaps->setChecked(config.WantBitmaps);
        dialog.cbWantDVAudio->setChecked(config.WantDVAudio);
        // An out-of-range value selects nothing; Ok then keeps the cleared value.
        auto position = [](int value, const QComboBox* list) { return value < list->count() ? value : -1; };
        // Example: with five resolution items, a stored 7 gives -1, and the list shows no choice.
        dialog.cbDVResolution->setCurrentIndex(position(config.DVResolution, dialog.cbDVResolution));
        dialog.cbPixelFormat->setCurrentIndex(position(config.BitmapPixelFormat, dialog.cbPixelFormat));
        // The first device of that exact name (findText matches case-sensitively
        // and returns the first match); none when it is gone.
        dialog.cbVSources->setCurrentIndex(
            dialog.cbVSources->findText(QString::fromUtf8(config.VideoCaptureSource.data(),
                                                          static_cast<qsizetype>(config.VideoCaptureSource.size())),
                                        Qt::MatchExactly | Qt::MatchCaseSensitive));

        // Cancel or closing the window returns here, before config is touched.
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        // Clear runs first, so any field not set below ends up with Clear's value, not the old
        // one.
        config.Clear();
        config.WantPreview = dialog.cbWantPreview->isChecked();
        config.WantBitmaps = dialog.cbWantBitmaps->isChecked();
        config.WantDVAudio = dialog.cbWantDVAudio->isChecked();
        config.WantCapture = false;
        config.DoPreallocFile = false;
        config.UseTempFile = false;
        config.WantAudio = false;
        if (dialog.cbDVResolution->currentIndex() >= 0) {
            config.DVResolution = dialog.cbDVResolution->currentIndex();
        }
        if (dialog.cbPixelFormat->currentIndex() >= 0) {
            config.BitmapPixelFormat = dialog.cbPixelFormat->currentIndex();
        }
        // When nothing is selected, for example because the stored device is gone, an empty name
        // is stored.
        config.VideoCaptureSource =
            dialog.cbVSources->currentIndex() >= 0 ? dialog.cbVSources->currentText().toUtf8().toStdString() : "";
        config.VideoCompressorState.clear();
        return true;
    } catch (const std::exception& e) {
        LogError(logtext::kLogEditGraphConfig, e.what());
        return false;
    }
}

}  // namespace halvora
