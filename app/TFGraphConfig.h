#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "platform/capture/TGraphConfig.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace halvora {

// The capture graph dialog of the first camera panel: which device, and the
// digital-video resolution. Made for one modal use by EditGraphConfig.
class TFGraphConfig final : public QDialog {
public:
    using DeviceList = std::function<std::vector<std::string>()>;

    // list_devices enumerates the capture devices afresh (default:
    // GetVideoDevicesList); FormCreate runs here.
    explicit TFGraphConfig(QWidget* parent = nullptr, DeviceList list_devices = {});

    // The controls, by their component names.
    QCheckBox* cbWantPreview;
    QCheckBox* cbWantBitmaps;
    QCheckBox* cbWantDVAudio;
    QGroupBox* spSkinGroupBox1;
    QLabel* Label2;
    QComboBox* cbVSources;
    QLabel* Label3;
    QComboBox* cbDVResolution;
    QLabel* Label5;
    QLabel* Label4;
    QComboBox* cbPixelFormat;
    QPushButton* spSkinButton1;  // Ok
    QPushButton* spSkinButton2;  // Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const DeviceList& list_devices);
    bool shown_ = false;
};

// Edits config in a TFGraphConfig. True when the operator pressed Ok: the record
// is cleared and rewritten from the dialog. False on Cancel or failure: the
// record is left as it was (failures are logged). list_devices as for the
// dialog.
bool EditGraphConfig(TGraphConfig& config, QWidget* parent = nullptr, TFGraphConfig::DeviceList list_devices = {});

}  // namespace halvora
