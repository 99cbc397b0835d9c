// The real server with the T42/T72/T81/T83/QS21/QS23 line chosen in the user
// ini, connected at start-up to the simulator program, used by clients
// through vireon-send and vireon-listen. The server runs unattended, with a
// program folder of its own (language texts, and a device configuration only
// where a test writes one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PrivateFolders.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The values the simulator reports, 400 nm to 700 nm: 10.00 to 40.00.
// Spectra carry them divided by 100, the edge bands copied outwards.
std::string ExpectedSpectrumAnswer() {
    std::string answer = "00";
    for (int nm = 380; nm <= 730; nm += 10) {
        const int band = (std::clamp(nm, 400, 700) - 400) / 10;
        const float value = static_cast<float>((10.0 + band) / 100.0);
        unsigned char bytes[4];
        std::memcpy(bytes, &value, sizeof bytes);
        char hex[16];
        std::snprintf(hex, sizeof hex, " %02x %02x %02x %02x", bytes[0], bytes[1], bytes[2], bytes[3]);
        answer += hex;
    }
    return answer + " 00\n";
}

class OrvanaServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(BinDir() + "/language", program.File("language"),
                              std::filesystem::copy_options::recursive);
        ::setenv("VIREON_PROGRAM_DIR", program.Path().c_str(), 1);
    }
    void TearDown() override {
        server.reset();
        if (sim) sim->Stop();
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }
    void WriteConfiguration(const std::string& instruments) {
        std::ofstream(program.File("OrvanaDeviceConfiguration.cfg")) << "<OrvanaDevices>" << instruments << "</OrvanaDevices>";
    }
    // settings: further lines for the user ini's [Settings] section.
    void Start(const std::vector<std::string>& simArgs, const std::string& settings = "") {
        sim = std::make_unique<Simulator>(BinDir() + "/vireon-orvanasim", simArgs);
        ASSERT_TRUE(sim->Ok());
        std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
        std::ofstream(sandbox.UserIni()) << "[Settings]\nDevice=T42, T81, T83, QS21, QS23, T72\nVendor=Talvex Brenlow\n"
                                            "Port=0\nBaudrate=9600\n"
                                         << settings << "\n[SerialDevices]\nCOM1="
                                         << sim->DevicePath() << "\n";
        server = StartServer(sandbox, {"-LNG", "1"});
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    }
    // Start, then the first idle run: it checks the device state, so the
    // next check, which probes the instrument, is 30 s away.
    void StartSettled(const std::vector<std::string>& simArgs, const std::string& settings = "") {
        Start(simArgs, settings);
        AwaitPoll();
    }
    // Listens as a registered measurement application for windowMs while
    // during() runs, and returns the notices 43 it heard.
    int Notices(int windowMs, const std::function<void()>& during) {
        // Nothing happens at the instrument before the application is registered.
        auto listener = Listen("MEASAPP", "45", {"--count", "5", "--timeout", std::to_string(windowMs)});
        if (!listener) return -1;
        during();
        // Fewer than 5 notices: exit code 3.
        return NoticesIn(listener->Finish(windowMs + 10000, 3));
    }
    static int NoticesIn(const std::string& heard) {
        int notices = 0;
        for (const std::string& line : Lines(heard)) notices += line.rfind("43 ", 0) == 0;
        return notices;
    }
    // A measurement application that listens until the test ends it; its
    // notices are judged by count and order, not by a time window.
    std::unique_ptr<Process> ListenThroughout() {
        return Listen("MEASAPP", "45", {"--timeout", "3600000"});
    }
    // Ends that listener and returns the notices 43 it heard.
    int NoticesHeard(Process& listener) {
        EXPECT_EQ(listener.Stop(SIGTERM, 10000), 0) << listener.Describe();
        return NoticesIn(listener.Out());
    }
    // Status lines the server has read from the line so far, whoever read
    // them (a reply's reader, the idle poll, a clear of the input).
    int StatusLinesRead() {
        int count = 0;
        for (const std::string& line : ReadLines(sandbox.ProcessLog()))
            count += line.find("[Serial] ") != std::string::npos && line.find("<00>") != std::string::npos &&
                     (line.find("ReadString: ") != std::string::npos || line.find("Waiting input: ") != std::string::npos);
        return count;
    }
    int LogCount(const std::string& section, const std::string& text) {
        const std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
        int times = 0;
        for (size_t at = 0; (at = FindLogLine(lines, section, text, at)) != std::string::npos; ++at) ++times;
        return times;
    }
    // Waits for the next idle poll of the instrument.
    void AwaitPoll() {
        auto polls = [&] {
            int count = 0;
            for (const std::string& line : ReadLines(sandbox.ProcessLog()))
                if (line.find("[Orvana] ") != std::string::npos && line.find("IsMeasurementAvailable") != std::string::npos)
                    ++count;
            return count;
        };
        const int before = polls();
        EXPECT_TRUE(WaitFor([&] { return polls() > before; }, 5000));
    }
    int TimesSent(const std::string& command) { return LogCount("Serial", "WriteString: " + command + "\\r"); }
    // The log is written when the server has nothing else to do: wait for it.
    bool SentToInstrument(const std::string& command) {
        return WaitFor([&] { return LogHas(sandbox, "Serial", "WriteString: " + command + "\\r"); }, 2000);
    }
    bool Shown(int text) {
        const char* const texts[] = {
            "Place the instrument on its calibration standard and press OK.",
            "Second calibration step: place the instrument on the second calibration standard and press OK."};
        return WaitFor([&] { return LogHas(sandbox, "MessageBox", texts[text - 19]); }, 2000);
    }

    XdgSandbox sandbox;
    TempDir program;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Process> server;
};

