#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvora {

struct WindowKeyList;

// What the Recorder and the File sender have in common: a group box holding a
// file-name label and field over a Start / Stop pair of buttons (with, where
// asked, a button beside the field), Ok and Cancel under the box, the texts of
// the language file applied at the first showing, and a task that every close
// (Ok, Cancel, Escape, the title bar) ends.
class FileTaskDialog : public QDialog {
public:
    // The component names and built-in texts of one such dialog.
    struct Layout {
        const char* name;  // the dialog's component name
        const char* title;
        const char* group_text;  // the group box's caption
        const char* label_name;  // the "File name:" label
        const char* edit_name;   // the file-name field
        const char* side_name;   // the button beside the field; nullptr for none
        const char* side_text;
        const char* start_name;
        const char* start_text;
        const char* stop_name;
        const char* stop_text;
    };

    void done(int result) override;

protected:
    FileTaskDialog(const Layout& layout, const WindowKeyList& keys, QWidget* parent);

    // Ends the dialog's task and sets its buttons for a new one; run on every close.
    virtual void StopTask() = 0;

    void showEvent(QShowEvent* event) override;

    // Children of this dialog.
    QGroupBox* const group_;
    QLabel* const label_;
    QLineEdit* const edit_;
    QPushButton* const side_;  // nullptr when the layout has none
    QPushButton* const start_;
    QPushButton* const stop_;
    QPushButton* const ok_;
    QPushButton* const cancel_;

private:
    const WindowKeyList& keys_;
    bool shown_ = false;
};

}  // namespace halvora
