/*
 * Builds the settings dialog from Qt widgets at fixed coordinates and keeps it in step with a
 * model object that holds the state. A user's action travels from a widget signal, for work on the
 * instrument by way of UserAction, to a handler that calls the model inside Guarded. The model
 * answers through its changed handler, and UpdateControls copies the state into the widgets. The
 * widgets have to exist before the model is attached, and the bars are placed last because they
 * follow the height the model asks for.
 */
#include "QMTEinstellung.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <exception>

#include "Application.h"
#include "ConnectionController.h"
#include "Language.h"
#include "LogFile.h"
#include "Logo.h"
#include "MessageBox.h"
#include "UserAction.h"

namespace {

const char* const kSegment = "QMTEinstellung";

// The values are positions in the text segment named by kSegment, so they have to follow that
// table. The calibrate button uses the same segment with the plain index 16.
enum Texts {
    kTitle = 0,
    kPortGroup = 1,
    kBaudLabel = 2,
    kSerialLabel = 3,
    kSoftwareLabel = 4,
    kMaxSpeedBox = 7,
    kInstrumentGroup = 8,
};

constexpr int kWidth = 525;
// The groups end here; the button bar and the logo use the strip to the right.
constexpr int kGroupsRight = 305;
constexpr int kBarMargin = 30;
constexpr int kBarGap = 6;
constexpr int kBarTop = 10;
constexpr int kBarButtonWidth = 130;
constexpr int kBarButtonHeight = 34;
constexpr int kBarSpacing = 6;
constexpr int kBottomBarHeight = 40;
constexpr int kLogoAboveBottomBar = 100;
// Drop-down lists are sized by their dropped-down extent; one entry is this high.
constexpr int kListEntryHeight = 20;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The images of the bar's buttons, one drawing per button; disabled ones
// are drawn in grey.
QPixmap ButtonImage(int id, bool enabled) {
    QPixmap image(24, 24);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = enabled ? QColor(0, 70, 140) : QColor(150, 150, 150);
    const QColor accent = enabled ? QColor(220, 120, 0) : QColor(190, 190, 190);
    p.setPen(QPen(ink, 2.5));
    switch (id) {
    case QMTEinstellung::SearchButton:
        p.drawEllipse(QRectF(3, 3, 12, 12));
        p.setPen(QPen(accent, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 14), QPointF(21, 21));
        break;
    case QMTEinstellung::DisconnectButton:
        p.drawLine(QPointF(2, 12), QPointF(8, 12));
        p.drawRect(QRectF(8, 7, 4, 10));
        p.drawRect(QRectF(15, 7, 4, 10));
        p.drawLine(QPointF(19, 12), QPointF(23, 12));
        p.setPen(QPen(accent, 2.5));
        p.drawLine(QPointF(11, 3), QPointF(16, 21));
        break;
    case QMTEinstellung::AboutButton:
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(12, 7.5));
        p.drawLine(QPointF(12, 11.5), QPointF(12, 17));
        break;
    case QMTEinstellung::SetupButton: {
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        // Each pass draws one tooth, turned by 45 degrees times i, so i = 3 stands at 135 degrees.
        // Save and restore undo the shift and the turn; without them each pass would add to the
        // last. The disc of radius 8 drawn next covers the inner ends of the teeth.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(45.0 * i);
            p.drawRect(QRectF(-2, -11, 4, 5));
            p.restore();
        }
        p.drawEllipse(QRectF(4, 4, 16, 16));
        p.setBrush(enabled ? QColor(255, 255, 255) : QColor(230, 230, 230));
        p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
        break;
    }
    // Shares its branch with default, so an id without a drawing of its own gets this picture.
    case QMTEinstellung::CalibrateButton:
    default:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2, 5, 20, 16));
        p.setPen(QPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 13), QPointF(10, 17));
        p.drawLine(QPointF(10, 17), QPointF(19, 3));
        break;
    }
    return image;
}

// The family's logo beside the groups.
QPixmap QMTLogoImage() {
    // The same font has to serve for measuring and drawing, since the image is sized from the
    // measured text. The text box begins at x = 52 and is textWidth + 4 wide, so it ends 2 pixels
    // inside the image.
    QFont font = QApplication::font();
    font.setPixelSize(30);
    font.setBold(true);
    const int textWidth = QFontMetrics(font).horizontalAdvance("QMT");
    QPixmap image(54 + textWidth + 4, 56);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(200, 30, 40), QColor(30, 150, 60), QColor(30, 70, 180)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(colours[i]);
        p.drawEllipse(QRectF(4 + i * 11, 8 + (i % 2) * 12, 24, 24));
    }
    p.setFont(font);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRectF(52, 0, textWidth + 4, 56), Qt::AlignVCenter | Qt::AlignLeft, "QMT");
    return image;
}

