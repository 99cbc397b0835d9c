// The real server binary, started silently in private folders, answered
// through vireon-send.
#include <gtest/gtest.h>

#include <algorithm>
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

    int status = server->Stop(SIGTERM, 10000);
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