TEST_F(OrvanaServer, T42CalibratesInOneStepMeasuresAndTellsItsCondition) {
    Start({"--model", "T42"});
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA T42\n");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_TRUE(Shown(19));
    EXPECT_FALSE(Shown(20));
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
    // Density standard, white base, illuminant, observer, filter type.
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n3\n0\n1\n");
    EXPECT_EQ(Send({"27", "l:0", "l:1", "l:1", "l:1"}).out, "00\n");
    EXPECT_TRUE(SentToInstrument("0316CF"));
    EXPECT_EQ(Notices(4500, [&] { EXPECT_TRUE(sim->Control("press")); }), 1);
}

// The spectrum as a header and a line per band: one press is one spectrum
// read and one notice, with or without an application listening, wherever
// it falls among the server's own exchanges (the first idle run probes the
// instrument and asks for its identity) and a client's.
TEST_F(OrvanaServer, T42SpectrumInSeveralLines) {
    Start({"--model", "T42", "--multi-line"});
    ASSERT_TRUE(sim->Control("press"));
    ASSERT_TRUE(WaitFor([&] { return TimesSent("03TS") > 0; }, 5000)) << ReadFile(sandbox.ProcessLog());
    // Two more polls find no further measurement.
    AwaitPoll();
    AwaitPoll();
    EXPECT_EQ(TimesSent("03TS"), 1) << "the idle poll asks for the spectrum once";
    EXPECT_EQ(Notices(4500, [&] { EXPECT_TRUE(sim->Control("press")); }), 1);
    // A client's request right behind the press: its command must not clear
    // the press away, and its answer is the name wherever the press falls.
    EXPECT_EQ(Notices(4500, [&] {
                  EXPECT_TRUE(sim->Control("press"));
                  EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA T42\n");
              }),
              1);
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
}

TEST_F(OrvanaServer, T72CalibratesInTwoStepsAndMeasures) {
    Start({"--model", "T72"});
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA T72\n");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_TRUE(Shown(19));
    EXPECT_TRUE(Shown(20));
    ASSERT_TRUE(sim->Control("reply 00CR <05>\\r\\n"));
    EXPECT_EQ(Send({"29"}).out, "01\n") << "a refused second step fails the request";
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n3\n0\n1\n");
    EXPECT_EQ(Send({"27", "l:0", "l:1", "l:0", "l:0"}).out, "00\n");
    EXPECT_TRUE(SentToInstrument("0016CF"));
}

// Firmware that sends the T72 spectrum without the status line before it,
// in pieces and late.
TEST_F(OrvanaServer, T72WithoutLeadingStatusInPieces) {
    Start({"--model", "T72", "--no-leading-status"});
    ASSERT_TRUE(sim->Control("timing 3 50"));
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
}

// Switching the specular component leaves nothing that reads as a press;
// a real press is one notice.
TEST_F(OrvanaServer, QS21SpecularSwitchIsNoMeasurement) {
    Start({"--model", "QS21"});
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA QS21\n");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_TRUE(Shown(20));
    // Specular excluded: filter type 8.
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n3\n0\n8\n");
    EXPECT_EQ(Notices(4500, [&] { EXPECT_EQ(Send({"101", "c:7"}).out, "00 01\n"); }), 0);
    EXPECT_TRUE(SentToInstrument("0023CF"));
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n3\n0\n7\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_TRUE(SentToInstrument("004GF"));
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
    EXPECT_EQ(Notices(4500, [&] { EXPECT_TRUE(sim->Control("press")); }), 1);
}