// The height comes from the style's size hint; extent only limits the open list, so 200 gives 10
// visible entries and 120 gives 6. An extent below 20 still gives one.
QComboBox* MakeList(QWidget* parent, const char* name, int x, int y, int width, int extent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setGeometry(x, y, width, list->sizeHint().height());
    list->setMaxVisibleItems(std::max(1, extent / kListEntryHeight));
    return list;
}

QLabel* MakeText(QWidget* parent, const char* name, int x, int y, int width, int height, const std::string& text) {
    auto* label = new QLabel(Qs(text), parent);
    label->setObjectName(name);
    label->setGeometry(x, y, width, height);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, int x, int y, int width, int height,
                     const std::string& title) {
    auto* group = new QGroupBox(Qs(title), parent);
    group->setObjectName(name);
    group->setGeometry(x, y, width, height);
    return group;
}

// Replaces a list's entries when they differ from texts.
void SyncEntries(QComboBox* list, const std::vector<QString>& texts, const std::vector<QString>& data = {}) {
    // texts[i] is read only once the counts match, and the loop stops at the first difference.
    // data has to be empty or as long as texts. An equal list is left alone, because clearing it
    // would drop the current entry.
    bool same = list->count() == static_cast<int>(texts.size());
    for (int i = 0; same && i < list->count(); ++i)
        same = list->itemText(i) == texts[i] && (data.empty() || list->itemData(i).toString() == data[i]);
    if (same) return;
    list->clear();
    for (size_t i = 0; i < texts.size(); ++i) list->addItem(texts[i], data.empty() ? QVariant() : QVariant(data[i]));
}

void SyncEntries(QComboBox* list, const std::vector<std::string>& texts) {
    std::vector<QString> converted;
    for (const std::string& text : texts) converted.push_back(Qs(text));
    SyncEntries(list, converted);
}

}  // namespace

QMTEinstellung::QMTEinstellung(QWidget* parent, ConnectionController* controller,
                               QMTEinstellungModel::PortProbeFunction probe)
    : QDialog(parent), mController(controller) {
    // The dialog stands for the server while it is open.
    if (parent) parent->showMinimized();

    BuildControls();
    // The model's constructor probes the ports and reads the instrument. It reports its first
    // change before a handler is set, which is why UpdateControls is called once by hand below.
    mModel = std::make_unique<QMTEinstellungModel>(controller, std::move(probe));
    mModel->SetChangedHandler([this] { UpdateControls(); });
    UpdateControls();

    // In the middle of the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // UpdateControls has already fixed the height, with or without the scan group, so the
        // dialog is centred at its real size.
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    BringToTop();
}

// The handler holds this. Clearing it first keeps a late change from reaching UpdateControls while
// the dialog is being taken apart.
QMTEinstellung::~QMTEinstellung() { mModel->SetChangedHandler({}); }

