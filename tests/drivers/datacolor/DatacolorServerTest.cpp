// The real server with a Datacolor chosen in the user ini, found at start-up
// on the Datacolor simulator program and used by clients through vireon-send
// and vireon-listen. Runs a second time under a decimal-comma locale.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// A white-tile file whose 36 values are start + step * band.
std::string TileFile(double start, double step) {
    std::vector<std::string> fields = {"000000", "000000"};
    for (int i = 0; i < 36; ++i) {
        std::string field = std::to_string(std::lround((start + step * i) * 100.0));
        fields.push_back(std::string(6 - field.size(), '0') + field);
    }
    while (fields.size() < 40) fields.emplace_back("000000");
    std::string content = "DCI WHITE TILE 0815\r\n";
    for (size_t row = 0; row < 4; ++row) {
        for (size_t k = 0; k < 10; ++k) content += fields[row * 10 + k] + " ";
        content += "\r\n";
    }
    return content;
}

class DatacolorServer : public ::testing::Test {
protected:
    void Start() {
        ASSERT_EQ(UseEnvironmentLocale(), "");
        received = std::make_unique<ReceivedLog>(sandbox.Root().File("received.txt"));
        sim = std::make_unique<testsupport::Simulator>(BinDir() + "/vireon-datacolorsim",
                                                       std::vector<std::string>{"--mode", "E", "--record", received->Path()});
        ASSERT_TRUE(sim->Ok());
        const std::string included = sandbox.Root().File("inc.dat");
        const std::string excluded = sandbox.Root().File("exc.DAT");
        std::ofstream(included, std::ios::binary) << TileFile(90.0, 0.25);
        std::ofstream(excluded, std::ios::binary) << TileFile(80.0, 0.5);
        std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
        std::ofstream(sandbox.UserIni()) << "[Settings]\nVendor=Datacolor\nDevice=SpectraFlash\nPort=0\nBaudrate=9600\n\n"
                                            "[SerialDevices]\nCOM1="
                                         << sim->DevicePath() << "\n\n[DATACOLOR]\nWTIncPath=" << included
                                         << "\nWTExcPath=" << excluded << "\n";
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    }
    XdgSandbox sandbox;
    std::unique_ptr<ReceivedLog> received;
    std::unique_ptr<testsupport::Simulator> sim;
    std::unique_ptr<Process> server;
};

TEST_F(DatacolorServer, FoundCalibratedMeasuredAndSwitched) {
    Start();
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Connected"));
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nSpectraFlash 600\n");
    EXPECT_EQ(Send({"--decode", "c,i", "8"}).out, "0\n231\n");

    // Not calibrated yet: the unattended server declines the calibration the
    // driver offers, and the measurement fails.
    EXPECT_EQ(Send({"28"}).out, "01\n");
    EXPECT_TRUE(LogHas(sandbox, "MessageBox", "The instrument is not calibrated for its current mode. Calibrate it now?"));

    received->Fresh();
    EXPECT_EQ(Send({"29"}).out, "00\n");
    const std::string calibration = std::string("R  \xFF****:\r\n*:\r\nB2R ****:\r\n*:\r\nW2R ****:\r\n*:\r\n");
    // The idle checks may talk to the instrument before and after it, never
    // inside it.
    std::string fresh = received->Fresh(calibration.size());
    EXPECT_TRUE(WaitFor([&] { return (fresh += received->Fresh()).find(calibration) != std::string::npos; }, 1000))
        << fresh;
    const std::vector<std::string> log = ReadLines(sandbox.ProcessLog());
    const size_t black = FindLogLine(log, "MessageBox", "Black step: place the instrument on the black trap and press OK.");
    const size_t white = FindLogLine(log, "MessageBox", "White step: place the instrument on the white tile and press OK.", black);
    ASSERT_NE(white, std::string::npos);
    EXPECT_NE(FindLogLine(log, "MessageBox", "The calibration was successful.", white), std::string::npos);

    EXPECT_EQ(Send({"28"}).out, "00\n");
    // The instrument reports 40 against a white of 80: half the excluded
    // tile's values, 80 + 0.5 per band.
    const std::vector<std::string> answer = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(answer.size(), 146u);
    EXPECT_EQ(answer.front(), "00");
    const std::vector<float> spectrum = HexFloats(answer, 1, 36);
    for (size_t band = 0; band < 36; ++band) EXPECT_EQ(spectrum[band], 40.0f + 0.25f * band) << band;

    // Density standard 2, white base 1, illuminant 0, observer 0, filter 8
    // (specular component excluded); no filter list.
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n0\n0\n8\n");
    EXPECT_EQ(Send({"130"}).out, "01\n");

    // The specular switch answers what the instrument did.
    received->Fresh();
    EXPECT_EQ(Send({"101", "c:7"}).out, "00 01\n");
    std::string switched = received->Fresh(11);
    EXPECT_TRUE(WaitFor([&] { return (switched += received->Fresh()).find("GI  ****:\r\n") != std::string::npos; }, 1000))
        << switched;
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n0\n0\n7\n");
    ASSERT_TRUE(sim->Control("refuse GE  "));
    EXPECT_EQ(Send({"101", "c:8"}).out, "00 00\n");
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n0\n0\n7\n");
}

