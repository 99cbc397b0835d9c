#include "MyWorkWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <exception>
#include <memory>
#include <unistd.h>

#include "AppName.h"
#include "BusyState.h"
#include "ConnectionController.h"
#include "ConnectionParameters.h"
#include "InstrumentInterface.h"
#include "InstrumentManager.h"
#include "QMTEinstellung.h"
#include "UserAction.h"

namespace {

enum Texts { kPort = 0, kBaud = 1, kVersion = 2, kSerial = 3, kSoftware = 4, kNoInstrument = 5, kFooter = 6 };

constexpr int kWidth = 250;
constexpr int kHeight = 180;
constexpr int kValueX = 150;
constexpr int kValueWidth = 200;
constexpr int kValueHeight = 18;
constexpr int kFooterY = 125;

// The network port's text as ConnectionParameters writes it.
const char* const kNetworkPortText = "COM65536";

// A session change runs a search, which keeps the GUI queue running; a
// further change arriving meanwhile is dropped.
bool gSessionChangeBusy = false;

const char* const kLogin = "org.freedesktop.login1";

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The window's icon: the three primaries of the splash picture.
QIcon WindowIcon() {
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    p.setPen(Qt::NoPen);
    const QColor colours[] = {QColor(0, 200, 230), QColor(230, 0, 160), QColor(250, 230, 0)};
    const QPointF centres[] = {QPointF(11, 12), QPointF(21, 12), QPointF(16, 21)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(colours[i]);
        p.drawEllipse(centres[i], 10, 10);
    }
    return QIcon(image);
}

class BusyFlag {
public:
    explicit BusyFlag(bool& flag) : mFlag(flag) { mFlag = true; }
    ~BusyFlag() { mFlag = false; }

private:
    bool& mFlag;
};

}  // namespace

MyWorkWindow::MyWorkWindow(QWidget* parent, ConnectionController* controller)
    : QWidget(parent), mText("MyWorkWindow"), mController(controller) {
    setWindowIcon(WindowIcon());

    auto text = [this](const char* name, const QString& value) {
        auto* label = new QLabel(value, this);
        label->setObjectName(name);
        return label;
    };
    mPortLabel = text("portLabel", Qs(mText[kPort]));
    mPortValue = text("portValue", "?");
    mBaudLabel = text("baudLabel", Qs(mText[kBaud]));
    mBaudValue = text("baudValue", "?");
    mVersionLabel = text("versionLabel", Qs(mText[kVersion]));
    mVersionValue = text("versionValue", "?");
    mSerialLabel = text("serialLabel", Qs(mText[kSerial]));
    mSerialValue = text("serialValue", "?");
    mSoftwareLabel = text("softwareLabel", Qs(mText[kSoftware]));
    mSoftwareValue = text("softwareValue", "?");
    for (QLabel* label : {mPortLabel, mBaudLabel, mVersionLabel, mSerialLabel, mSoftwareLabel}) label->adjustSize();

    mFooter = text("footer", FooterText(__DATE__));
    mFooter->adjustSize();

    const QString version = Qs(AppName::GetVersionText());
    mVersionValue->setText(version);
    setWindowTitle(Qs(mText[kNoInstrument]) + "  " + version);

    resize(kWidth, kHeight);
    Resize();
    WatchSession();
}

MyWorkWindow::~MyWorkWindow() = default;

QString MyWorkWindow::FooterText(const char* buildDate) {
    // The compiler's date is "Mmm dd yyyy"; the year is its last word.
    const QStringList words = QString::fromLatin1(buildDate).split(' ', Qt::SkipEmptyParts);
    const QString year = words.isEmpty() ? QString() : words.last();
    return Qs(TextSegment("MyWorkWindow")[kFooter]).replace("%1", year);
}

void MyWorkWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Resize();
}

