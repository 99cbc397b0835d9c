// Clicks that wait run one at a time, in the order they were made, and a
// click beneath a window that a running action opened waits until that
// action has returned: Setup, then Disconnect, Search or Close, all clicked
// during an exchange. The family dialog that Setup opens still takes its own
// OK inside its loop, and the clients' requests that waited are served while
// it is open. A driver library's panel that serves the event loop is never
// unloaded under itself.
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

class ClickOrder : public ::testing::Test {
protected:
    struct Ran {
        std::string action;
        bool talvexOpen;
        int panelOpen;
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
            if (e.GetNumber() == 15) spectrumAsked.push_back({"15", TalvexDialogOpen(), panelOpen()});

            MyApp::ReceiveFunction(e);
        });
        UserAction::SetObserver([this](const std::string& action) {
            ran.push_back({action, TalvexDialogOpen(), panelOpen()});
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
    testsupport::TempDir program;
    const fs::path folder = fs::path(program.Path()) / "Drivers" / "Ostelk" / "Fake One";
    fs::create_directories(folder);
    const std::string library = (folder / "Fake One.so").string();
    fs::copy_file(FAKE_DRIVER_LIBRARY, library);
    std::ofstream(program.File("driver-settings")) << "panel_ms 1500\n";
    ::setenv("VIREON_PROGRAM_DIR", program.Path().c_str(), 1);
    ::setenv("FAKE_DRIVER_SETTINGS", program.File("driver-settings").c_str(), 1);
    struct Restore {
        ~Restore() {
            ::unsetenv("FAKE_DRIVER_SETTINGS");
            ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
        }
    } restore;
    // The library's own table, read while it is loaded.
    panelOpen = [library] {
        void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) return -1;
        void* symbol = dlsym(module, "FakeGet");
        int (*get)(const char*) = nullptr;
        std::memcpy(&get, &symbol, sizeof get);
        const int open = get ? get("panel_open") : -1;
        dlclose(module);
        return open;
    };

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

}  // namespace