// A white that measured nothing in one band could never correct a
// measurement: the calibration says it failed, and measurements then fail as
// in a mode never calibrated, until a good white.
TEST_F(DatacolorServer, AWhiteWithABandOfZeroFailsTheCalibration) {
    Start();
    ASSERT_TRUE(sim->Control("white 20 0"));
    EXPECT_EQ(Send({"29"}).out, "01\n");
    // The log is written when the server is idle again, after the answer.
    std::vector<std::string> log;
    auto logged = [&](const char* section, const char* text, size_t from = 0) {
        size_t at = std::string::npos;
        WaitFor([&] { return (at = FindLogLine(log = ReadLines(sandbox.ProcessLog()), section, text, from)) != std::string::npos; },
                2000);
        return at;
    };
    const size_t white = logged("MessageBox", "White step: place the instrument on the white tile and press OK.");
    ASSERT_NE(white, std::string::npos);
    EXPECT_NE(logged("MessageBox", "The calibration failed.", white), std::string::npos);
    EXPECT_NE(FindLogLine(log, "DataColor", "White step measured 0 at 580 nm", white), std::string::npos);
    EXPECT_EQ(FindLogLine(log, "MessageBox", "The calibration was successful.", white), std::string::npos);

    EXPECT_EQ(Send({"28"}).out, "01\n");
    EXPECT_NE(logged("MessageBox", "The instrument is not calibrated for its current mode. Calibrate it now?", white),
              std::string::npos);

    ASSERT_TRUE(sim->Control("white 20 80"));
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
}

// A request that fails because the instrument gives no status line (as when
// it falls silent or hangs up) leaves in the log what failed. The presence
// probe stays answered, so the idle state checks keep the instrument
// connected and the request reaches its handler.
TEST_F(DatacolorServer, AFailedMeasuringConditionIsLoggedWithWhatFailed) {
    Start();
    ASSERT_TRUE(sim->Control("refuse S   "));
    EXPECT_EQ(Send({"26"}).out, "01\n");
    // The log is written when the server is idle again, after the answer.
    const std::string handler = "[Communication] Exception in handler of message 26 from ";
    std::string line;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const std::string& l : ReadLines(sandbox.ProcessLog()))
                if (l.find(handler) != std::string::npos) line = l;
            return !line.empty();
        },
        2000))
        << ReadFile(sandbox.ProcessLog());
    EXPECT_TRUE(line.ends_with(": Datacolor: no status line, so no filter for the measuring condition")) << line;
}

// The device-state check runs every 30 s: this takes that long, so it runs
// once only. The notice comes some 32 s after the first check (the check
// gives the silent instrument its time-outs); the wait for it allows three
// times that on a loaded machine.
TEST_F(DatacolorServer, SilentInstrumentIsReportedToStateClients) {
    Start();
    // The server's first check (right after start-up) must have seen the
    // instrument: a notice reports a change from what the last check saw.
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    auto listener = Listen("STATEAPP", "47", {"--count", "2", "--timeout", "100000"});
    ASSERT_TRUE(listener);
    // The registration is answered before its own notice, which asks the
    // instrument: silenced before that, it would rightly be reported silent.
    ASSERT_TRUE(WaitFor([&] { return listener->Out().find('\n') != std::string::npos; }, 20000))
        << ReadFile(sandbox.ProcessLog());
    ASSERT_EQ(listener->Out(), "44 00\n");
    ASSERT_TRUE(sim->Control("silent on"));
    // Connected until then, not since.
    EXPECT_EQ(listener->Finish(110000), "44 00\n44 02\n") << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(Send({"28"}).out, "01\n");
}

}  // namespace
