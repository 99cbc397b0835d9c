/*
 * Puts a short list of filters to the user and hands the choice back as a filter index. Execute
 * builds the dialog around the preset, runs it modally and then reads the selection from it. The
 * dialog maps each displayed name back to its index, since list rows and filter indexes differ.
 */
#include "OrvanaFilterSelection.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>

#include "ColourTypes.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "OrvanaSettings.h"

namespace {

const char* const kLogSection = "Orvana";

}  // namespace

void OrvanaFilterSelection::Execute(int& filter) {
    if (MessageBox::IsUnattended()) {
        LogFile::Instance().WriteLog("Filter question skipped (unattended); keeps filter index " + std::to_string(filter),
                                     kLogSection);
        return;
    }
    // The active window may be null; the constructor raises a parent only when there is one.
    OrvanaFilterSelectionDialog dialog(filter, QApplication::activeWindow());
    dialog.raise();
    dialog.exec();
    filter = dialog.GetSelectedFilter();
}

OrvanaFilterSelectionDialog::OrvanaFilterSelectionDialog(int filter, QWidget* parent) : QDialog(parent) {
    if (parent) {
        parent->show();
        parent->raise();
    }
    setWindowTitle(QString::fromStdString(TextSegment("QMTEinstellung")[22]));
    mText = new QLabel(QString::fromStdString(TextSegment("QMTLib")[19]), this);
    mList = new QComboBox(this);
    mList->setObjectName("filterList");
    // Index 2 is not offered, so row 2 stands for index 3.
    for (int index : {0, 1, 3}) {
        QString name = QString::fromStdString(ActualFilterClass::Name(FilterTypeOfIndex(index)));
        mFilters[name] = index;
        mList->addItem(name);
        // The entry just added is the last one, so a preset of 3 selects row 2.
        if (index == filter) mList->setCurrentIndex(mList->count() - 1);
    }
    // Only a preset among the offered filters is selected.
    if (filter != 0 && filter != 1 && filter != 3) mList->setCurrentIndex(-1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName("okButtons");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    mButtons = buttons;
    resize(200, 140);
}

OrvanaFilterSelectionDialog::~OrvanaFilterSelectionDialog() = default;

int OrvanaFilterSelectionDialog::GetSelectedFilter() const {
    if (mList->currentIndex() < 0) return 0;
    auto it = mFilters.find(mList->currentText());
    return it == mFilters.end() ? 0 : it->second;
}

// The children are placed by hand, as the dialog has no layout. All three are used without a null
// check, so the constructor creates them before it sets the size. At the initial width of 200 the
// list of 160 leaves 20 on either side.
void OrvanaFilterSelectionDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    mText->setGeometry(20, 20, 160, 20);
    mList->setGeometry(20, 45, 160, mList->sizeHint().height());
    mButtons->adjustSize();
    mButtons->move(width() - mButtons->width() - 10, height() - mButtons->height() - 10);
}
