/*
 * Lets the user switch Tunevia on or off and shows two profile texts, all taken from the model.
 * The constructor only creates and wires the controls; Execute fills them from the model, places
 * them and then runs the dialog modally. Ticking the box changes the model at once, but only OK
 * calls Apply, so Cancel closes the dialog without it. Positions are computed in code from the
 * text widths and recomputed on every resize.
 */
#include "TalvexSetupDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "BottomButtonBar.h"
#include "Language.h"
#include "MessageBox.h"
#include "TalvexSetupDialogModel.h"
#include "UserAction.h"

namespace {

const char* const kSegment = "QMTEinstellung";
// These are entry numbers in the language segment, so renumbering one would show another text.
enum Texts { kTitle = 22, kProfilerBox = 23, kLabelA = 24, kLabelB = 25, kGroup = 26 };

// Texts of the standard buttons.
const char* const kButtonSegment = "TXBottomBitmapButtonBar";
enum ButtonTexts { kHelp = 3 };

constexpr int kWidth = 550;
constexpr int kHeight = 200;
constexpr int kBarMargin = 30;
constexpr int kProfilerBoxWidth = 200;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TalvexSetupDialog::TalvexSetupDialog(TalvexSetupDialogModel& model)
    : QDialog(QApplication::activeWindow()), mModel(model) {
    TextSegment text(kSegment);
    TextSegment buttons(kButtonSegment);
    setWindowTitle(Qs(text[kTitle]));

    mBottomBar = std::make_unique<BottomButtonBar>(this);
    // OK writes to the instrument: a click that comes during an exchange
    // waits for its end.
    connect(mBottomBar->Ok(), &QPushButton::clicked, this, [this] { UserAction::Run(mBottomBar->Ok(), "Talvex settings", [this] { OkHdl(); }); });
    connect(mBottomBar->Cancel(), &QPushButton::clicked, this, [this] { CancelHdl(); });

    mButtonBar = new QFrame(this);
    mButtonBar->setObjectName("buttonBar");
    mBarButton = new QToolButton(mButtonBar);
    mBarButton->setObjectName("barButton");
    mBarButton->setText(Qs(buttons[kHelp]));
    mBarButton->setAutoRaise(true);
    mBarButton->setGeometry(0, 6, 100, 28);
    mButtonBar->resize(100, 34);
    connect(mBarButton, &QToolButton::clicked, this, [this] { ButtonHdl(); });

    mGroup = new QGroupBox(Qs(text[kGroup]), this);
    mGroup->setObjectName("profilerGroup");
    mProfilerBox = new QCheckBox(Qs(text[kProfilerBox]), this);
    mProfilerBox->setObjectName("profilerBox");
    connect(mProfilerBox, &QCheckBox::clicked, this, [this] { ProfilerBoxHdl(); });
    mLabelA = new QLabel(Qs(text[kLabelA]), this);
    mLabelA->setObjectName("labelA");
    mValueA = new QLabel(this);
    mValueA->setObjectName("valueA");
    mLabelB = new QLabel(Qs(text[kLabelB]), this);
    mLabelB->setObjectName("labelB");
    mValueB = new QLabel(this);
    mValueB->setObjectName("valueB");

    resize(kWidth, kHeight);
}

// Without Tunevia support the check box stays visible but disabled, while the labels and their
// values are hidden.
void TalvexSetupDialog::GeneralUpdate() {
    mBarButton->setEnabled(mModel.IsButtonEnabled(kBarButton));
    const bool supported = mModel.IsTuneviaSupported();
    mProfilerBox->setEnabled(supported);
    for (QLabel* label : {mLabelA, mLabelB, mValueA, mValueB}) label->setVisible(supported);
    // Setting the state in code does not emit clicked, so this refresh does not run ProfilerBoxHdl
    // and write back to the model.
    mProfilerBox->setChecked(mModel.IsTuneviaEnabled());
    mValueA->setText(Qs(mModel.GetProfileTextA()));
    mValueB->setText(Qs(mModel.GetProfileTextB()));
}

void TalvexSetupDialog::Layout() {
    // 200 pixels unless the language's text needs more.
    const int boxWidth = std::max(kProfilerBoxWidth, mProfilerBox->sizeHint().width());
    mProfilerBox->setGeometry(25, 40, boxWidth, 20);
    const QFontMetrics metrics(mLabelA->font());
    // Both rows share the wider label's width, so the values line up: labels of 60 and 80 pixels
    // give w = 85, and both values start at x = 110.
    const int w = std::max(metrics.horizontalAdvance(mLabelA->text()), metrics.horizontalAdvance(mLabelB->text())) + 5;
    mLabelA->setGeometry(25, 70, w, 20);
    mValueA->setGeometry(w + 25, 70, 150, 20);
    mLabelB->setGeometry(25, 95, w, 20);
    mValueB->setGeometry(w + 25, 95, 150, 20);
    // The frame covers the wider of the two contents: with w = 85 and a 200 pixel box it is
    // max(265, 226) = 265 wide.
    mGroup->setGeometry(12, 15, std::max(w + 180, boxWidth + 26), 110);
    // The controls are siblings of the group box, not its children, so the stacking order decides
    // what is drawn on top and takes the clicks.
    for (QWidget* control : std::initializer_list<QWidget*>{mProfilerBox, mLabelA, mValueA, mLabelB, mValueB})
        control->raise();

    // Anchored to the right edge: at the initial width of 550 the bar starts at 550 - 30 - 100 =
    // 420.
    mButtonBar->move(width() - kBarMargin - mButtonBar->width(), 10);
    mBottomBar->Place();
}

void TalvexSetupDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Layout();
}

// Returns true after OK and Cancel alike, so the result does not tell whether the settings were
// applied. In unattended mode the controls are still filled and placed, but no modal loop waits
// for a user.
bool TalvexSetupDialog::Execute() {
    GeneralUpdate();
    Layout();
    if (!MessageBox::IsUnattended()) exec();
    return true;
}

void TalvexSetupDialog::OkHdl() {
    // Apply comes before done, so the dialog does not end until the model has finished applying.
    mModel.Apply();
    done(1);
}

void TalvexSetupDialog::CancelHdl() { done(0); }

void TalvexSetupDialog::ProfilerBoxHdl() { mModel.SetTuneviaEnabled(mProfilerBox->isChecked()); }
