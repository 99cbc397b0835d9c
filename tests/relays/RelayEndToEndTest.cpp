// The relay requests through the real server, as a client application sends
// them with vireon-send, to a QMT simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QMTSimRunner.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The user ini that makes the server connect to COM1 at start-up (an empty
// device: no connection is tried at all).
void WriteUserIni(const XdgSandbox& sandbox, const std::string& device) {
    std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
    std::ofstream ini(sandbox.UserIni());
    if (device.empty()) return;
    ini << "[Settings]\nPort=0\nBaudrate=9600\n[SerialDevices]\nCOM1=" << device << "\n";
}

struct Expect {
    std::vector<std::string> request;  // number and fields
    std::string answer;                // vireon-send's line, without the line end
};

class RelayEndToEnd : public ::testing::Test {
protected:
    // Starts the server with the simulator of the profile on COM1 and waits
    // until it has found it; without a profile, COM1 is device (or none).
    void Start(const qmtsim::Profile* profile, const std::string& device = {}) {
        if (profile) {
            sim = std::make_unique<qmtsim::QMTSimRunner>(*profile);
            sim->Start();
        }
        WriteUserIni(sandbox, sim ? sim->SlavePath() : device);
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
        if (profile) {
            // Message 9 passes the receive filter once the instrument is connected.
            ASSERT_TRUE(WaitFor([] { return Send({"9"}).out != "01\n"; }, 15000)) << ReadFile(sandbox.ProcessLog());
        }
    }
    void TearDown() override {
        server.reset();
        if (sim) sim->Stop();
    }

    // Messages the server takes without an answer. Each goes out on one
    // connection with message 94 behind it: the server serves a client's
    // messages in turn and answers each while it handles it, so once 94 is
    // answered, the ones before it never will be.
    void ExpectNeverAnswered(const std::vector<int>& messages) {
        std::vector<Asked> asked;
        for (int n : messages) asked.push_back(Asked {n});
        asked.push_back(Asked {94});
        ASSERT_TRUE(AskServerInTurn(sandbox, "CLIENT", asked, 20000)) << "no answer to 94";
        for (size_t i = 0; i + 1 < asked.size(); ++i) EXPECT_FALSE(asked[i].answered) << asked[i].message;
        EXPECT_EQ(asked.back().answer.substr(0, 1), std::string(1, '\0'));
    }

    void Check(const std::vector<Expect>& expectations) {
        for (const Expect& e : expectations) {
            RunResult r = Send(e.request);
            EXPECT_EQ(r.out, e.answer + "\n") << "message " << e.request[0];
        }
    }

    XdgSandbox sandbox;
    std::unique_ptr<qmtsim::QMTSimRunner> sim;
    std::unique_ptr<Process> server;
};

const std::string kRecord1Name = "52 65 63 6f 72 64 20 31 20 20 20 20 20 20 20 20 00";  // "Record 1" and blanks

TEST_F(RelayEndToEnd, Spectrophotometer) {
    qmtsim::Profile profile = qmtsim::Spectrophotometer();
    Start(&profile);
    Check({
        // Instrument words.
        {{"34", "i:0x30", "i:-2"}, "00"},
        {{"33", "i:0x30"}, "00 fe ff ff ff"},
        {{"40", "i:0x31", "i:7"}, "00"},
        {{"20", "i:0x31"}, "00 07 00 00 00"},
        {{"24", "i:0x44"}, "00 02 00 00 00"},
        {{"37", "i:4"}, "00 05 00 00 00"},
        // Names: record 1 is selected.
        {{"21", "i:0x40"}, "00 " + kRecord1Name},
        {{"19", "i:0x40", "x:4E6575" + std::string(28, '0')}, "00"},
        {{"21", "i:0x40"}, "00 4e 65 75 20 20 20 20 20 20 20 20 20 20 20 20 20 00"},
        // Dates.
        {{"17", "i:0x40"}, "00 00 00 00 00 0a 00 00 00 09 00 00 00 08 00 00 00 01 00 00 00 03 00 00 00 18 00 00 00"},
        {{"18", "i:0x40", "i:1", "i:2", "i:3", "i:4", "i:5", "i:6", "i:-1"}, "00"},
        {{"17", "i:0x40"}, "00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 ff ff ff ff"},
        // Data store; the instrument measures in the OVGA standard, so 120
        // to 123 refuse.
        {{"109", "S:hello"}, "00 01"},
        {{"112", "x:" + std::string(258, '0')}, "00 01"},
        {{"120", "us:0"}, "01"},
        {{"121", "us:0"}, "01"},
        {{"124", "x:41424344454647484950515200"}, "00 00"},
        {{"127"}, "00 09 00 00 00 4d 61 6c 76 65 6e 68 6f 66"},
        // Device-type queries.
        {{"94"}, "00 00"},
        {{"95"}, "01"},
        {{"96"}, "00 00"},
        {{"97"}, "00 01 00 00 00"},
        {{"98"}, "00 00"},
        {{"99"}, "00 00"},
        {{"100"}, "00 01"},
        // No scanning table under this instrument.
        {{"51", "i:0", "i:1", "i:2"}, "01"},
        {{"57", "i:1"}, "01"},
    });
    ExpectNeverAnswered({110, 114});
    // The server still serves.
    Check({{{"94"}, "00 00"}});
}