// A T81 configured with exchangeable filters would ask which one is mounted;
// unattended, the server keeps the stored filter and starts.
TEST_F(OrvanaServer, T81StartsUnattended) {
    WriteConfiguration("<Instrument Type=\"T81\"><Geometry>Sphere</Geometry><Protocol>RCI</Protocol>"
                       "<CanChangePhysicalFilter>true</CanChangePhysicalFilter></Instrument>");
    Start({"--model", "T81"});
    EXPECT_TRUE(LogHas(sandbox, "Orvana", "Filter question skipped (unattended); keeps filter index 0"));
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA T81\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, ExpectedSpectrumAnswer());
}

// A status line that a timed-out command still owed is that command's late
// answer, whoever reads it (the next command clearing the input, or the idle
// poll); so is the status line that ends a data line. Neither is a press:
// the press behind them is the only notice. Judged by order: each late line
// reaches the server before what the test lets follow it.
TEST_F(OrvanaServer, LateStatusLinesAreNoPress) {
    StartSettled({"--model", "T42"});
    auto listener = ListenThroughout();
    ASSERT_TRUE(listener);
    // The probe answered 1300 ms late; the serial-number request waits until
    // the server has read that answer (sent earlier, it would meet the answer
    // behind its own command).
    EXPECT_TRUE(sim->Control("late probe 1300"));
    const int read = StatusLinesRead();
    EXPECT_EQ(Send({"48", "c:0"}).out, "03\n") << "the probe got no answer in time";
    EXPECT_TRUE(WaitFor([&] { return StatusLinesRead() > read; }, 30000)) << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(Send({"--decode", "c,l", "9"}).out, "0\n4200123\n");
    // The data line in time, its status line after the request gave up; the
    // simulator sends the press behind that status line.
    EXPECT_TRUE(sim->Control("late-status 00SN 800"));
    EXPECT_EQ(Send({"9"}).out, "01\n");
    EXPECT_TRUE(sim->Control("press"));
    EXPECT_TRUE(WaitFor([&] { return NoticesIn(listener->Out()) > 0; }, 30000)) << ReadFile(sandbox.ProcessLog());
    // Two more polls find nothing left over.
    AwaitPoll();
    AwaitPoll();
    EXPECT_EQ(NoticesHeard(*listener), 1);
    EXPECT_EQ(Send({"--decode", "c,l", "9"}).out, "0\n4200123\n");
}

// A client asks for the firmware version, the name and the measuring
// condition in turn (the last reads on after its reply until the line is
// quiet) while the person at the instrument measures again and again, every
// other press with its status line in two pieces: each press is one notice,
// and every request is answered. The next press waits for the notice of the
// one before: a press during the spectrum read is covered by that spectrum.
TEST_F(OrvanaServer, EveryPressAmongAClientsRequestsIsOneNotice) {
    StartSettled({"--model", "T42"});
    auto listener = ListenThroughout();
    ASSERT_TRUE(listener);
    const std::vector<std::string> requests[] = {
        {"--decode", "c,l", "8"}, {"--decode", "c,S", "14"}, {"--decode", "c,l,l,l,l,l", "26"}};
    const std::string answers[] = {"0\n210\n", "0\nORVANA T42\n", "0\n2\n1\n3\n0\n1\n"};
    std::atomic<bool> done {false};
    std::atomic<int> asked {0};
    std::vector<std::string> wrong;
    std::thread client([&] {
        for (size_t i = 0; !done; ++i) {
            const std::string out = Send(requests[i % 3]).out;
            if (out != answers[i % 3]) wrong.push_back(requests[i % 3].back() + ": " + out);
            ++asked;
        }
    });
    constexpr int kPresses = 8;
    for (int press = 0; press < kPresses; ++press) {
        // Each press meets a round of requests.
        const int before = asked;
        if (!WaitFor([&] { return asked >= before + 3; }, 60000)) {
            ADD_FAILURE() << "the client's requests stalled before press " << press;
            break;
        }
        EXPECT_EQ(NoticesIn(listener->Out()), press) << "before press " << press;
        EXPECT_TRUE(sim->Control(press % 2 ? "press split" : "press"));
        if (!WaitFor([&] { return NoticesIn(listener->Out()) > press; }, 30000)) {
            ADD_FAILURE() << "press " << press << " gave no notice";
            break;
        }
    }
    done = true;
    client.join();
    EXPECT_GE(asked, 3 * kPresses);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // Two more polls find nothing left over.
    AwaitPoll();
    AwaitPoll();
    EXPECT_EQ(NoticesHeard(*listener), kPresses) << ReadFile(sandbox.ProcessLog());
}