// mModel is still empty while this runs, so only the lambdas, which are called later on a user's
// action, may use it.
void QMTEinstellung::BuildControls() {
    TextSegment text(kSegment);
    setWindowTitle(Qs(text[kTitle]));
    setFixedSize(kWidth, QMTEinstellungModel::kHeight);

    // Groups first, so that the controls inside them lie on top.
    mInstrumentGroup = MakeGroup(this, "instrumentGroup", 5, 10, 300, 110, text[kInstrumentGroup]);
    mPortGroup = MakeGroup(this, "portGroup", 5, 130, 300, 115, text[kPortGroup]);
    mInfoGroup = MakeGroup(this, "infoGroup", 5, 260, 300, 80, "?");
    mScanGroup = MakeGroup(this, "scanGroup", 5, 350, 300, 80, "");

    // The controls are children of the dialog and not of the group boxes, so their coordinates
    // count from the dialog's corner: y = 35 lies 25 pixels below the top of the first group.
    // Moving a group does not move its controls.
    mVendorList = MakeList(this, "vendorList", 20, 35, 270, 200);
    mDeviceList = MakeList(this, "deviceList", 20, 80, 270, 400);
    mPortList = MakeList(this, "portList", 20, 155, 270, 200);
    // Port entries name their device file and may say why they cannot be used.
    mPortList->view()->setMinimumWidth(420);
    mBaudLabel = MakeText(this, "baudLabel", 20, 187, 165, 16, text[kBaudLabel]);
    mBaudList = MakeList(this, "baudList", 190, 187, 100, 120);
    mMaxSpeedBox = new QCheckBox(Qs(text[kMaxSpeedBox]), this);
    mMaxSpeedBox->setObjectName("maxSpeedBox");
    mMaxSpeedBox->setGeometry(20, 215, 274, 20);

    mSerialLabel = MakeText(this, "serialLabel", 20, 285, 170, 16, text[kSerialLabel]);
    mSerialValue = MakeText(this, "serialValue", 190, 285, 112, 16, "?");
    mSoftwareLabel = MakeText(this, "softwareLabel", 20, 310, 170, 16, text[kSoftwareLabel]);
    mSoftwareValue = MakeText(this, "softwareValue", 190, 310, 112, 16, "?");
    mScanSerialLabel = MakeText(this, "scanSerialLabel", 20, 375, 170, 16, text[kSerialLabel]);
    mScanSerialValue = MakeText(this, "scanSerialValue", 190, 375, 112, 16, "");
    mScanSoftwareLabel = MakeText(this, "scanSoftwareLabel", 20, 395, 170, 16, text[kSoftwareLabel]);
    mScanSoftwareValue = MakeText(this, "scanSoftwareValue", 190, 395, 112, 16, "");

    // The bottom bar with its close button.
    mBottomBar = new QFrame(this);
    mBottomBar->setObjectName("bottomBar");
    mBottomBar->setFrameShape(QFrame::NoFrame);
    auto* line = new QFrame(mBottomBar);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, 0, kWidth, 2);
    mCloseButton = new QPushButton(Qs(TextSegment("TXBottomBitmapButtonBar")[2]), mBottomBar);
    mCloseButton->setObjectName("closeButton");
    mCloseButton->setDefault(true);
    // Closing stores the connection in use, which asks the instrument.
    connect(mCloseButton, &QPushButton::clicked, this, [this] { WhenFree(mCloseButton, "Close", [this] { CloseHdl(); }); });

    // The button bar: five image buttons, top to bottom in bar order.
    mButtonBar = new QFrame(this);
    mButtonBar->setObjectName("buttonBar");
    // The order of the rows is the order on the screen. A null in touches makes a click run its
    // handler at once, while a name sends it through WhenFree. Search has its own branch because
    // it also carries the port and rate.
    struct BarButton {
        int id;
        const char* name;
        const char* segment;
        int index;
        void (QMTEinstellung::*handler)();
        const char* touches;  // the action's name when it talks to the instrument
    };
    const BarButton buttons[] = {
        {SearchButton, "searchButton", "TXBitmapButtonBar", 4, &QMTEinstellung::SearchHdl, "Search"},
        {DisconnectButton, "disconnectButton", "ManageDB", 6, &QMTEinstellung::DisconnectHdl, "Disconnect"},
        {AboutButton, "aboutButton", "TXBitmapButtonBar", 5, &QMTEinstellung::AboutHdl, nullptr},
        {SetupButton, "setupButton", "TXBitmapButtonBar", 16, &QMTEinstellung::SetupHdl, "Setup"},
        {CalibrateButton, "calibrateButton", kSegment, 16, &QMTEinstellung::CalibrateHdl, "Calibration"},
    };
    // The buttons stand 40 pixels apart, at y = 6, 46, 86, 126 and 166. The loop leaves y at 206,
    // and taking off the last spacing gives the bar a height of 200, the lower edge of the last
    // button.
    int y = kBarGap;
    for (const BarButton& b : buttons) {
        auto* button = new QToolButton(mButtonBar);
        button->setObjectName(b.name);
        button->setProperty("buttonId", b.id);
        button->setText(Qs(TextSegment(b.segment)[b.index]));
        QIcon icon;
        icon.addPixmap(ButtonImage(b.id, true), QIcon::Normal);
        icon.addPixmap(ButtonImage(b.id, false), QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setGeometry(0, y, kBarButtonWidth, kBarButtonHeight);
        // Copied out of the row, because the table is local to this method and is gone when a
        // click arrives. The names are string literals, so their pointers stay valid.
        auto handler = b.handler;
        if (b.id == SearchButton) {
            // The search tries the port and rate chosen when it was clicked.
            connect(button, &QToolButton::clicked, this, [this, button] {
                WhenFree(button, "Search", [this, port = mPortList->currentIndex(), baud = mBaudList->currentIndex()] {
                    // Indexes are enough here, because the model fills its ports and rates once,
                    // in its constructor. Selecting again just before the search undoes any change
                    // made while the click waited.
                    mModel->SelectPort(port);
                    mModel->SelectBaud(baud);
                    SearchHdl();
                });
            });
        } else if (b.touches) {
            connect(button, &QToolButton::clicked, this,
                    [this, button, handler, name = b.touches] { WhenFree(button, name, [this, handler] { (this->*handler)(); }); });
        } else {
            connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
        }
        mButtons.push_back(button);
        y += kBarButtonHeight + kBarSpacing;
    }
    mButtonBar->resize(kBarButtonWidth, y - kBarSpacing);

    // Port and rate only set an index in the model, so they need not wait for the instrument. Qt
    // sends activated for a user's choice and not for setCurrentIndex, so UpdateControls does not
    // set off these handlers.
    connect(mPortList, &QComboBox::activated, this, [this] { PortSelectHdl(); });
    // A choice that waits keeps what was chosen at the click, whatever the
    // lists show by the time it runs.
    connect(mVendorList, &QComboBox::activated, this, [this](int index) {
        WhenFree(mVendorList, "Vendor selection",
                 [this, vendor = mVendorList->itemText(index).toStdString()] { VendorSelectHdl(vendor); });
    });
    connect(mDeviceList, &QComboBox::activated, this, [this](int index) {
        // The device list is refilled when the vendor changes, so an index kept from the click
        // could name another device by then; the text cannot.
        WhenFree(mDeviceList, "Device selection",
                 [this, device = mDeviceList->itemText(index).toStdString()] { DeviceSelectHdl(device); });
    });
    connect(mBaudList, &QComboBox::activated, this, [this] { BaudSelectHdl(); });
    // clicked is not sent for setChecked, so redrawing the box from the model does not switch the
    // speed again.
    connect(mMaxSpeedBox, &QCheckBox::clicked, this, [this](bool on) {
        WhenFree(mMaxSpeedBox, "Speed switch", [this, on] { MaxSpeedHdl(mMaxSpeedBox, on); });
    });

    // The logo, transparent on the dialog's background.
    mLogo = new QLabel(this);
    mLogo->setObjectName("logo");
    mLogo->setAttribute(Qt::WA_TranslucentBackground);
    mLogo->setPixmap(QMTLogoImage());
    mLogo->resize(mLogo->pixmap().size());
}