TEST_F(RelayEndToEnd, ScanningTable) {
    qmtsim::Profile profile = qmtsim::ScanningTable();
    Start(&profile);
    Check({
        {{"51", "i:0", "i:300", "i:400"}, "00"},
        {{"57", "i:1"}, "00 2c 01 00 00 90 01 00 00 01 00 00 00"},
        {{"53"}, "00"},
        {{"70"}, "00 01"},
        {{"74"}, "00 01"},
        {{"76"}, "00 52 61 76 6f 73 63 61 6e 54 00 00 00 00 00 00 00 00 00"},
        {{"77"}, "00 71 11 00 00 01 00 00 00"},
        {{"80"}, "00 31 2e 32 33 00 00 00 00 00 00 00 00"},
        {{"86", "i:2"}, "00"},
        // Instrument words work beside the table.
        {{"20", "i:0x44"}, "00 02 00 00 00"},
        // This instrument reports in its own standard: 120 to 123 serve it.
        {{"122", "x:46494c45312020202020202000", "i:0", "i:1024"}, "00 01"},
        {{"120", "us:0"}, "00 01 01 00"},
        {{"121", "us:0"}, "00 01 46 49 4c 45 31 20 20 20 20 20 20 20 00 02 00 00 00"},
        {{"123", "x:46494c45312020202020202000", "i:0"}, "00 01"},
        // Device-type queries.
        {{"94"}, "00 01"},
        {{"95"}, "00 01 00 00 00"},
        {{"96"}, "00 01"},
        {{"97"}, "00 00 00 00 00"},
        {{"100"}, "00 00"},
    });
    // Move and measure: status and 36 values.
    RunResult measured = Send({"84", "i:10", "i:20"});
    EXPECT_EQ(measured.out.size(), (1 + 144) * 3);
    EXPECT_EQ(measured.out.substr(0, 3), "00 ");
}

TEST_F(RelayEndToEnd, NoInstrument) {
    Start(nullptr);
    Check({
        // Refused by the receive filter while nothing is connected.
        {{"20", "i:0x44"}, "01"},
        {{"17", "i:0x40"}, "01"},
        // Refused by the handlers.
        {{"51", "i:0", "i:1", "i:2"}, "01"},
        {{"84", "i:1", "i:2"}, "01"},
        {{"108", "x:00"}, "01"},
        {{"120", "us:0"}, "01"},
        {{"127"}, "01"},
        {{"94"}, "00 00"},
        {{"95"}, "01"},
        {{"97"}, "00 00"},
        {{"100"}, "00 00"},
    });
    ExpectNeverAnswered({111});
}

TEST_F(RelayEndToEnd, NothingFound) {
    // The search leaves an unconnected instrument behind: its commands fail.
    Start(nullptr, sandbox.Root().File("no-such-port"));
    Check({
        {{"20", "i:0x44"}, "01"},
        {{"51", "i:0", "i:1", "i:2"}, "01"},
        {{"57", "i:1"}, "01"},
        {{"94"}, "00 00"},
        {{"95"}, "01"},
    });
}

}  // namespace
