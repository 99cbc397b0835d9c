// The real server binary, started silently in private folders, answered
// through vireon-send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>

#include "TestSupport.h"

using namespace testsupport;

TEST(ServerStartup, AnswersFrameworkMessagesAndLogsStartupInOrder) {
    XdgSandbox sandbox;
    auto server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());

    EXPECT_EQ(Send({"6"}).out, "00 04 01\n");
    EXPECT_EQ(Send({"5"}).out, "00\n");
    RunResult geometry = Send({"--decode", "uc,s,s,s,s", "7"});
    ASSERT_EQ(geometry.exitCode, 0) << geometry.err;
    EXPECT_EQ(geometry.out.substr(0, 2), "0\n");
    EXPECT_EQ(std::count(geometry.out.begin(), geometry.out.end(), '\n'), 5);

    int status = server->Stop(SIGTERM, kStopTimeoutMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    size_t at = 0;
    for (const char* text : {"Vireon - Main - begin", "Vireon - Main - end", "PrepareApp", "Lng", "Tintwire", "Links",
                             "SetupDevice", "Connect", "Start idle", "Update", "Execute", "Execute finished",
                             "Device disconnected"}) {
        size_t found = FindLogLine(lines, "Startup", text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + 1;
    }
    // A silent start shows no settings dialog.
    EXPECT_EQ(FindLogLine(lines, "Startup", "Setup dialog"), std::string::npos);
}

TEST(ServerStartup, WithoutInstrumentRefusesInstrumentRequests) {
    XdgSandbox sandbox;
    auto server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    for (const char* n : {"8", "9", "20", "42"}) EXPECT_EQ(Send({n}).out, "01\n") << n;
}

// A server that cannot open its post office is out of every client's reach:
// it says why, on standard error too, and ends with status 2 before it looks
// for the instrument, whose port may be the running server's. Without a
// display its box waits for nobody, as under VIREON_UNATTENDED=1.
TEST(ServerStartup, WithoutItsPostOfficeEndsBeforeTouchingAPort) {
    struct Case {
        const char* why;
        bool secondServer;  // else the runtime folder is open to others
        bool unattended;    // VIREON_UNATTENDED=1, else unset on the offscreen platform
    } cases[] = {{"the name is taken by a running server", true, true},
                 {"the runtime folder is refused", false, true},
                 {"a second server without a display", true, false}};
    const std::string why = "Vireon cannot start: another Vireon server already runs for this user, or the runtime "
                            "folder of its post office is refused. The process log says which.";
    for (const Case& c : cases) {
        XdgSandbox sandbox;
        std::unique_ptr<Process> first;
        if (c.secondServer) {
            first = StartServer(sandbox);
            ASSERT_TRUE(first) << ReadFile(sandbox.ProcessLog());
        } else {
            std::filesystem::create_directories(sandbox.RuntimeDir());
            ::chmod(sandbox.RuntimeDir().c_str(), 0777);
        }
        // Its own log, and an instrument port it must not reach for.
        TempDir state;
        WriteInstrumentIni(sandbox, "/dev/null", 9600);
        if (!c.unattended) ::unsetenv("VIREON_UNATTENDED");  // the sandbox puts it back
        Process second(BinDir() + "/qmtser", {"-S"},
                       {{"XDG_STATE_HOME", state.Path()}, {"QT_QPA_PLATFORM", "offscreen"}});
        int status = second.Wait(10000);
        ASSERT_TRUE(WIFEXITED(status)) << c.why << ": still running or killed, " << second.Describe();
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.why;
        EXPECT_NE(second.Err().find(why + " (exit status 2)"), std::string::npos) << c.why << ": " << second.Err();

        std::vector<std::string> lines = ReadLines(state.File("vireon/QMTSER.log"));
        EXPECT_NE(FindLogLine(lines, "Startup", "No post office: the server ends"), std::string::npos) << c.why;
        EXPECT_EQ(FindLogLine(lines, "Startup", "Connect"), std::string::npos) << c.why;
        EXPECT_NE(FindLogLine(lines, "MessageBox", why), std::string::npos) << c.why;
        if (first) {
            EXPECT_TRUE(first->Running());
            EXPECT_EQ(Send({"5"}).out, "00\n") << "the first server still answers";
        }
    }
}

// A quit signal is heard from the first moment: during the start-up search
// (a silent instrument keeps it at its time-outs for some 10 s) and while
// the start-up settings dialog waits for a person (attended, although on the
// offscreen platform), it ends that as it ends an exchange. The server ends
// with status 0 well before the search would have, its endpoint removed, its
// log complete, and the port released: the next server opens it.
enum class StartupPhase { Search, Dialog };
void PrintTo(StartupPhase phase, std::ostream* out) { *out << (phase == StartupPhase::Search ? "search" : "dialog"); }

class QuitDuringStartup : public ::testing::TestWithParam<std::tuple<int, StartupPhase>> {};

TEST_P(QuitDuringStartup, EndsTheServerWithStatusZeroAndReleasesThePort) {
    const auto [quitSignal, phase] = GetParam();
    XdgSandbox sandbox;
    Simulator sim(BinDir() + "/vireon-qmtsim", phase == StartupPhase::Search ? std::vector<std::string>{"--silent"}
                                                                             : std::vector<std::string>{});
    ASSERT_TRUE(sim.Ok());
    WriteInstrumentIni(sandbox, sim.DevicePath(), 9600, kNoIdleRun);
    const std::string log = sandbox.ProcessLog();
    const auto logged = [&](const std::string& text) { return ReadFile(log).find(text) != std::string::npos; };

    // Started as a person starts it, with the settings dialog after the
    // search: after a quit during the search it must not wait either.
    ::setenv("VIREON_UNATTENDED", "0", 1);  // the sandbox puts it back
    auto server = std::make_unique<Process>(BinDir() + "/qmtser", std::vector<std::string>{});
    if (phase == StartupPhase::Search) {
        // The first command of the search is on the line: the server waits
        // for the instrument.
        ASSERT_TRUE(WaitFor([&] { return logged("[Connect] Search: COM1, 9600") && logged("[Serial] WriteString"); },
                            40000))
            << ReadFile(log);
    } else {
        ASSERT_TRUE(WaitFor([&] { return logged("[Startup] Setup dialog"); }, 40000)) << ReadFile(log);
        // Served from the dialog's loop: the start-up has not finished.
        EXPECT_EQ(Send({"5"}).out, "03\n");
    }

    const auto signalled = std::chrono::steady_clock::now();
    const int status = server->Stop(quitSignal, kStopTimeoutMs);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Describe() << "\n" << ReadFile(log);
    // Within a second on an idle machine; the bound leaves room for load and
    // the sanitizers, and stays well below the search's own end.
    EXPECT_LT(took, std::chrono::seconds(5));

    const std::vector<std::string> lines = ReadLines(log);
    EXPECT_NE(FindLogLine(lines, "Application", std::string("Quit requested: SIG") + ::sigabbrev_np(quitSignal)),
              std::string::npos)
        << ReadFile(log);
    if (phase == StartupPhase::Search) {
        EXPECT_NE(FindLogLine(lines, "Connect", "Aborted: the server is quitting"), std::string::npos);
    }
    EXPECT_EQ(lines.back().substr(24), "[Startup] Device disconnected");
    EXPECT_FALSE(std::filesystem::exists(sandbox.RuntimeDir() + "/QMTSER"));

    ASSERT_TRUE(sim.Control("silent off"));
    ::setenv("VIREON_UNATTENDED", "1", 1);
    auto next = StartServer(sandbox, {}, 40000);
    ASSERT_TRUE(next) << ReadFile(log);
    EXPECT_EQ(Send({"--decode", "c,i", "9"}).out, "0\n4711\n") << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndPhases, QuitDuringStartup,
    ::testing::Combine(::testing::Values(SIGTERM, SIGINT, SIGHUP),
                       ::testing::Values(StartupPhase::Search, StartupPhase::Dialog)),
    [](const ::testing::TestParamInfo<std::tuple<int, StartupPhase>>& info) {
        return std::string("SIG") + ::sigabbrev_np(std::get<0>(info.param)) +
               (std::get<1>(info.param) == StartupPhase::Search ? "_Search" : "_Dialog");
    });
