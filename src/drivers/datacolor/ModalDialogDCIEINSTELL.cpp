/*
 * Builds the settings window from fixed coordinates and translated texts, then moves strings and
 * flags between its widgets and the caller. The constructor reads the driver's device information
 * once, so that record must be up to date before the dialog is created. The caller then fills the
 * lists before selecting in them, runs exec(), and reads the getters when the result is 1. The
 * widgets themselves hold all choices, so the getters stay usable after the window closes.
 * Browsing changes just the path fields; no file is loaded and no command is sent here.
 */
#include "ModalDialogDCIEINSTELL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <algorithm>
#include <sys/stat.h>

#include "DataColor.h"
#include "Language.h"
#include "MessageBox.h"
#include "ModalDialogDCIINFO.h"

namespace {

const char* const kSegment = "DataColor";
// Positions within the text segment, given explicitly because the dialog uses two separate runs, 8
// to 11 and 24 to 28. They must follow the order of the stored texts, not the layout of the
// window.
enum Texts {
    kCalibrateIncludedText = 8,
    kIncludedLabelText = 9,
    kCalibrateExcludedText = 10,
    kExcludedLabelText = 11,
    kModeGroupText = 24,
    kReflectanceText = 25,
    kTransmissionText = 26,
    kApertureLabelText = 27,
    kUVFilterLabelText = 28,
};
const char* const kBarSegment = "TXBitmapButtonBar";
enum BarTexts { kInfoText = 5, kBrowseText = 21 };
const char* const kButtonSegment = "TXBottomBitmapButtonBar";
enum ButtonTexts { kOkText = 0, kCancelText = 1 };

constexpr int kWidth = 500;
constexpr int kHeight = 400;
constexpr int kBottomBarHeight = 40;
constexpr int kButtonWidth = 100;
// Room around the Browse text inside its button.
constexpr int kBrowsePadding = 16;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// True just for an existing regular file: a directory fails the S_ISREG test, and an empty path is
// turned away before stat(). Since stat() follows symbolic links, a link to a regular file counts
// as well.
bool FileExists(const String& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hands back the control with its concrete type, so creation, naming and placing fit into one
// assignment. Coordinates are relative to the control's parent, which matters for the buttons
// inside the bottom bar.
template <typename Control> Control* Place(Control* control, const char* name, int x, int y, int w, int h) {
    control->setObjectName(name);
    control->setGeometry(x, y, w, h);
    return control;
}

}  // namespace

ModalDialogDCIEINSTELL::ModalDialogDCIEINSTELL(QWidget* parent, DataColor* driver)
    : QDialog(parent), mParent(parent), mDriver(driver) {
    // The segments live just as long as the constructor. That is enough, because Qs() copies each
    // text into a QString that the widget keeps.
    const TextSegment texts(kSegment);
    const TextSegment bar(kBarSegment);
    const TextSegment buttons(kButtonSegment);
    setWindowTitle("DataColor Device Settings");
    resize(kWidth, kHeight);

    mIncludedLabel = Place(new QLabel(Qs(texts[kIncludedLabelText]), this), "includedLabel", 20, 20, 400, 16);
    mIncludedEdit = Place(new QLineEdit(this), "includedPath", 20, 40, 400, 20);
    mCalibrateIncluded =
        Place(new QCheckBox(Qs(texts[kCalibrateIncludedText]), this), "calibrateIncluded", 20, 65, 400, 16);
    mExcludedLabel = Place(new QLabel(Qs(texts[kExcludedLabelText]), this), "excludedLabel", 20, 100, 400, 16);
    mExcludedEdit = Place(new QLineEdit(this), "excludedPath", 20, 120, 400, 20);
    mCalibrateExcluded =
        Place(new QCheckBox(Qs(texts[kCalibrateExcludedText]), this), "calibrateExcluded", 20, 145, 400, 16);
    mApertureLabel = Place(new QLabel(Qs(texts[kApertureLabelText]), this), "apertureLabel", 20, 185, 200, 16);
    // Drop-down lists: the resource's 80 pixels are their dropped-down extent.
    mApertureList = Place(new QComboBox(this), "apertureList", 20, 205, 200, 22);
    mUVFilterLabel = Place(new QLabel(Qs(texts[kUVFilterLabelText]), this), "uvFilterLabel", 250, 185, 200, 16);
    mUVFilterList = Place(new QComboBox(this), "uvFilterList", 250, 205, 200, 22);
    mModeGroup = Place(new QGroupBox(Qs(texts[kModeGroupText]), this), "modeGroup", 20, 245, 450, 60);
    mReflectance = Place(new QRadioButton(Qs(texts[kReflectanceText]), this), "reflectance", 30, 270, 180, 20);
    mTransmission = Place(new QRadioButton(Qs(texts[kTransmissionText]), this), "transmission", 250, 270, 180, 20);
    mReflectance->setChecked(true);
    // The radio buttons are children of the dialog, not of the group box, so they are its siblings
    // in the stacking order. They have to lie above the box, which would otherwise take their
    // clicks.
    for (QWidget* control : std::initializer_list<QWidget*>{mReflectance, mTransmission}) control->raise();

    // The bottom bar: OK and Cancel at the right, Info at the left.
    auto* bottomBar = Place(new QFrame(this), "bottomBar", 0, kHeight - kBottomBarHeight, kWidth, kBottomBarHeight);
    auto* line = new QFrame(bottomBar);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, 0, kWidth, 2);
    mInfoButton = Place(new QPushButton(Qs(bar[kInfoText]), bottomBar), "infoButton", 10, 8, kButtonWidth, 28);
    // Positions count from the right edge of the bar: Cancel starts at 500 - 10 - 100 = 390 and OK
    // at 500 - 20 - 200 = 280, which leaves a gap of 10 between them.
    mCancelButton = Place(new QPushButton(Qs(buttons[kCancelText]), bottomBar), "cancelButton",
                          kWidth - 10 - kButtonWidth, 8, kButtonWidth, 28);
    mOkButton = Place(new QPushButton(Qs(buttons[kOkText]), bottomBar), "okButton", kWidth - 20 - 2 * kButtonWidth,
                      8, kButtonWidth, 28);
    mOkButton->setDefault(true);
    mOkButton->setProperty("buttonId", kOkId);
    mCancelButton->setProperty("buttonId", kCancelId);
    mInfoButton->setProperty("buttonId", kInfoId);
    connect(mOkButton, &QPushButton::clicked, this, [this] { OkHdl(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { CancelHdl(); });
    connect(mInfoButton, &QPushButton::clicked, this, [this] { InfoHdl(); });

    // Each Browse button right of its edit, as wide as its text.
    const QString browse = Qs(bar[kBrowseText]);
    mBrowseIncluded = new QPushButton(browse, this);
    mBrowseExcluded = new QPushButton(browse, this);
    // Measured at run time because the width of the translated text is not known beforehand. Both
    // buttons carry the same text, so one measurement serves for both.
    const int browseWidth = QFontMetrics(mBrowseIncluded->font()).horizontalAdvance(browse) + kBrowsePadding;
    for (auto [button, edit, name] : {std::tuple{mBrowseIncluded, mIncludedEdit, "browseIncluded"},
                                      std::tuple{mBrowseExcluded, mExcludedEdit, "browseExcluded"}}) {
        // Taking the position from the edit keeps the button beside it if the edit is moved: with
        // x 20 and width 400 the button starts at 430.
        const QRect at = edit->geometry();
        Place(button, name, at.x() + at.width() + 10, at.y(), browseWidth, 20);
    }
    connect(mBrowseIncluded, &QPushButton::clicked, this, [this] { BrowseIncludedHdl(); });
    connect(mBrowseExcluded, &QPushButton::clicked, this, [this] { BrowseExcludedHdl(); });

    // A null driver skips this block, so Info stays visible and both radio buttons stay enabled.
    if (mDriver) {
        // Without a self-description there is nothing to show and no way to
        // know whether the instrument measures in transmission at all.
        const DatacolorDeviceInfo& info = mDriver->GetDeviceInfo();
        mInfoButton->setVisible(info.valid);
        // A choice of mode makes sense just when the instrument offers both. With one of them, or
        // without a valid record, both buttons are disabled but still show and report the mode set
        // by SetTransmission().
        const bool both = info.valid && info.reflectionSupported && info.transmissionSupported;
        mReflectance->setEnabled(both);
        mTransmission->setEnabled(both);
    }
}

void ModalDialogDCIEINSTELL::SetIncludedPath(const String& path) { mIncludedEdit->setText(Qs(path)); }
String ModalDialogDCIEINSTELL::GetIncludedPath() const { return mIncludedEdit->text().toStdString(); }
void ModalDialogDCIEINSTELL::SetExcludedPath(const String& path) { mExcludedEdit->setText(Qs(path)); }
String ModalDialogDCIEINSTELL::GetExcludedPath() const { return mExcludedEdit->text().toStdString(); }

void ModalDialogDCIEINSTELL::FillApertures(const std::vector<String>& names) {
    mApertureList->clear();
    for (const String& name : names) mApertureList->addItem(Qs(name));
    // Qt selects the first entry added to an empty list. Resetting to -1 keeps that entry from
    // being reported as a choice and sent to the instrument when SelectAperture() finds no match.
    mApertureList->setCurrentIndex(-1);
}

void ModalDialogDCIEINSTELL::FillUVFilters(const std::vector<String>& names) {
    mUVFilterList->clear();
    for (const String& name : names) mUVFilterList->addItem(Qs(name));
    mUVFilterList->setCurrentIndex(-1);
}

void ModalDialogDCIEINSTELL::SelectAperture(const String& name) {
    // findText() returns -1 for a text that is not in the list, and that value clears the
    // selection. The list must therefore be filled first, and upper and lower case must agree.
    mApertureList->setCurrentIndex(mApertureList->findText(Qs(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void ModalDialogDCIEINSTELL::SelectUVFilter(const String& name) {
    mUVFilterList->setCurrentIndex(mUVFilterList->findText(Qs(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

String ModalDialogDCIEINSTELL::GetSelectedAperture() const {
    return mApertureList->currentIndex() < 0 ? String() : mApertureList->currentText().toStdString();
}

String ModalDialogDCIEINSTELL::GetSelectedUVFilter() const {
    return mUVFilterList->currentIndex() < 0 ? String() : mUVFilterList->currentText().toStdString();
}

void ModalDialogDCIEINSTELL::SetTransmission(bool on) {
    // The two buttons exclude each other, and Qt ignores unchecking the one that is checked.
    // Switching back to reflectance therefore takes effect through the second call, which checks
    // the other button.
    mTransmission->setChecked(on);
    mReflectance->setChecked(!on);
}

// Also valid while the buttons are disabled, so Setup can write the mode after every OK.
bool ModalDialogDCIEINSTELL::IsTransmission() const { return mTransmission->isChecked(); }
bool ModalDialogDCIEINSTELL::IsCalibrateIncluded() const { return mCalibrateIncluded->isChecked(); }
bool ModalDialogDCIEINSTELL::IsCalibrateExcluded() const { return mCalibrateExcluded->isChecked(); }

String ModalDialogDCIEINSTELL::SelectWhiteTileFile() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The platform's own dialog may ignore a filter of letter classes.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({QString("DCI- white tile files (%1)").arg(kWhiteTileFilter), "All files (*)"});
    // An empty result means no choice, which lets both Browse handlers leave a path already typed
    // in untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
}

void ModalDialogDCIEINSTELL::BrowseIncludedHdl() {
    const String path = SelectWhiteTileFile();
    if (!path.empty()) SetIncludedPath(path);
}

void ModalDialogDCIEINSTELL::BrowseExcludedHdl() {
    const String path = SelectWhiteTileFile();
    if (!path.empty()) SetExcludedPath(path);
}

// One missing file is reported by the reader after OK; both missing keep
// the dialog open.
void ModalDialogDCIEINSTELL::OkHdl() {
    // One existing file is enough to go on: an empty included path with a valid excluded path
    // still closes the dialog.
    if (!FileExists(GetIncludedPath()) && !FileExists(GetExcludedPath())) {
        MessageBox::Show("White-tile file with spec. included does not exist", MessageBox::OkOnly, mParent,
                         "File not found");
        MessageBox::Show("White-tile file with spec. excluded does not exist", MessageBox::OkOnly, mParent,
                         "File not found");
        // Leaving without done() keeps exec() running with all entries intact, so the user can
        // correct a path.
        return;
    }
    // Setup compares the result of exec() with exactly 1; the button ids are not used as results.
    done(1);
}

void ModalDialogDCIEINSTELL::CancelHdl() { done(0); }

void ModalDialogDCIEINSTELL::InfoHdl() {
    // Falls back to this dialog as parent when it was created without one. The window lives on the
    // stack, and exec() blocks until it is closed.
    ModalDialogDCIINFO info(mParent ? mParent : this, mDriver);
    info.exec();
}