// Works in one direction, from the model to the widgets. It therefore also takes back a choice
// that a widget shows but the model did not accept.
void QMTEinstellung::UpdateControls() {
    const QMTEinstellungModel& m = *mModel;

    SyncEntries(mVendorList, m.GetVendors());
    // Set after the entries, because refilling a list resets its current entry. An index of -1
    // shows no selection.
    mVendorList->setCurrentIndex(m.GetVendorIndex());
    SyncEntries(mDeviceList, m.GetDevices());
    mDeviceList->setCurrentIndex(m.GetDeviceIndex());

    // The visible text joins name, device and note, and the plain name goes along as item data.
    // COM3 with device D and note N shows as "COM3  (D) - N". The default entry has neither and
    // shows its text alone.
    std::vector<QString> portTexts, portData;
    for (const SetupPortEntry& entry : m.GetPorts()) {
        QString shown = Qs(entry.text);
        if (!entry.device.empty()) shown += "  (" + Qs(entry.device) + ")";
        if (!entry.note.empty()) shown += " - " + Qs(entry.note);
        portTexts.push_back(shown);
        portData.push_back(Qs(entry.text));
    }
    SyncEntries(mPortList, portTexts, portData);
    mPortList->setCurrentIndex(m.GetPortIndex());
    SyncEntries(mBaudList, m.GetBaudRates());
    mBaudList->setCurrentIndex(m.GetBaudIndex());

    mMaxSpeedBox->setEnabled(m.IsMaxSpeedEnabled());
    mMaxSpeedBox->setChecked(m.IsMaxSpeedChecked());

    mInfoGroup->setTitle(Qs(m.GetInfoTitle()));
    mSerialValue->setText(Qs(m.GetSerialNumber()));
    mSoftwareValue->setText(Qs(m.GetFirmwareVersion()));

    mScanGroup->setTitle(Qs(m.GetScanTitle()));
    mScanSerialValue->setText(Qs(m.GetScanSerialNumber()));
    mScanSoftwareValue->setText(Qs(m.GetScanFirmwareVersion()));
    // The group box and its labels are siblings, so hiding the box alone would leave the labels
    // visible.
    for (QWidget* w : std::initializer_list<QWidget*>{mScanGroup, mScanSerialLabel, mScanSerialValue,
                                                      mScanSoftwareLabel, mScanSoftwareValue})
        w->setVisible(m.IsScanTableShown());
    setFixedSize(kWidth, m.GetHeight());

    for (QToolButton* button : mButtons) {
        const int id = button->property("buttonId").toInt();
        if (id == DisconnectButton || id == SetupButton || id == CalibrateButton)
            button->setEnabled(m.AreInstrumentButtonsEnabled());
    }

    // The whole dialog rests while the search runs.
    setEnabled(!m.IsSearching());
    // Has to follow setFixedSize, since the bars are placed from the new height.
    PlaceBars();
}

