// Clicks that wait run one at a time, in the order they were made, and a
// click beneath a window that a running action opened waits until that
// action has returned: Setup, then Disconnect, Search or Close, all clicked
// during an exchange. The family dialog that Setup opens still takes its own
// OK inside its loop, and the clients' requests that waited are served while
// it is open. A driver library's panel that serves the event loop is never
// unloaded under itself. A change of the desktop session searches in its
// turn as such a click does, and a click waits while a box is open above its
// window.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

#include "ExchangeScope.h"
#include "InstrumentInterface.h"
#include "Logo.h"
#include "MyWorkWindow.h"
#include "PostOffice.h"
#include "PrivateFolders.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "TalvexSetupDialog.h"
#include "UserAction.h"
#include "WireClient.h"

namespace fs = std::filesystem;

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

// Far beyond anything a loaded machine needs: past it something never came.
constexpr int kLimitMs = 60000;

bool PumpUntil(const std::function<bool()>& done) { return servertest::PumpUntil(done, kLimitMs); }

bool TalvexDialogOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TalvexSetupDialog*>(w) && w->isVisible()) return true;
    return false;
}

// A client that asks for the spectrum when told to, from a thread of its own.
class SpectrumClient {
public:
    explicit SpectrumClient(const testsupport::XdgSandbox& sandbox)
        : mThread([this, &sandbox] {
              WireClient client(sandbox, "WAITER");
              for (uint32_t id = 1; !mStop; ++id) {
                  while (mAsked < id && !mStop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  if (mStop || !client.Request(id, 15, Ints({9, 0}))) return;
                  if (client.NextAnswer(kLimitMs).id == id) ++mAnswered;
              }
          }) {}
    ~SpectrumClient() {
        mStop = true;
        mThread.join();
    }
    void Ask() { ++mAsked; }
    int Answered() const { return mAnswered; }

private:
    std::atomic<bool> mStop {false};
    std::atomic<uint32_t> mAsked {0};
    std::atomic<int> mAnswered {0};
    std::thread mThread;
};

// A copy of the fake driver library as the device "Fake One" of the
// program folder's driver folder, its panel open for panelMs and serving
// the event loop meanwhile.
class FakeDriverFolder {
public:
    explicit FakeDriverFolder(int panelMs) {
        const fs::path folder = fs::path(mProgram.Path()) / "Drivers" / "Ostelk" / "Fake One";
        fs::create_directories(folder);
        mLibrary = (folder / "Fake One.so").string();
        fs::copy_file(FAKE_DRIVER_LIBRARY, mLibrary);
        std::ofstream(mProgram.File("driver-settings")) << "panel_ms " << panelMs << "\n";
        ::setenv("VIREON_PROGRAM_DIR", mProgram.Path().c_str(), 1);
        ::setenv("FAKE_DRIVER_SETTINGS", mProgram.File("driver-settings").c_str(), 1);
    }
    ~FakeDriverFolder() {
        ::unsetenv("FAKE_DRIVER_SETTINGS");
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }
    const std::string& Library() const { return mLibrary; }
    // 1 while the panel is open, 0 when not, -1 while the library is not
    // loaded: read from the library's own table.
    std::function<int()> PanelOpen() const {
        return [library = mLibrary] {
            void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (!module) return -1;
            void* symbol = dlsym(module, "FakeGet");
            int (*get)(const char*) = nullptr;
            std::memcpy(&get, &symbol, sizeof get);
            const int open = get ? get("panel_open") : -1;
            dlclose(module);
            return open;
        };
    }

private:
    testsupport::TempDir mProgram;
    std::string mLibrary;
};

class ClickOrder : public ::testing::Test {
protected:
    struct Ran {
        std::string action;
        bool talvexOpen;
        int panelOpen;
        bool boxOpen;
    };

