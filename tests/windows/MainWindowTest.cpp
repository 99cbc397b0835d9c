// The main window on the offscreen platform, against fake instruments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QStringList>

#include "AppName.h"
#include "BusyState.h"
#include "ConnectionController.h"
#include "InstrumentManager.h"
#include "MyWorkWindow.h"
#include "QMTEinstellung.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// Drives the main window through UpdateInfo and TerminalServerStateChanged and reads its labels
// back by object name. FakeWorld decides which port and rate answer and records the attempts; the
// manager connects to the fake instruments, the controller works on that manager, and the window
// is given the controller. Connecting alone does not change what the window shows, so tests
// connect first and then update it or report a session change. With a settings dialog registered,
// a session change makes that dialog search again, but not while the server is busy.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name and version have to be set before the window is made, since its first title and
        // its version row show the 2.81.
        AppName::CreateAppName("Vireon", "Vireon", 2.81);
        manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
        // A search asks this factory for its progress. This one draws nothing and never aborts, so
        // a search runs to its end without a user.
        controller.SetProgressFactory([] { return std::make_unique<NoProgress>(); });
        window = std::make_unique<MyWorkWindow>(nullptr, &controller);
    }

    struct NoProgress : SearchProgress {
        void Start() override {}
        void DrawProgress() override {}
        bool Aborted() override { return false; }
    };

    // Connects the fake instrument at the port and rate.
    void ConnectAt(unsigned short port, unsigned baud) {
        // Any port and rate answer here, so the values the window shows later are the ones passed
        // to TryConnect.
        world.answer = [](unsigned short, unsigned) { return true; };
        ASSERT_TRUE(manager.TryConnect(ConnectionParameters(port, baud), {}));
        manager.UpdateConnected();
    }

    // The settings dialog open over the main window (shown, as while it
    // runs: a session change belongs to it); its search finds the
    // instrument at COM3, 9600 baud.
    std::unique_ptr<QMTEinstellung> OpenDialogThatFindsCom3() {
        // Port numbers count from zero, so 2 is COM3.
        world.answer = [](unsigned short port, unsigned baud) { return port == 2 && baud == 9600; };
        // With four fixed ports, COM3 is in the dialog's list whatever the probe function reports.
        sandbox.SetUserKey("Settings", "FixPorts", "4");
        auto dialog =
            std::make_unique<QMTEinstellung>(nullptr, &controller, [](int) { return SerialPort::PortProbe{}; });
        // The parameters must be set before Refresh, which brings them into the dialog's lists.
        // The search then tries this one port and rate, and the tests can expect a single attempt.
        manager.SetConnectionParameters(ConnectionParameters(2, 9600));
        dialog->Refresh();
        dialog->show();
        // The window gets a plain pointer; the dialog stays owned by the caller, who may destroy
        // it while the window lives on.
        window->SetSetupDialog(dialog.get());
        return dialog;
    }

    QString Text(const char* name) { return Child<QLabel>(window.get(), name)->text(); }
    // Label and value have to be shown together; one of them alone does not count as a shown row.
    bool BaudRowShown() {
        return Child<QLabel>(window.get(), "baudLabel")->isVisibleTo(window.get()) &&
               Child<QLabel>(window.get(), "baudValue")->isVisibleTo(window.get());
    }
    void ExpectAbsent() {
        // After an update the title has no version. The first title, before any update, is "No
        // instrument  2.81", so the two states can be told apart.
        EXPECT_EQ(window->windowTitle(), "No instrument");
        for (const char* name : {"portValue", "baudValue", "serialValue", "softwareValue"})
            EXPECT_EQ(Text(name), "?") << name;
    }

    // The order of the members matters: the manager is handed to the controller and the controller
    // to the window. Destruction runs backwards, so the window goes first and the sandbox last.
    Sandbox sandbox;
    FakeWorld world;
    FakeFamilies families{world};
    InstrumentManager manager;
    ConnectionController controller{&manager};
    std::unique_ptr<MyWorkWindow> window;
};