void MyWorkWindow::Resize() {
    struct Row {
        QLabel* label;
        QLabel* value;
        int y;
    };
    const Row rows[] = {{mPortLabel, mPortValue, 10},
                        {mBaudLabel, mBaudValue, 30},
                        {mVersionLabel, mVersionValue, 55},
                        {mSerialLabel, mSerialValue, 80},
                        {mSoftwareLabel, mSoftwareValue, 100}};
    for (const Row& row : rows) {
        row.label->move(10, row.y);
        row.value->setGeometry(kValueX, row.y, kValueWidth, kValueHeight);
    }
    // Centred on the window's outer width.
    mFooter->move((frameGeometry().width() - mFooter->width()) / 2, kFooterY);
}

void MyWorkWindow::SetSetupDialog(QMTEinstellung* dialog) { mSetupDialog = dialog; }

void MyWorkWindow::UpdateInfo() {
    std::string title, port, baud, serial = "?", firmware;
    bool showBaud = mBaudValue->isVisibleTo(this);
    bool present = false;

    InstrumentManager* manager = mController ? mController->GetInstrumentManager() : nullptr;
    std::shared_ptr<InstrumentInterface> instrument = manager ? manager->GetInstrument() : nullptr;
    if (instrument) {
        // An instrument that fails to tell its state or identity is shown as absent.
        try {
            if (instrument->GetStatus() == 0) {
                serial = instrument->GetSerialNumber();
                firmware = instrument->GetFirmwareVersion();
                title = instrument->GetDeviceName();
                const ConnectionParameters params = manager->GetConnectionParameters();
                port = params.GetPortText();
                if (port == kNetworkPortText) {
                    port = "Ethernet";
                    showBaud = false;
                } else {
                    baud = params.GetBaudRateText();
                    showBaud = true;
                }
                present = true;
            }
        } catch (const std::exception&) {
            present = false;
        }
    }
    if (!present) {
        title = mText[kNoInstrument];
        port = baud = serial = firmware = "?";
    }

    setWindowTitle(Qs(title));
    mSerialValue->setText(Qs(serial));
    mSoftwareValue->setText(Qs(firmware));
    mPortValue->setText(Qs(port));
    mBaudValue->setText(Qs(baud));
    mBaudLabel->setVisible(showBaud);
    mBaudValue->setVisible(showBaud);
}

void MyWorkWindow::TerminalServerStateChanged(int state) {
    if (gSessionChangeBusy) return;
    if (state < 0 || state > 3) return;
    // The search closes the port and may unload a driver library: it takes
    // its turn as a click of the settings dialog does, so it never runs
    // inside an exchange, nor under a window that an action opened above
    // the dialog (whose code may still be on the stack), nor under a box.
    // Without the dialog the refresh is the main window's. A later change
    // while one waits takes its place; a dialog that closes drops it (its
    // closing refreshes this window anyway).
    QPointer<QMTEinstellung> dialog = mSetupDialog;
    QWidget* owner = dialog ? static_cast<QWidget*>(dialog) : this;
    UserAction::Run(owner, "Session change", [this, dialog] {
        BusyFlag busy(gSessionChangeBusy);
        // The port is ours until the change is done: requests wait meanwhile.
        BusyState::Scope exchange;
        if (dialog) {
            dialog->SearchHdl();
        } else if (mController && mController->GetInstrumentManager()->GetInstrument()) {
            UpdateInfo();
        }
    });
}

void MyWorkWindow::WatchSession() {
    // logind tells when the session stops or starts being the active one of
    // its seat, e.g. on a switch of users; device access follows the active
    // session. Without a system bus (or logind) nothing is watched.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "GetSessionByPID");
    call << static_cast<uint>(::getpid());
    QDBusReply<QDBusObjectPath> session = bus.call(call, QDBus::Block, 2000);
    if (!session.isValid()) return;
    bus.connect(kLogin, session.value().path(), "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                SLOT(SessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void MyWorkWindow::SessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                            const QStringList&) {
    if (interfaceName != "org.freedesktop.login1.Session") return;
    auto active = changed.find("Active");
    if (active == changed.end()) return;
    TerminalServerStateChanged(active->toBool() ? SessionActive : SessionInactive);
}
