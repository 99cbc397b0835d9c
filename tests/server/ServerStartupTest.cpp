// The real server binary, started silently in private folders, answered
// through vireon-send.
#include <gtest/gtest.h>

#include <algorithm>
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
// it says why and ends before it looks for the instrument, whose port may be
// the running server's.
TEST(ServerStartup, WithoutItsPostOfficeEndsBeforeTouchingAPort) {
    struct Case {
        const char* why;
        bool secondServer;  // else the runtime folder is open to others
    } cases[] = {{"the name is taken by a running server", true}, {"the runtime folder is refused", false}};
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
        Process second(BinDir() + "/qmtser", {"-S"}, {{"XDG_STATE_HOME", state.Path()}});
        int status = second.Wait(10000);
        ASSERT_TRUE(WIFEXITED(status)) << c.why << ": still running or killed, status " << status;
        EXPECT_NE(WEXITSTATUS(status), 0) << c.why;

        std::vector<std::string> lines = ReadLines(state.File("vireon/QMTSER.log"));
        EXPECT_NE(FindLogLine(lines, "Startup", "No post office: the server ends"), std::string::npos) << c.why;
        EXPECT_EQ(FindLogLine(lines, "Startup", "Connect"), std::string::npos) << c.why;
        EXPECT_NE(FindLogLine(lines, "MessageBox", "Vireon cannot start: another Vireon server already runs for "
                                                   "this user, or the runtime folder of its post office is refused. "
                                                   "The process log says which."),
                  std::string::npos)
            << c.why;
        if (first) {
            EXPECT_TRUE(first->Running());
            EXPECT_EQ(Send({"5"}).out, "00\n") << "the first server still answers";
        }
    }
}