void QMTEinstellung::PlaceBars() {
    const int h = height();
    mBottomBar->setGeometry(0, h - kBottomBarHeight, kWidth, kBottomBarHeight);
    const int buttonWidth = std::max(100, mCloseButton->sizeHint().width());
    mCloseButton->setGeometry(kWidth - 10 - buttonWidth, 8, buttonWidth, 28);

    mButtonBar->move(kWidth - kBarMargin - mButtonBar->width(), kBarTop);

    // Centred in the strip right of the groups, 100 pixels above the bottom bar.
    const int logoX = kGroupsRight + (kWidth - kGroupsRight) / 2 - mLogo->width() / 2;
    // The strip from 305 to 525 has its middle at x = 415. The 100 pixels count from the logo's
    // upper edge, so with its height of 56 there are 44 left above the bottom bar.
    mLogo->move(logoX, h - kBottomBarHeight - kLogoAboveBottomBar);
}

void QMTEinstellung::BringToTop() {
    raise();
    activateWindow();
}

// The result is 1 when CloseHdl has ended the dialog, and 0 when it was closed from the window
// frame or not shown.
int QMTEinstellung::Execute() {
    // Once the server quits nobody is asked: a quit served before the dialog
    // was shown would not end it.
    if (MessageBox::IsUnattended() || Application::QuitRequested()) return 0;
    return exec();
}

void QMTEinstellung::Refresh() {
    mModel->Refresh();
    BringToTop();
}

// The action may run after the signal's lambda has returned, so it has to hold copies and no
// references to locals.
void QMTEinstellung::WhenFree(QWidget* control, const char* name, std::function<void()> action) {
    UserAction::Run(control, name, std::move(action));
}

// Runs the action before it returns, so the handlers below may capture their arguments by
// reference. After an error the controls are drawn from the model again, because a list may still
// show the choice that failed. An exception not derived from std::exception passes through.
template <typename Action> void QMTEinstellung::Guarded(const char* name, Action action) {
    try {
        action();
    } catch (const std::exception& e) {
        LogFile::Instance().WriteLog(std::string(name) + " failed: " + e.what(), "Connect");
        UpdateControls();
    }
    BringToTop();
}

void QMTEinstellung::VendorSelectHdl(const std::string& vendor) {
    Guarded("Vendor selection", [this, &vendor] { mModel->SelectVendor(vendor); });
}

void QMTEinstellung::DeviceSelectHdl(const std::string& device) {
    Guarded("Device selection", [this, &device] { mModel->SelectDevice(device); });
}

void QMTEinstellung::PortSelectHdl() {
    Guarded("Port selection", [this] { mModel->SelectPort(mPortList->currentIndex()); });
}

void QMTEinstellung::BaudSelectHdl() {
    Guarded("Baud rate selection", [this] { mModel->SelectBaud(mBaudList->currentIndex()); });
}

void QMTEinstellung::MaxSpeedHdl(QCheckBox*, bool on) {
    Guarded("Speed switch", [this, on] { mModel->SetMaxSpeed(on); });
}

// Uses the port and rate the model holds. The search button sets both just before; another caller
// gets the last selection.
void QMTEinstellung::SearchHdl() {
    Guarded("Search", [this] { mModel->Search(); });
}

void QMTEinstellung::DisconnectHdl() {
    Guarded("Disconnect", [this] { mModel->Disconnect(); });
}

void QMTEinstellung::AboutHdl() {
    Guarded("About", [this] {
        Logo about(this);
        about.Execute();
    });
}

void QMTEinstellung::SetupHdl() {
    Guarded("Setup", [this] { mModel->Setup(); });
}

void QMTEinstellung::CalibrateHdl() {
    Guarded("Calibration", [this] { mModel->Calibrate(); });
}

// close stays false when the model throws, so a failed save leaves the dialog open. done comes
// after Guarded, which ends by bringing the dialog to the front.
void QMTEinstellung::CloseHdl() {
    bool close = false;
    Guarded("Close", [this, &close] { close = mModel->Close(); });
    if (close) done(1);
}

// The search keeps the event loop running, so a close can arrive while Search is still on the
// stack and needs the model. At other times QDialog rejects the dialog, which makes Execute return
// 0.
void QMTEinstellung::closeEvent(QCloseEvent* event) {
    if (mModel->IsSearching()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
