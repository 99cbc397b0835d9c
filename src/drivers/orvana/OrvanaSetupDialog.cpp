/*
 * Shows the instrument's settings and passes the user's changes on to the model. The constructor
 * creates all controls, fills the filter controls once and registers a view; Execute then
 * refreshes the remaining controls, lays the window out and runs it. User changes go into the
 * model as they are made, and OK reads the filter controls again before it calls Apply. Whether
 * the profiler and filter parts are shown is asked once in the constructor, and the later methods
 * follow that stored answer.
 */
#include "OrvanaSetupDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "ColourTypes.h"
#include "Language.h"
#include "MessageBox.h"
#include "OrvanaSettings.h"
#include "OrvanaSetupDialogModel.h"
#include "UserAction.h"

namespace {

const char* const kSegment = "QMTEinstellung";
// These are text numbers within a segment. The window title and the filter group share number 22
// and so show the same text.
enum Texts {
    kFilterText = 19,   // of segment "QMTLib"
    kTitle = 22,
    kFilterGroup = 22,
    kProfilerGroup = 23,
    kProfilerBox = 26,
    kAskBox = 27,
    kMeasureGroup = 28,
    kMeasureOn = 29,
    kMeasureOff = 30,
};

constexpr int kWidth = 410;
constexpr int kBarMargin = 30;

// The filters a user can mount, in list order, as filter indexes (types 1,
// 2 and 5).
constexpr int kOfferedFilters[] = {0, 1, 3};

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The list is filled and read back through this same function, so comparing the shown text with it
// finds the index again.
QString FilterName(int index) { return Qs(ActualFilterClass::Name(FilterTypeOfIndex(index))); }

}  // namespace

OrvanaSetupDialog::OrvanaSetupDialog(OrvanaSetupDialogModel& model)
    : QDialog(QApplication::activeWindow()), mModel(model) {
    TextSegment text(kSegment);
    setWindowTitle(Qs(text[kTitle]));

    mBottomBar = std::make_unique<BottomButtonBar>(this);
    // OK writes to the instrument: a click that comes during an exchange
    // waits for its end.
    connect(mBottomBar->Ok(), &QPushButton::clicked, this, [this] { UserAction::Run(mBottomBar->Ok(), "Orvana settings", [this] { OkHdl(); }); });
    connect(mBottomBar->Cancel(), &QPushButton::clicked, this, [this] { CancelHdl(); });
    // A button bar without buttons, kept for its place at the top right.
    mButtonBar = new QFrame(this);
    mButtonBar->setObjectName("buttonBar");
    mButtonBar->resize(0, 34);

    mMeasureGroup = new QGroupBox(Qs(text[kMeasureGroup]), this);
    mMeasureGroup->setObjectName("measureGroup");
    mMeasureList = new QComboBox(this);
    mMeasureList->setObjectName("measureList");
    // The order matters: position 0 means on, both in the handler below and in Update.
    mMeasureList->addItems({Qs(text[kMeasureOn]), Qs(text[kMeasureOff])});
    // The activated signal comes only from a user's choice, so setting the index in Update does
    // not write back to the model. The same holds for the clicked signal of the check boxes.
    connect(mMeasureList, &QComboBox::activated, this, [this](int at) { mModel.SetMeasureAtDevice(at == 0); });

    mProfilerShown = mModel.IsTuneviaSupported();
    mProfilerGroup = new QGroupBox(Qs(text[kProfilerGroup]), this);
    mProfilerGroup->setObjectName("profilerGroup");
    mProfilerBox = new QCheckBox(Qs(text[kProfilerBox]), this);
    mProfilerBox->setObjectName("profilerBox");
    connect(mProfilerBox, &QCheckBox::clicked, this, [this](bool on) { mModel.SetTuneviaEnabled(on); });
    mProfilerGroup->setVisible(mProfilerShown);
    mProfilerBox->setVisible(mProfilerShown);

    mFilterShown = mModel.CanChangePhysicalFilter();
    mFilterGroup = new QGroupBox(Qs(text[kFilterGroup]), this);
    mFilterGroup->setObjectName("filterGroup");
    mFilterText = new QLabel(Qs(TextSegment("QMTLib")[kFilterText]), this);
    mFilterText->setObjectName("filterText");
    mFilterList = new QComboBox(this);
    mFilterList->setObjectName("filterList");
    mAskBox = new QCheckBox(Qs(text[kAskBox]), this);
    mAskBox->setObjectName("askBox");
    // The first filter is added even when the filter part stays hidden; the others follow only
    // when it is shown.
    mFilterList->addItem(FilterName(0));
    if (mFilterShown) {
        for (int index : kOfferedFilters)
            if (index != 0) mFilterList->addItem(FilterName(index));
        const int filter = mModel.GetFilter();
        // Index 2 is not among the offered filters, so it is shown as the entry for index 0, like
        // any other index outside the list.
        mFilterList->setCurrentText(FilterName(filter == 1 || filter == 3 ? filter : 0));
        mAskBox->setChecked(mModel.GetAskForFilter());
    }
    connect(mFilterList, &QComboBox::activated, this, [this] { ReadFilterControls(); });
    connect(mAskBox, &QCheckBox::clicked, this, [this] { ReadFilterControls(); });
    for (QWidget* control : std::initializer_list<QWidget*>{mFilterGroup, mFilterText, mFilterList, mAskBox})
        control->setVisible(mFilterShown);

    // The callback holds this dialog's address, so the key must be kept for the destructor to
    // remove the view.
    mViewKey = mModel.AddView([this](const std::string& change) {
        if (change == "GeneralUpdate") Update();
    });
}