    void SetUp() override {
        // Not unattended: the family dialogs open for real.
        ::unsetenv("VIREON_UNATTENDED");
    }
    // The post office serves clients; every action and every message 15 is
    // recorded with the windows open when it began.
    void Serve() {
        ASSERT_TRUE(server.OpenPostOffice());
        PostOffice::Instance().ChangeReceiveFunction([this](TALVEXEvent& e) {
            if (e.GetNumber() == 15) spectrumAsked.push_back({"15", TalvexDialogOpen(), panelOpen(), false});

            MyApp::ReceiveFunction(e);
        });
        UserAction::SetObserver([this](const std::string& action) {
            ran.push_back({action, TalvexDialogOpen(), panelOpen(), dynamic_cast<Logo*>(QApplication::activeModalWidget()) != nullptr});
        });
        dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), &Absent);
        dialog->show();
    }
    void TearDown() override {
        UserAction::SetObserver({});
        dialog.reset();
        client.reset();
        server.ClosePostOffice();
    }

    void Click(const char* name) {
        auto* button = dialog->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // Holds an exchange, as an instrument's waits do, while clicks are made
    // and until the server has read the client's request.
    void DuringAnExchange(const std::function<void()>& clicks) {
        ExchangeScope exchange("Test exchange");
        ASSERT_FALSE(exchange.Refused());
        const size_t waiting = UserAction::Waiting();
        clicks();
        EXPECT_GT(UserAction::Waiting(), waiting) << "the clicks did not wait for the exchange";
        EXPECT_TRUE(PumpUntil([] { return PostOffice::Instance().QueuedMessages() > 0; }));
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Ran& r : ran) names.push_back(r.action);
        return names;
    }
    bool Connected() { return IsInstrumentConnected(server.App().GetInstrument()); }

    testsupport::XdgSandbox sandbox;
    Server server;
    std::unique_ptr<QMTEinstellung> dialog;
    std::unique_ptr<SpectrumClient> client;
    std::function<int()> panelOpen = [] { return -1; };
    std::vector<Ran> ran;
    std::vector<Ran> spectrumAsked;
};

// A click made right after Setup (none: Setup alone).
struct Beneath {
    const char* button;
    const char* action;
};
void PrintTo(const Beneath& b, std::ostream* out) { *out << (b.button ? b.action : "nothing"); }

class ClickBeneathTheFamilyDialog : public ClickOrder, public ::testing::WithParamInterface<Beneath> {};