TEST_F(MainWindowTest, HasItsRowsTextsAndFooter) {
    EXPECT_EQ(window->size(), QSize(250, 180));
    EXPECT_EQ(window->windowTitle(), "No instrument  2.81");
    struct Row {
        const char* label;
        const char* value;
        int y;
        const char* text;
    };
    const Row rows[] = {{"portLabel", "portValue", 10, "Port:"},
                        {"baudLabel", "baudValue", 30, "Baud rate:"},
                        {"versionLabel", "versionValue", 55, "Server version:"},
                        {"serialLabel", "serialValue", 80, "Serial number:"},
                        {"softwareLabel", "softwareValue", 100, "Software version:"}};
    for (const Row& r : rows) {
        auto* label = Child<QLabel>(window.get(), r.label);
        auto* value = Child<QLabel>(window.get(), r.value);
        EXPECT_EQ(label->text(), r.text);
        EXPECT_EQ(label->pos(), QPoint(10, r.y)) << r.label;
        // The labels are exactly as large as their text needs, so this holds for any font.
        EXPECT_EQ(label->size(), label->sizeHint()) << r.label;
        EXPECT_EQ(value->geometry(), QRect(150, r.y, 200, 18)) << r.value;
    }
    EXPECT_EQ(Text("versionValue"), "2.81");
    EXPECT_EQ(Text("portValue"), "?");

    auto* footer = Child<QLabel>(window.get(), "footer");
    // __DATE__ has the form "Jan  3 2027", with a space filling up a day of one digit. Skipping
    // empty parts and taking the last one gives the year in both forms.
    const QString year = QString(__DATE__).split(' ', Qt::SkipEmptyParts).last();
    EXPECT_EQ(footer->text(), "Copyright © " + year);
    EXPECT_EQ(footer->y(), 125);
    // The footer is centred against the frame width, with the half cut to a whole pixel.
    EXPECT_EQ(footer->x(), (window->frameGeometry().width() - footer->width()) / 2);
}

TEST_F(MainWindowTest, FooterTakesTheYearOfTheBuildDate) {
    EXPECT_EQ(MyWorkWindow::FooterText("Apr 15 2011"), "Copyright © 2011");
    // The two spaces before the 3 would yield an empty part, which must not shift the year.
    EXPECT_EQ(MyWorkWindow::FooterText("Jan  3 2027"), "Copyright © 2027");
}

TEST_F(MainWindowTest, ShowsTheInstrumentWhileItIsPresent) {
    window->UpdateInfo();
    ExpectAbsent();

    ConnectAt(2, 9600);
    window->UpdateInfo();
    EXPECT_EQ(window->windowTitle(), "Fake Spectro");
    EXPECT_EQ(Text("portValue"), "COM3");
    EXPECT_EQ(Text("baudValue"), "9600");
    EXPECT_EQ(Text("serialValue"), "4711");
    EXPECT_EQ(Text("softwareValue"), "2.10");
    EXPECT_TRUE(BaudRowShown());
    // The version stays as the window was made.
    EXPECT_EQ(Text("versionValue"), "2.81");
    SaveScreenshot(window.get(), "main-window.png");
}

TEST_F(MainWindowTest, NetworkPortHidesTheBaudRowUntilASerialPortIsShown) {
    // Port 65535 stands for the network connection: it is shown as "Ethernet", and a baud rate has
    // no meaning there.
    ConnectAt(65535, 9600);
    window->UpdateInfo();
    EXPECT_EQ(Text("portValue"), "Ethernet");
    EXPECT_FALSE(BaudRowShown());

    manager.Disconnect();
    ConnectAt(0, 9600);
    manager.GetInstrument()->Disconnect();  // the object stays, not present
    window->UpdateInfo();
    ExpectAbsent();
    // An absent instrument does not bring the baud row back. It returns with the next present
    // instrument on a serial port.
    EXPECT_FALSE(BaudRowShown());

    ConnectAt(0, 19200);
    window->UpdateInfo();
    EXPECT_EQ(Text("portValue"), "COM1");
    EXPECT_EQ(Text("baudValue"), "19200");
    EXPECT_TRUE(BaudRowShown());
}

