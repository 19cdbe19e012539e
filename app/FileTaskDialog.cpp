/*
 * Builds the layout shared by the file-task dialogs. The constructor's initialiser list creates
 * every child, and the members' declaration order makes group_ exist before the widgets placed in
 * it. The children are laid out on a grid inside the group box, with Ok and Cancel right-aligned
 * below it. The language texts are applied once, at the first show, and done calls the subclass's
 * StopTask before closing.
 */
#include "app/FileTaskDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MakeWidget.h"
#include "app/WindowTranslator.h"

namespace halvora {
namespace {

// Every dialog of this kind gives its group box the same object name, so style rules aimed at that
// name style them all alike.
QGroupBox* Group(const FileTaskDialog::Layout& layout, QWidget* parent) {
    auto* g = new QGroupBox(QString::fromUtf8(layout.group_text), parent);
    g->setObjectName(QStringLiteral("spSkinGroupBox1"));
    return g;
}

QLabel* Label(const char* name, QWidget* parent) {
    // Only the object name varies per dialog; the caption starts as the same English text in each.
    auto* l = new QLabel(QStringLiteral("File name:"), parent);
    l->setObjectName(QString::fromUtf8(name));
    return l;
}

QLineEdit* Edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    // Together with the fixed size constraint, this minimum width sets the dialog's smallest
    // width.
    e->setMinimumWidth(320);
    return e;
}

}  // namespace

// The children are made in their tab order: field, side button, Start, Stop, Ok, Cancel.
FileTaskDialog::FileTaskDialog(const Layout& layout, const WindowKeyList& keys, QWidget* parent)
    : QDialog(parent), group_(Group(layout, this)), label_(Label(layout.label_name, group_)),
      edit_(Edit(layout.edit_name, group_)),
      side_(layout.side_name != nullptr ? MakeDialogButton(layout.side_name, layout.side_text, group_) : nullptr),
      start_(MakeDialogButton(layout.start_name, layout.start_text, group_)),
      stop_(MakeDialogButton(layout.stop_name, layout.stop_text, group_)),
      ok_(MakeDialogButton("spSkinButton1", "Ok", this)), cancel_(MakeDialogButton("spSkinButton2", "Cancel", this)),
      keys_(keys) {
    setObjectName(QString::fromUtf8(layout.name));
    setWindowTitle(QString::fromUtf8(layout.title));
    label_->setBuddy(edit_);

    // With a side button the field leaves the last column to it.
    const int columns = side_ != nullptr ? 4 : 3;
    // Example: with a side button there are 4 columns, so the label spans 4, the field takes
    // columns 0 to 2 and the button column 3; without one, the label spans 3.
    auto* grid = new QGridLayout(group_);
    grid->addWidget(label_, 0, 0, 1, columns);
    grid->addWidget(edit_, 1, 0, 1, 3);
    if (side_ != nullptr) {
        grid->addWidget(side_, 1, 3);
    }
    grid->addWidget(start_, 2, 0);
    grid->addWidget(stop_, 2, 1);
    // Column 2 takes all the spare width, so Start and Stop stay packed at the left.
    grid->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* box = new QVBoxLayout(this);
    box->addWidget(group_);
    box->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    box->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void FileTaskDialog::showEvent(QShowEvent* event) {
    // shown_ makes a dialog that is hidden and shown again get translated only once.
    if (!shown_) {
        shown_ = true;
        TranslateWindowOrReport(*this, keys_);
    }
    QDialog::showEvent(event);
}

void FileTaskDialog::done(int result) {
    // StopTask runs before the base done hides the dialog, so the task ends whichever way the
    // dialog closes.
    StopTask();
    QDialog::done(result);
}

}  // namespace halvora