// Setup and then a click beneath it, both made during an exchange: the
// second starts only after the Talvex dialog that Setup opened has closed.
// Inside that dialog, a client's request that waited is served, and the
// dialog's OK, clicked during another exchange there, runs there.
TEST_P(ClickBeneathTheFamilyDialog, StartsOnlyAfterTheDialogHasClosed) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Serve();
    client = std::make_unique<SpectrumClient>(sandbox);

    // Inside the Talvex dialog: the client's request that waited is answered
    // there; then its OK is clicked during an exchange.
    bool answeredWhileOpen = false, okClicked = false;
    std::optional<Clock::time_point> opened;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!TalvexDialogOpen() || okClicked) return;
        if (!opened) opened = Clock::now();
        QWidget* modal = QApplication::activeModalWidget();
        auto* ok = modal ? modal->findChild<QAbstractButton*>("okButton") : nullptr;
        ASSERT_NE(ok, nullptr);
        if (client->Answered() >= 1) {
            answeredWhileOpen = true;
            std::printf("the waiting request was answered %lld ms after the dialog opened\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *opened).count()));
            ExchangeScope exchange("Test exchange");
            ok->click();
            EXPECT_EQ(UserAction::Waiting(), GetParam().button ? 2u : 1u) << "the OK did not wait for the exchange";
            okClicked = true;
            return;
        }
        // An answer that never comes fails the test instead of leaving it in
        // the dialog's loop for ever.
        if (Clock::now() - *opened > std::chrono::milliseconds(kLimitMs / 2)) {
            ADD_FAILURE() << "the waiting request was not answered while the dialog was open";
            static_cast<QDialog*>(modal)->reject();
        }
    });
    driver.start(2);

    client->Ask();
    DuringAnExchange([&] {
        Click("setupButton");
        if (GetParam().button) Click(GetParam().button);
    });
    std::vector<std::string> expected = {"Setup", "Talvex settings"};
    if (GetParam().button) expected.push_back(GetParam().action);
    ASSERT_TRUE(PumpUntil([&] { return ran.size() >= expected.size(); })) << "ran " << ran.size();
    driver.stop();

    EXPECT_EQ(Names(), expected);
    ASSERT_EQ(ran.size(), expected.size());
    EXPECT_FALSE(ran[0].talvexOpen);
    EXPECT_TRUE(ran[1].talvexOpen) << "the dialog's OK ran outside its dialog";
    EXPECT_TRUE(answeredWhileOpen) << "the waiting request was held while the dialog was open";
    ASSERT_EQ(spectrumAsked.size(), 1u);
    EXPECT_TRUE(spectrumAsked[0].talvexOpen);
    EXPECT_FALSE(TalvexDialogOpen());
    if (!GetParam().button) return;
    EXPECT_FALSE(ran[2].talvexOpen) << GetParam().action << " ran inside the dialog Setup opened";
    const std::string action = GetParam().action;
    if (action == "Close") {
        EXPECT_FALSE(dialog->isVisible());
    } else {
        EXPECT_EQ(Connected(), action == "Search");
    }
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickBeneathTheFamilyDialog,
                         ::testing::Values(Beneath{nullptr, nullptr}, Beneath{"disconnectButton", "Disconnect"},
                                           Beneath{"searchButton", "Search"}, Beneath{"closeButton", "Close"}),
                         [](const ::testing::TestParamInfo<Beneath>& info) {
                             return std::string(info.param.button ? info.param.action : "Nothing");
                         });

// A driver library's panel serves the event loop while it is open. A
// Disconnect clicked behind Setup during an exchange waits until the panel
// has closed (run inside it, it would unload the library whose panel code is
// still on the stack), and the client's request that waited is served while
// the panel is open.
TEST_F(ClickOrder, DisconnectWaitsUntilTheDriverLibrarysPanelHasClosed) {
    FakeDriverFolder drivers(1500);
    panelOpen = drivers.PanelOpen();

    ASSERT_TRUE(server.ConnectDriverLibrary("Fake One"));
    Serve();
    client = std::make_unique<SpectrumClient>(sandbox);
    // Setup alone, then Setup and Disconnect.
    for (const bool disconnect : {false, true}) {
        const size_t before = ran.size();
        client->Ask();
        DuringAnExchange([&] {
            Click("setupButton");
            if (disconnect) Click("disconnectButton");
        });
        const size_t actions = disconnect ? 2 : 1;
        const int answers = disconnect ? 2 : 1;
        ASSERT_TRUE(PumpUntil([&] {
            return ran.size() >= before + actions && panelOpen() != 1 && client->Answered() >= answers;
        })) << "ran " << ran.size() - before << ", answered " << client->Answered();
    }

    EXPECT_EQ(Names(), (std::vector<std::string>{"Setup", "Setup", "Disconnect"}));
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[1].panelOpen, 0);
    EXPECT_EQ(ran[2].panelOpen, 0) << "Disconnect ran while the panel was open";
    ASSERT_EQ(spectrumAsked.size(), 2u);
    for (const Ran& asked : spectrumAsked)
        EXPECT_EQ(asked.panelOpen, 1) << "the waiting request was held while the panel was open";
    EXPECT_FALSE(Connected());
}

// Where a session change comes: inside the family's window that Setup
// opened, or during a client's exchange right behind a Setup click, both
// waiting for that exchange.
struct Change {
    const char* name;
    bool withSetup;
    bool renamed;  // the driver library's file is renamed away while its panel is open
};
void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }
std::string ChangeName(const ::testing::TestParamInfo<Change>& info) { return info.param.name; }