TEST_F(MainWindowTest, InstrumentThatIsNotReadyOrFailsCountsAsAbsent) {
    struct Case {
        const char* name;
        int status;
        bool throws;
    };
    // Status 1 stands for an instrument that is connected but not ready. In the second case the
    // status would be 0, the good value, but asking for it throws; the window has to catch that
    // and show the same as for no instrument.
    for (const Case& c : {Case{"not yet polled", 1, false}, Case{"status fails", 0, true}}) {
        world.connectedStatus = c.status;
        world.statusThrows = c.throws;
        ConnectAt(2, 9600);
        window->UpdateInfo();
        SCOPED_TRACE(c.name);
        ExpectAbsent();
        EXPECT_EQ(Text("versionValue"), "2.81");
    }
}

TEST_F(MainWindowTest, SessionChangeWithoutDialogOrInstrumentChangesNothing) {
    window->TerminalServerStateChanged(MyWorkWindow::SessionActive);
    EXPECT_EQ(window->windowTitle(), "No instrument  2.81");
    EXPECT_TRUE(world.attempts.empty());
}

TEST_F(MainWindowTest, SessionChangeRefreshesTheInstrument) {
    ConnectAt(2, 9600);
    window->TerminalServerStateChanged(4);  // no state of a session change
    // The instrument is connected by now, so the unchanged title shows that the value 4 was
    // ignored and no update ran.
    EXPECT_EQ(window->windowTitle(), "No instrument  2.81");
    window->TerminalServerStateChanged(MyWorkWindow::SessionInactive);
    EXPECT_EQ(window->windowTitle(), "Fake Spectro");
}

TEST_F(MainWindowTest, SessionChangeWithTheDialogOpenSearchesAgainOnce) {
    auto dialog = OpenDialogThatFindsCom3();

    // A further change while the search runs is dropped.
    world.duringConnect = [&] { window->TerminalServerStateChanged(MyWorkWindow::SessionActive); };
    window->TerminalServerStateChanged(MyWorkWindow::SessionActive);
    // One attempt in all: the nested session change returned without starting a second search.
    EXPECT_EQ(world.attempts, (std::vector<std::pair<unsigned short, unsigned>>{{2, 9600}}));
    EXPECT_TRUE(controller.IsConnected());
    world.duringConnect = nullptr;

    // A dialog that is gone is not searched any more.
    dialog.reset();
    window->TerminalServerStateChanged(MyWorkWindow::SessionActive);
    // The count stays at 1 although the pointer had been registered; the window has noticed that
    // the dialog was destroyed.
    EXPECT_EQ(world.attempts.size(), 1u);
    EXPECT_EQ(window->windowTitle(), "Fake Spectro");
}

// A session change closes the port and searches again: never in the middle
// of an exchange (a client request, a calibration), only once the server
// is free again.
TEST_F(MainWindowTest, SessionChangeWaitsUntilTheServerIsNoLongerBusy) {
    auto dialog = OpenDialogThatFindsCom3();

    // The events must be processed while waiting, otherwise a search put off until later could
    // never start. The short sleep keeps the loop from using a whole processor.
    auto serveFor = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    };
    {
        // The server counts as busy until this scope ends. Both changes below fall into it and
        // must lead to one search, not two.
        BusyState::Scope exchange;
        window->TerminalServerStateChanged(MyWorkWindow::SessionInactive);
        window->TerminalServerStateChanged(MyWorkWindow::SessionActive);
        serveFor(300);
        EXPECT_TRUE(world.attempts.empty()) << "searched while busy";
    }
    serveFor(300);
    EXPECT_EQ(world.attempts, (std::vector<std::pair<unsigned short, unsigned>>{{2, 9600}})) << "once, when free";
    EXPECT_TRUE(controller.IsConnected());
    // The connection is checked before the dialog is taken away from the window; the dialog itself
    // is destroyed when the test returns.
    window->SetSetupDialog(nullptr);
}

}  // namespace