// A T72 trigger that leaves a status line behind (it reads as a press when
// the spectrum request clears the input) and whose spectrum request then
// times out: the request fails, and no poll turns the leftover into a notice.
// The spectrum comes 5.25 s late: 1.25 s past the 4-s wait, so a server that
// starts its wait late on a loaded machine still gives up first, and 1.25 s
// inside the time a late reply is owed for after it gave up.
TEST_F(OrvanaServer, T72FailedTriggerLeavesNoPress) {
    StartSettled({"--model", "T72"});
    EXPECT_TRUE(sim->Control("reply RM <00>\\r\\n<00>\\r\\n"));
    EXPECT_EQ(Notices(9000, [&] {
                  EXPECT_TRUE(sim->Control("late 04GF 5250"));
                  EXPECT_EQ(Send({"28"}).out, "01\n");
              }),
              0);
    EXPECT_EQ(Notices(4500, [&] { EXPECT_TRUE(sim->Control("press")); }), 1);
}

// A spectrum request that the instrument never answers fails the
// measurement; what it owed is not waited for for ever, so the user's press
// at the instrument a few seconds later is a measurement, and so is the next.
TEST_F(OrvanaServer, T72PressAfterAnUnansweredSpectrumRequestCounts) {
    StartSettled({"--model", "T72"});
    EXPECT_EQ(Notices(12000, [&] {
                  EXPECT_TRUE(sim->Control("drop 04GF"));
                  EXPECT_EQ(Send({"28"}).out, "01\n");
                  std::this_thread::sleep_for(std::chrono::seconds(3));
                  EXPECT_TRUE(sim->Control("press"));
              }),
              1) << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(Notices(4500, [&] { EXPECT_TRUE(sim->Control("press")); }), 1);
}

// An instrument that keeps sending (40,000 bytes at 9600 baud take 42 s):
// a command does not wait for the stream to end, and the server keeps
// answering a second client meanwhile. The line adds a few milliseconds to
// every read (a slow adapter), so no pause between two bytes of the stream
// looks like its end.
TEST_F(OrvanaServer, LongStreamHoldsNeitherACommandNorTheServer) {
    StartSettled({"--model", "T42"}, "AdditionalTimeOut=20\n");
    EXPECT_TRUE(sim->Control("stream 40000"));
    // The idle poll reads the stream's lines.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(sandbox.ProcessLog()).find("REC ") != std::string::npos; }, 5000))
        << ReadFile(sandbox.ProcessLog());
    RunResult serial;
    std::thread request([&] { serial = Send({"--timeout", "10000", "9"}, 20000); });
    for (int ask = 0; ask < 5; ++ask) {
        std::string block;
        EXPECT_TRUE(AskServer(sandbox, "WATCHER", 6, block, 1000)) << ask;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    request.join();
    // Answered within its 10 s; the stream's lines are no serial number.
    EXPECT_EQ(serial.exitCode, 0) << serial.err;
    EXPECT_EQ(serial.out, "01\n");
}

// Message 26 failing under silence and after a hang-up: the log says what
// failed.
TEST_F(OrvanaServer, FailedConditionRequestIsLoggedWithItsReason) {
    StartSettled({"--model", "T42"});
    for (const char* fault : {"silent on", "hangup"}) {
        SCOPED_TRACE(fault);
        const std::string line = "Exception in handler of message 26 from CONDITIONS: "
                                 "Orvana: no answer to the measuring condition query 16CF";
        const int before = LogCount("Communication", line);
        EXPECT_TRUE(sim->Control(fault));
        EXPECT_EQ(Send({"--as", "CONDITIONS", "26"}).out, "01\n");
        EXPECT_TRUE(WaitFor([&] { return LogCount("Communication", line) > before; }, 3000))
            << ReadFile(sandbox.ProcessLog());
    }
}

// Without a configuration that names it, a T83 is not connected: it was
// found and identified, and then refused for want of its configuration.
TEST_F(OrvanaServer, UnconfiguredModelIsNotConnected) {
    Start({"--model", "T83"});
    EXPECT_TRUE(WaitFor([&] {
        return LogHas(sandbox, "Orvana", "No device configuration names the T83");
    }, 5000)) << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(Send({"28"}).out, "01\n");
    RunResult state = testsupport::Run(BinDir() + "/vireon-listen", {"--as", "STATEAPP", "--register", "47", "--count", "1",
                                                         "--timeout", "10000"});
    EXPECT_EQ(state.out, "44 02\n");
}

}  // namespace