class SessionChange : public ClickOrder, public ::testing::WithParamInterface<Change> {
protected:
    // The main window, told of the settings dialog as the application does.
    void OpenMainWindow() {
        window = std::make_unique<MyWorkWindow>(nullptr, &server.App().GetConnectionController());
        window->SetSetupDialog(dialog.get());
    }
    void ChangeSession() { window->TerminalServerStateChanged(MyWorkWindow::SessionInactive); }
    // Setup clicked; with the parameter's withSetup during a client's
    // exchange, the session change behind it.
    void ClickSetup() {
        if (!GetParam().withSetup) {
            Click("setupButton");
            return;
        }
        client->Ask();
        DuringAnExchange([&] {
            Click("setupButton");
            ChangeSession();
            EXPECT_EQ(UserAction::Waiting(), 2u) << "the session change did not wait for the exchange";
        });
    }
    // The search lines of the log from a byte offset on.
    std::vector<std::string> Searches(size_t from) const {
        std::vector<std::string> lines;
        for (const std::string& line : server.LogLines("Connect", from))
            if (line == "Disconnected" || line.rfind("Search: ", 0) == 0) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<MyWorkWindow> window;
};

class SessionChangeUnderTheFamilyDialog : public SessionChange {};

// Nothing is disconnected or searched while the Talvex dialog is open: the
// session change's search runs once Setup has returned, and the dialog's OK
// applies to the instrument it was opened for.
TEST_P(SessionChangeUnderTheFamilyDialog, SearchesAfterTheDialogHasClosed) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Serve();
    OpenMainWindow();
    client = std::make_unique<SpectrumClient>(sandbox);
    const std::shared_ptr<InstrumentInterface> instrument = server.App().GetInstrument();
    const size_t log = server.LogSize();

    bool changed = GetParam().withSetup, closing = false, sameInstrument = false;
    std::vector<std::string> searchedWhileOpen = {"<not looked at>"};
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!TalvexDialogOpen() || closing) return;
        if (!changed) {
            changed = true;
            ChangeSession();
            EXPECT_EQ(UserAction::Waiting(), 1u) << "the session change did not wait for the dialog";
        }
        // The client's request that waited with them is served in the dialog
        // first, the session change still waiting.
        if (client->Answered() < (GetParam().withSetup ? 1 : 0)) return;
        // A later pass of the dialog's loop, after whatever the change
        // posted: then the OK.
        closing = true;
        QMetaObject::invokeMethod(&driver, [&] {
            sameInstrument = server.App().GetInstrument() == instrument;
            searchedWhileOpen = Searches(log);
            QWidget* modal = QApplication::activeModalWidget();
            auto* ok = modal ? modal->findChild<QAbstractButton*>("okButton") : nullptr;
            ASSERT_NE(ok, nullptr);
            ok->click();
        }, Qt::QueuedConnection);
    });
    driver.start(2);

    ClickSetup();
    const bool ranAll = PumpUntil([&] { return ran.size() >= 3; });
    driver.stop();

    EXPECT_TRUE(searchedWhileOpen.empty()) << searchedWhileOpen.front();
    EXPECT_TRUE(sameInstrument) << "the dialog was left over another instrument object";
    ASSERT_TRUE(ranAll) << "ran " << ran.size();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Setup", "Talvex settings", "Session change"}));
    EXPECT_FALSE(ran[2].talvexOpen) << "the session change ran inside the dialog";
    EXPECT_FALSE(Searches(log).empty()) << "the session change did not search";
    EXPECT_TRUE(Connected());
}

INSTANTIATE_TEST_SUITE_P(Changes, SessionChangeUnderTheFamilyDialog,
                         ::testing::Values(Change{"InsideTheDialog", false, false},
                                           Change{"WaitingWithSetup", true, false}),
                         ChangeName);

class SessionChangeUnderTheDriverPanel : public SessionChange {};