OrvanaSetupDialog::~OrvanaSetupDialog() { mModel.RemoveView(mViewKey); }

// The filter controls are left out: a "GeneralUpdate" from the model does not change what the user
// has selected there.
void OrvanaSetupDialog::Update() {
    mMeasureList->setCurrentIndex(mModel.GetMeasureAtDevice() ? 0 : 1);
    if (mProfilerShown) {
        mProfilerBox->setEnabled(true);
        mProfilerBox->setChecked(mModel.IsTuneviaEnabled());
    }
}

void OrvanaSetupDialog::Layout() {
    const int comboHeight = mMeasureList->sizeHint().height();
    // Each part moves y by 25 to get inside its frame and then past it, leaving 10 between groups.
    // The measuring group alone ends at y = 90 and gives a height of 170; the profiler adds 75 and
    // the filter part 100, so all three give 345.
    int y = 15;
    if (mProfilerShown) {
        mProfilerGroup->setGeometry(25, y, 360, 65);
        y += 25;
        mProfilerBox->setGeometry(45, y, 320, 20);
        y += 50;
    }
    mMeasureGroup->setGeometry(25, y, 360, 65);
    y += 25;
    mMeasureList->setGeometry(45, y, 320, comboHeight);
    y += 50;
    if (mFilterShown) {
        mFilterGroup->setGeometry(25, y, 360, 90);
        y += 25;
        mFilterText->setGeometry(45, y, 100, 20);
        mFilterList->setGeometry(147, y, 218, comboHeight);
        y += 25;
        mAskBox->setGeometry(45, y, 320, 20);
        y += 50;
    }
    resize(kWidth, y + 80);
    // The group boxes were made before their controls; these keep the
    // controls above the frames.
    for (QWidget* control :
         std::initializer_list<QWidget*>{mProfilerGroup, mProfilerBox, mMeasureGroup, mMeasureList, mFilterList, mAskBox})
        control->raise();
    // A hidden window gets its resize event only before it is shown, so the bars are placed here
    // as well.
    PlaceBars();
}

void OrvanaSetupDialog::PlaceBars() {
    // The bar has no width, so in a window 410 wide it lands at 410 - 30 - 0 = 380.
    mButtonBar->move(width() - kBarMargin - mButtonBar->width(), 10);
    mBottomBar->Place();
}

void OrvanaSetupDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceBars();
}

void OrvanaSetupDialog::ReadFilterControls() {
    // Without this return, OK would put filter 0 and an unchecked box into the model for an
    // instrument whose filter controls were never filled.
    if (!mFilterShown) return;
    int filter = 0;
    for (int index : kOfferedFilters)
        if (mFilterList->currentText() == FilterName(index)) filter = index;
    mModel.SetFilter(filter);
    mModel.SetAskForFilter(mAskBox->isChecked());
}

bool OrvanaSetupDialog::Execute() {
    if (MessageBox::IsUnattended()) return false;
    Update();
    Layout();
    // exec returns the value given to done: 1 from OK, 0 from Cancel. Closing the window or
    // pressing Escape rejects the dialog and also gives 0.
    return exec() != 0;
}

void OrvanaSetupDialog::OkHdl() {
    // What the lists show is what is applied, once.
    ReadFilterControls();
    // Apply comes after the filter controls are read, so it sees their final state, and before
    // done, so the dialog closes only once Apply has returned.
    mModel.Apply();
    done(1);
}
