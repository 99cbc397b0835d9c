// The real server connected at start-up to the QMT simulator on a
// pseudo-terminal, used by clients through vireon-send and vireon-listen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "PostOfficeWire.h"
#include "TestSupport.h"
#include "WireClient.h"

using namespace testsupport;

namespace {

std::string SimulatorProgram() { return BinDir() + "/vireon-qmtsim"; }

// A client, speaking the frames itself, that registers for device-state
// notices, takes the first one and then stops reading (shutdown SHUT_RD):
// to the server it is still there until the server tells it something, and
// the telling finds it gone. Returns its socket, or -1 when the
// registration did not go through.
int RegisterThenStopReading(const XdgSandbox& sandbox, const std::string& name) {
    using namespace postoffice_wire;
    const int fd = ConnectToServer(sandbox);
    if (fd < 0) return -1;
    std::vector<uint8_t> out = EncodeHello(name);
    const std::vector<uint8_t> request = EncodeRequest(1, 47, {});
    out.insert(out.end(), request.begin(), request.end());
    bool answered = false, told = false;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        std::vector<uint8_t> in;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(answered && told) && std::chrono::steady_clock::now() < deadline) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.insert(in.end(), chunk, chunk + n);
            while (in.size() >= kLengthSize && in.size() >= kLengthSize + GetU32(in.data())) {
                const size_t length = GetU32(in.data());
                const uint8_t* body = in.data() + kLengthSize;
                if (length >= 5 && body[0] == kAnswer && GetU32(body + 1) == 1) answered = true;
                if (length >= 5 && body[0] == kNotice && GetU32(body + 1) == 44) told = true;
                in.erase(in.begin(), in.begin() + static_cast<long>(kLengthSize + length));
            }
        }
    }
    if (!(answered && told) || ::shutdown(fd, SHUT_RD) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

size_t NoticesOf(const std::string& printed, const std::string& line) {
    const std::vector<std::string> lines = Lines(printed);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class ServerWithSimulator : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& simArgs = {}, const std::string& extraIni = "", bool silent = true) {
        sim = std::make_unique<testsupport::Simulator>(SimulatorProgram(), simArgs);
        ASSERT_TRUE(sim->Ok());
        WriteInstrumentIni(sandbox, sim->DevicePath(), 9600, extraIni);
        // The early model is found by the probe after slow identifications.
        server = StartServer(sandbox, {}, 40000, silent);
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
    auto listener = Listen("MEASAPP", "45", {"--count", "1", "--timeout", "15000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(sim->Control("measure"));
    const std::string notice = listener->Finish(20000);
    ASSERT_EQ(notice.substr(0, 3), "43 ") << listener->Err();
    // String text, then the int 9.
    std::vector<std::string> bytes = Words(notice.substr(3));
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

// Installed, the program folder is read-only: the application ini that each
// port open writes back cannot be written. The server connects all the same
// and says so once in its log, never in a box.
TEST_F(ServerWithSimulator, ReadOnlyProgramFolderCostsOneLogLine) {
    TempDir program;
    std::filesystem::create_directory_symlink(std::filesystem::absolute(BinDir() + "/language"),
                                              program.File("language"));
    // Root writes into a read-only folder; a folder in the ini's place
    // refuses it too.
    if (::geteuid() == 0) std::filesystem::create_directory(program.File("qmtser.ini"));
    ::chmod(program.Path().c_str(), 0555);
    const std::string saved = std::getenv("VIREON_PROGRAM_DIR") ? std::getenv("VIREON_PROGRAM_DIR") : "";
    ::setenv("VIREON_PROGRAM_DIR", program.Path().c_str(), 1);
    Start();
    ::setenv("VIREON_PROGRAM_DIR", saved.c_str(), 1);
    EXPECT_EQ(Send({"--decode", "c,i", "9"}).out, "0\n4711\n");
    const int status = server->Stop(SIGTERM, kStopTimeoutMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Describe();
    ::chmod(program.Path().c_str(), 0700);

    std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    const std::string text = "The application ini " + program.File("qmtser.ini") +
                             " cannot be written; its settings are read as they stand";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(text); }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("[MessageBox]") != std::string::npos; }),
              0);
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Connected"));
}

// The early model (device type 0) has no identification command: the
// search finds it by the probe at 9600 baud, and it serves the requests.
TEST_F(ServerWithSimulator, EarlyModelIsFoundByTheProbeAndServes) {
    Start({"--profile", "early"});
    EXPECT_TRUE(LogHas(sandbox, "Connect", "Connected"));
    EXPECT_EQ(Send({"--decode", "c,i", "8"}).out, "0\n100\n");  // firmware 1.00
    EXPECT_EQ(Send({"9"}).out, "01\n");                        // serial number 0
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nQMT 100 \n");
    EXPECT_EQ(Send({"--decode", "c,l", "13"}).out, "0\n65536\n");
    EXPECT_EQ(Send({"97"}).out, "00 01 00 00 00\n");  // device type 0
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(Words(Send({"15", "i:9", "i:0"}).out).size(), 146u);
}

// The scanning table's key reaches the applications registered for
// measurements while one is registered for the table (82). The key is
// pressed once the idle run's first device-state check is over, so that it
// finds a quiet line (the next check is 30 s away); a press that meets an
// exchange is ScanningTableKeyDuringARequestIsPushedOnce.
TEST_F(ServerWithSimulator, ScanningTableKeyIsPushedAsNotice81) {
    Start({"--profile", "scan"});
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    auto listener = Listen("LISTENER", "45,82", {"--count", "1", "--timeout", "15000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(sim->Control("key"));
    EXPECT_EQ(listener->Finish(20000), "81\n") << listener->Err();
}

// With polling disabled no idle run looks at the instrument: a measurement
// taken there is never pushed to an application registered for it.
TEST_F(ServerWithSimulator, PollingDisabledPushesNoMeasurement) {
    Start({}, kNoIdleRun);
    auto listener = Listen("LISTENER", "45", {"--count", "1", "--timeout", "3000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(sim->Control("measure"));
    // Fewer than the one message it waited for: exit code 3.
    EXPECT_EQ(listener->Finish(10000, 3), "");
    EXPECT_EQ(Send({"--decode", "c,i", "9"}).out, "0\n4711\n") << "the instrument itself is served";
}

// Messages 48 and 49 run the settings dialog (skipped unattended) and answer
// when it has closed; its close pushes the device state, after a poll. Three
// failed polls lose the instrument; the idle check, every 30 seconds, then
// tells the applications once more.
TEST_F(ServerWithSimulator, DialogMessagesAndTheIdleCheckReportALostInstrument) {
    Start();
    EXPECT_EQ(Send({"48", "c:1"}).out, "00\n") << "connected: answered at once";
    // The idle check's first run has seen the instrument; the next is due
    // 30 seconds after it. The listener hears everything until then: its
    // notice is the sixth, which ends the listener, however late a loaded
    // machine makes it.
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    auto listener = Listen("LISTENER", "47", {"--count", "6", "--timeout", "100000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(sim->Control("hangup"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send({"49"}).out, "\n") << i;
    EXPECT_EQ(Send({"48", "c:0"}).out, "03\n") << "byte 0 never opens the dialog";
    EXPECT_EQ(Send({"48", "c:1"}).out, "03\n");
    const std::string states = listener->Finish(110000);
    // 47's own notice, one after each of the three dialogs of 49 and the one
    // of 48, then the idle check's.
    std::vector<std::string> lines;
    std::istringstream out(states);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    const auto lost = std::find(lines.begin(), lines.end(), "44 02");
    const long present = lost - lines.begin();
    EXPECT_EQ(present, 3) << states;
    EXPECT_EQ(std::count(lines.begin(), lost, "44 00"), present) << states;
    EXPECT_EQ(std::vector<std::string>(lost, lines.end()), (std::vector<std::string>{"44 02", "44 02", "44 02"}))
        << states;
}

// Without exactly one stored baud rate the server does not connect at
// start-up; the settings dialog is the way to connect.
TEST_F(ServerWithSimulator, NoStartUpConnectionWithoutOneStoredBaudRate) {
    for (const char* baud : {"", "9600;19200", "?"}) {
        XdgSandbox own;
        testsupport::Simulator instrument(SimulatorProgram(), {});
        ASSERT_TRUE(instrument.Ok());
        std::filesystem::create_directories(std::filesystem::path(own.UserIni()).parent_path());
        std::ofstream(own.UserIni()) << "[Settings]\nPort=0\nBaudrate=" << baud << "\n\n[SerialDevices]\nCOM1="
                                     << instrument.DevicePath() << "\n";
        auto started = StartServer(own);
        ASSERT_TRUE(started) << baud;
        std::vector<std::string> lines = ReadLines(own.ProcessLog());
        EXPECT_NE(FindLogLine(lines, "Startup", "Connect"), std::string::npos) << baud;
        EXPECT_EQ(FindLogLine(lines, "Connect", "Connect"), std::string::npos) << baud << ": no search";
        EXPECT_EQ(Send({"8"}).out, "01\n") << baud;
    }
}

// A start without -S shows the settings dialog after the start-up
// connection (skipped unattended) and serves as a silent one does.
TEST_F(ServerWithSimulator, NonSilentStartRunsTheSettingsDialog) {
    Start({}, "", false);
    std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    size_t at = 0;
    for (const char* text : {"Connect", "Setup dialog", "Start idle", "Execute"}) {
        size_t found = FindLogLine(lines, "Startup", text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + 1;
    }
    EXPECT_EQ(Send({"--decode", "c,i", "9"}).out, "0\n4711\n");
}

TEST_F(ServerWithSimulator, HeldLineKeepsTheServerServedAndNeverOutlastsOneCommand) {
    Start();
    ASSERT_EQ(Words(Send({"15", "i:9", "i:0"}).out).size(), 146u);
    ASSERT_TRUE(sim->Control("hold on"));
    // The idle poll's command meets the held line; the server answers others
    // meanwhile, as while it waits for a reply. Asked over the socket from
    // here, so the time is the server's and not a program start's.
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string block;
        EXPECT_TRUE(AskServer(sandbox, "PROBE", 6, block, 5000));
        EXPECT_EQ(block, std::string("\x00\x04\x01", 3));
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

// The instrument's CR and LF reach the process log escaped: every line of
// the log is one entry with its time stamp, and nothing is lost at exit.
TEST_F(ServerWithSimulator, ProcessLogHoldsOneStampedLinePerEntry) {
    Start();
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nQMT 60 Spe\n");
    std::vector<std::string> spectrum = Words(Send({"15", "i:9", "i:0"}).out);
    EXPECT_EQ(spectrum.size(), 146u);
    int status = server->Stop(SIGTERM, kStopTimeoutMs);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Describe();

    std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        ASSERT_GE(line.size(), 26u) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-' && line[10] == ' ' &&
                    line[19] == '.' && line[23] == ' ' && line[24] == '[')
            << line;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[SerialChar] ReadChar: \\r  (Timeout: ") != std::string::npos;
    }));
    EXPECT_EQ(lines.back().substr(24), "[Startup] Device disconnected");
}

// The first client in the list leaves at its turn of the broadcast that
// follows the settings dialog: the server learns it only when telling it
// fails, and handles the departure while the broadcast serves the event
// loop. The broadcast goes on with the clients after it, each told once.
TEST_F(ServerWithSimulator, DeviceStateBroadcastTellsEachRemainingClientOnceWhenOneLeavesAtItsTurn) {
    // No idle run: its device-state notices would mix with the broadcast's.
    Start({}, kNoIdleRun);

    const int leaver = RegisterThenStopReading(sandbox, "LEAVER");
    ASSERT_GE(leaver, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {leaver};
    std::vector<std::unique_ptr<Process>> stayers;
    for (const char* name : {"STAYER-1", "STAYER-2"}) {
        stayers.push_back(Listen(name, "47"));
        ASSERT_TRUE(stayers.back());
    }

    // The settings dialog (skipped, unattended) is answered when it has
    // closed and the broadcast is over.
    Send({"49"});
    // Each registration was told the state once, and the broadcast once more.
    for (const std::unique_ptr<Process>& stayer : stayers)
        EXPECT_TRUE(WaitFor([&] { return NoticesOf(stayer->Out(), "44 00") >= 2 || !server->Running(); }, 20000))
            << stayer->Out();
    // A later request's answer: nothing else of the broadcast is on its way.
    EXPECT_EQ(Send({"5"}).out, "00\n");
    for (const std::unique_ptr<Process>& stayer : stayers) {
        EXPECT_EQ(stayer->Stop(SIGTERM, 10000), 0) << stayer->Describe();
        EXPECT_EQ(NoticesOf(stayer->Out(), "44 00"), 2u) << stayer->Out();
    }
    EXPECT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Application disconnected: LEAVER"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    EXPECT_TRUE(server->Running()) << server->Describe();
}

// The table's key, pressed while a client's request is in the instrument's
// hands (its notice comes after the command and before the reply), reaches
// the applications once, and the request gets its answer.
TEST_F(ServerWithSimulator, ScanningTableKeyDuringARequestIsPushedOnce) {
    Start({"--profile", "scan"});
    auto listener = Listen("LISTENER", "45,82", {"--count", "2", "--timeout", "8000"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(sim->Control("key before-reply"));
    // The serial number 70001 of the table, as its low and high words.
    EXPECT_EQ(Send({"--decode", "c,i,i", "77"}).out, "0\n4465\n1\n");
    // Fewer than the two notices it waits for: exit code 3.
    EXPECT_EQ(listener->Finish(20000, 3), "81\n") << listener->Err();
}

// A quit signal ends the exchange that runs. The instrument keeps silent to a
// scanning-table move, whose reply may take 30 s; the signal during that
// wait fails the move (its client is answered 1), and the server ends with
// status 0 well within it, its port closed, its log complete and no box
// waiting.
class QuitDuringAnExchange : public ServerWithSimulator, public ::testing::WithParamInterface<int> {};

TEST_P(QuitDuringAnExchange, FailsTheExchangeAndEndsTheServerAtOnce) {
    Start({}, kNoIdleRun);
    ASSERT_TRUE(sim->Control("silent on"));
    Process move(BinDir() + "/vireon-send", {"--timeout", "60000", "51", "i:0", "i:0", "i:0"});
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Serial", "WriteString: ;D0000000000000\\r\\n"); }, 20000))
        << ReadFile(sandbox.ProcessLog());

    const int status = server->Stop(GetParam(), 15000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Describe();
    EXPECT_EQ(move.Finish(10000), "01\n");

    // The port was closed: its exclusive mark is gone.
    const int port = ::open(sim->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0) << std::strerror(errno);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(port, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(port);

    const std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    const size_t quit =
        FindLogLine(lines, "Application", std::string("Quit requested: SIG") + ::sigabbrev_np(GetParam()));
    ASSERT_NE(quit, std::string::npos) << ReadFile(sandbox.ProcessLog());
    EXPECT_NE(FindLogLine(lines, "Startup", "Execute finished", quit), std::string::npos);
    EXPECT_EQ(lines.back().substr(24), "[Startup] Device disconnected");
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("[MessageBox]") != std::string::npos; }));
}

// The requests that wait behind the exchange when the quit comes are
// answered with the single status byte 1 as their connections close, like
// the exchange's own: no client is left without an answer.
TEST_P(QuitDuringAnExchange, AnswersTheRequestsWaitingBehindIt) {
    using servertest::WireClient;
    Start({}, kNoIdleRun);
    ASSERT_TRUE(sim->Control("silent on"));
    Process move(BinDir() + "/vireon-send", {"--timeout", "60000", "51", "i:0", "i:0", "i:0"});
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Serial", "WriteString: ;D0000000000000\\r\\n"); }, 20000))
        << ReadFile(sandbox.ProcessLog());
    // Each asks for the spectrum, then for message 6, which passes the
    // spectrum: its answer shows that the spectrum request was read and
    // waits.
    std::vector<std::unique_ptr<WireClient>> waiting;
    for (const char* name : {"WAITER-1", "WAITER-2"}) {
        waiting.push_back(std::make_unique<WireClient>(sandbox, name));
        WireClient& client = *waiting.back();
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Request(1, 15, servertest::Ints({9, 0})));
        ASSERT_TRUE(client.Request(2, 6));
        ASSERT_EQ(client.NextAnswer(20000).id, 2u) << name;
    }

    const int status = server->Stop(GetParam(), 15000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server->Describe();
    EXPECT_EQ(move.Finish(10000), "01\n");
    for (const std::unique_ptr<WireClient>& client : waiting) {
        const WireClient::Reply reply = client->NextAnswer(10000);
        EXPECT_EQ(reply.id, 1u);
        EXPECT_EQ(reply.block, std::vector<uint8_t>{1});
    }
    // Before the instrument is let go: the post office is closed first, so
    // that nothing waiting can reach a handler (and start an exchange) from
    // the event passes of the disconnect.
    const std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
    const size_t answered = FindLogLine(lines, "PostOffice", "2 waiting requests answered 01: the post office closes");
    ASSERT_NE(answered, std::string::npos) << ReadFile(sandbox.ProcessLog());
    EXPECT_NE(FindLogLine(lines, "Startup", "Disconnecting device", answered), std::string::npos)
        << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(ReadFile(sandbox.ProcessLog()).find("waiting messages dropped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitDuringAnExchange, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string("SIG") + ::sigabbrev_np(info.param);
                         });