// The library whose panel serves the event loop stays loaded while the
// panel is open; the search that unloads it runs after the panel has
// closed, also when the library cannot be loaded again (its code would
// still be on the stack under a search inside the panel).
TEST_P(SessionChangeUnderTheDriverPanel, SearchesAfterThePanelHasClosed) {
    FakeDriverFolder drivers(1500);
    panelOpen = drivers.PanelOpen();
    ASSERT_TRUE(server.ConnectDriverLibrary("Fake One"));
    Serve();
    OpenMainWindow();
    client = std::make_unique<SpectrumClient>(sandbox);
    const size_t log = server.LogSize();

    bool changed = GetParam().withSetup, looked = false;
    std::vector<std::string> searchedWhileOpen = {"<not looked at>"};
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (looked || panelOpen() != 1) return;
        if (GetParam().renamed) fs::rename(drivers.Library(), drivers.Library() + ".away");
        if (!changed) {
            changed = true;
            ChangeSession();
            EXPECT_EQ(UserAction::Waiting(), 1u) << "the session change did not wait for the panel";
        }
        looked = true;
        // A later pass of the panel's loop, after whatever the change posted.
        QMetaObject::invokeMethod(&driver, [&] { searchedWhileOpen = Searches(log); }, Qt::QueuedConnection);
    });
    driver.start(2);

    ClickSetup();
    const bool ranAll = PumpUntil([&] { return ran.size() >= 2; });
    driver.stop();

    EXPECT_TRUE(looked) << "the panel was not seen open";
    EXPECT_TRUE(searchedWhileOpen.empty()) << searchedWhileOpen.front();
    ASSERT_TRUE(ranAll) << "ran " << ran.size();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Setup", "Session change"}));
    EXPECT_EQ(ran[1].panelOpen, 0) << "the session change ran while the panel was open";
    EXPECT_FALSE(Searches(log).empty()) << "the session change did not search";
    EXPECT_EQ(Connected(), !GetParam().renamed);
}

INSTANTIATE_TEST_SUITE_P(Changes, SessionChangeUnderTheDriverPanel,
                         ::testing::Values(Change{"InsideThePanel", false, false},
                                           Change{"InsideThePanelOfALibraryRenamedAway", false, true},
                                           Change{"WaitingWithSetupForALibraryRenamedAway", true, true}),
                         ChangeName);

// Close clicked during an exchange waits; the about box opened meanwhile
// lies above the settings dialog, so when the exchange ends inside the box's
// loop Close still waits, and it runs once the box has closed: the dialog is
// never hidden under an open box.
TEST_F(ClickOrder, CloseWaitsUntilTheAboutBoxHasClosed) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Serve();

    auto exchange = std::make_unique<ExchangeScope>("Test exchange");
    ASSERT_FALSE(exchange->Refused());
    Click("closeButton");
    ASSERT_EQ(UserAction::Waiting(), 1u) << "Close did not wait for the exchange";

    bool ended = false, waitedUnderTheBox = false, shownUnderTheBox = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = dynamic_cast<Logo*>(QApplication::activeModalWidget());
        if (!box || ended) return;
        ended = true;
        exchange.reset();
        // A later pass of the box's loop, after what the exchange's end
        // posted; then the box closes.
        QMetaObject::invokeMethod(&driver, [&, box] {
            waitedUnderTheBox = UserAction::Waiting() == 1;
            shownUnderTheBox = dialog->isVisible();
            box->reject();
        }, Qt::QueuedConnection);
    });
    driver.start(2);
    Click("aboutButton");
    driver.stop();
    ASSERT_TRUE(ended) << "the about box was not seen open";
    EXPECT_TRUE(waitedUnderTheBox) << "Close ran inside the about box";
    EXPECT_TRUE(shownUnderTheBox) << "the settings dialog was hidden under the about box";

    ASSERT_TRUE(PumpUntil([&] { return UserAction::Waiting() == 0 && !ran.empty(); }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Close"}));
    EXPECT_FALSE(ran[0].boxOpen);
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
