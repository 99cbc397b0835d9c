// The real server connected at start-up to the QMT simulator on a
// pseudo-terminal, used by clients through vireon-send and vireon-listen.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "TestSupport.h"

using namespace testsupport;

namespace {

std::string Simulator() { return BinDir() + "/vireon-qmtsim"; }

class ServerWithSimulator : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& simArgs = {}) {
        sim = std::make_unique<testsupport::Simulator>(Simulator(), simArgs);
        ASSERT_TRUE(sim->Ok());
        WriteInstrumentIni(sandbox, sim->DevicePath(), 9600);
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    }

    XdgSandbox sandbox;
    std::unique_ptr<testsupport::Simulator> sim;
    std::unique_ptr<Process> server;
};

}  // namespace

TEST_F(ServerWithSimulator, ConnectsAtStartUpAndServesTheInstrumentRequests) {
    Start();
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Search: COM1, 9600"));
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Connect device"));
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Connected"));

    EXPECT_EQ(Send({"--decode", "c,i", "8"}).out, "0\n320\n");
    EXPECT_EQ(Send({"--decode", "c,i", "9"}).out, "0\n4711\n");
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nQMT 60 Spe\n"  /* the first 10 characters of the name */);
    EXPECT_EQ(Send({"13"}).out.substr(0, 2), "00");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");

    // 36 floats between the status and a closing 0.
    std::vector<std::string> spectrum = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(spectrum.size(), 146u);
    EXPECT_EQ(spectrum.front(), "00");
    EXPECT_EQ(spectrum.back(), "00");
    EXPECT_EQ(Send({"15", "i:8", "i:0"}).out, "01\n");

    EXPECT_EQ(Words(Send({"26"}).out).size(), 21u);
    EXPECT_EQ(Send({"27", "l:0", "l:0", "l:0", "l:0"}).out, "00\n");
    EXPECT_EQ(Send({"101", "c:4"}).out, "00 00\n");
    EXPECT_EQ(Words(Send({"128"}).out).size(), 3u);
}

TEST_F(ServerWithSimulator, PushesMeasurementsAndDeviceState) {
    Start();
    // An application registered with 47 hears the state at once.
    RunResult state = testsupport::Run(BinDir() + "/vireon-listen", {"--as", "STATEAPP", "--register", "47", "--count", "1",
                                                        "--timeout", "5000"});
    EXPECT_EQ(state.out, "44 00\n") << state.err;

    // A measurement taken at the instrument reaches the registered application.
    RunResult notice;
    std::thread listener([&] {
        notice = testsupport::Run(BinDir() + "/vireon-listen",
                     {"--as", "MEASAPP", "--register", "45", "--count", "1", "--timeout", "8000"}, 15000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sim->Control("measure");
    listener.join();
    ASSERT_EQ(notice.out.substr(0, 3), "43 ") << notice.err;
    // String text, then the int 9.
    std::vector<std::string> bytes = Words(notice.out.substr(3));
    ASSERT_GT(bytes.size(), 8u);
    std::string text;
    for (size_t i = 4; i + 4 < bytes.size(); ++i) text += static_cast<char>(std::stoi(bytes[i], nullptr, 16));
    EXPECT_NE(text.find("[MeasValue]"), std::string::npos) << text;
    EXPECT_EQ(std::vector<std::string>(bytes.end() - 4, bytes.end()), (std::vector<std::string>{"09", "00", "00", "00"}));
}

TEST_F(ServerWithSimulator, SilentInstrumentIsNotFoundAndTheServerRunsOn) {
    Start({"--silent"});
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Not found"));
    EXPECT_EQ(Send({"8"}).out, "01\n");
    EXPECT_EQ(Send({"6"}).out, "00 04 01\n");
}

TEST_F(ServerWithSimulator, HeldLineKeepsTheServerServedAndNeverOutlastsOneCommand) {
    Start();
    ASSERT_EQ(Words(Send({"15", "i:9", "i:0"}).out).size(), 146u);
    sim->Control("hold on");
    // The idle poll's command meets the held line; the server answers others
    // meanwhile, as while it waits for a reply.
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send({"6"}).out, "00 04 01\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(WaitFor([&] { return ReadFile(sandbox.ProcessLog()).find("line released") != std::string::npos; },
                        10000));
    // The port released the line: the next exchange goes through without
    // anything from the instrument.
    std::vector<std::string> spectrum = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(spectrum.size(), 146u);
    EXPECT_EQ(spectrum.front(), "00");
}
