// The protocol through the real serial port against the simulator on a
// pseudo-terminal, in-process and as the standalone program.
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QMTSimRunner.h"
#include "QMTTestBench.h"

using namespace qmttest;

namespace {

// Maps COM1 to the given device in the user configuration. The tests call this before they search
// port 0. The entry outlives the test, so each one has to set its own path, or it would open the
// device of an earlier run.
void PointCom1At(const std::string& path) { UserConfig::Instance().WriteKey("SerialDevices", "COM1", path); }

TEST(QMTOverPty, SearchAndInitToTheByte) {
    qmtsim::QMTSimRunner runner(qmtsim::Densitometer());
    runner.Start();
    PointCom1At(runner.SlavePath());

    QMTProtokoll dev;
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPort(params));
    EXPECT_TRUE(dev.IsSerialPort());
    dev.Init();

    // The record starts with the identification of the search; the eight frames of Init follow.
    // Preambles are compared too, since Frame() includes them.
    std::string expected = Frame(150, ";D024");
    for (const char* text : {";", ";2B", ";4D01", ";4D03", ";4D09", ";4D17", ";4D1E", ";4DE1"})
        expected += Frame(150, text);
    EXPECT_EQ(runner.Line().Received(), expected);
    EXPECT_EQ(dev.GetDeviceName(), "N316 Densi");
    EXPECT_EQ(dev.GetCapabilities(), 0x10000000u);

    // Read back from the terminal itself, so this checks what the serial port really set: 8 data
    // bits, no parity, one stop bit and XON/XOFF.
    sim::LineSettings line = runner.Line().GetLineSettings();
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.byteSize, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_TRUE(line.xonXoff);
}

// The instrument must have taken the code before the port changes its rate;
// the real pause (a second or two) is replaced by waiting for exactly that.
class SwitchingDevice : public QMTProtokoll {
public:
    explicit SwitchingDevice(qmtsim::QMTSimRunner& runner) : mRunner(runner) {}

protected:
    // The given time is ignored. The loop asks up to 200 times, 10 ms apart, whether the
    // simulator's last command equals the one just sent, so it gives up after about two seconds.
    // It then returns as if the pause were over, and the failure shows in the switch that follows.
    void Pause(int) override {
        std::string last = GetSendBuffer();
        for (int i = 0; i < 200; ++i) {
            bool taken = false;
            // The commands are looked at only inside With(), and just the flag is carried out. The
            // test for empty has to come first, as back() needs an element.
            mRunner.With([&](qmtsim::QMTSimulator& s) { taken = !s.Commands().empty() && s.Commands().back() == last; });
            if (taken) return;
            ::usleep(10000);
        }
    }

private:
    // Not owned: the runner must outlive the device, so the test declares it first.
    qmtsim::QMTSimRunner& mRunner;
};

TEST(QMTOverPty, BaudSwitchFollowsTheInstrument) {
    qmtsim::QMTSimRunner runner(qmtsim::Spectrophotometer());
    runner.Start();
    PointCom1At(runner.SlavePath());

    SwitchingDevice dev(runner);
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPort(params));
    ASSERT_TRUE(dev.SendControlCode(0x28, 1));
    EXPECT_EQ(dev.GetBaudRate(), 19200);
    EXPECT_EQ(runner.Line().GetLineSettings().baud, 19200);
    // The rate has to agree in three places: the device object, the terminal line and the
    // simulator.
    runner.With([](qmtsim::QMTSimulator& s) { EXPECT_EQ(s.GetBaudRate(), 19200); });
    EXPECT_TRUE(dev.Identify());

    // Back to 9600, as the speed switch does when the highest speed is turned off.
    ASSERT_TRUE(dev.SendControlCode(0x27, 1));
    EXPECT_EQ(runner.Line().GetLineSettings().baud, 9600);
}

TEST(QMTOverPty, HangUpInTheMiddleOfACommandFailsIt) {
    qmtsim::QMTSimRunner runner(qmtsim::Spectrophotometer());
    // Set before the start, so the first 0x2B already hangs up. The search is not affected,
    // because it identifies with D024.
    runner.With([](qmtsim::QMTSimulator& s) { s.SetHangUpOn(0x2B); });
    runner.Start();
    PointCom1At(runner.SlavePath());

    QMTProtokoll dev;
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPort(params));
    // Keeps the reads that are bound to fail short.
    dev.SetTimeout(200);
    EXPECT_FALSE(dev.ReadIdentification());
    EXPECT_TRUE(runner.Line().IsHungUp());
    // With the line gone, later commands have to return false instead of throwing or waiting for
    // ever.
    EXPECT_FALSE(dev.SendControlCode(1, 2));
    EXPECT_FALSE(dev.Identify());
}

TEST(QMTOverPty, MeasurementRecordsAndDataStore) {
    qmtsim::QMTSimRunner runner(qmtsim::Spectrophotometer());
    runner.Start();
    PointCom1At(runner.SlavePath());

    QMTxx dev;
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPortWaiting(params));
    dev.Init();
    dev.Poll();
    EXPECT_EQ(dev.GetConnectionState(), 0);
    // Drops the frames of the search, Init and Poll, so that the record compared at the end begins
    // with the status request.
    runner.Line().ClearRecords();

    runner.TakeMeasurement();
    int first = 0, second = 0;
    EXPECT_TRUE(dev.ReadMeasurementStatus(&first, &second));
    EXPECT_EQ(first, 1);
    float spectrum[36];
    uint8_t flag = 0;
    EXPECT_TRUE(dev.ReadSpectrum(9, 0, spectrum, &flag));
    // Current() points into the simulator, so the comparison is made inside With() rather than on
    // a pointer taken out of it.
    runner.With([&](qmtsim::QMTSimulator& s) { EXPECT_EQ(std::memcmp(spectrum, s.Current(), sizeof spectrum), 0); });
    EXPECT_TRUE(dev.CheckWhiteBase());

    // The name field has a fixed twelve bytes; the initialiser fills those after "block" with
    // zeros.
    const char name[12] = "block";
    uint8_t block[512], back[512];
    // The cast keeps the low byte: i = 37 gives 259 and is stored as 3. As 7 is odd, all 256 byte
    // values occur, each of them twice in the block.
    for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(dev.CommandC8_19(name, 0, 512));
    EXPECT_TRUE(dev.CommandC8_20(name, 0, block));
    EXPECT_TRUE(dev.CommandC8_21(name, 0, back, &flag));
    EXPECT_EQ(std::memcmp(block, back, sizeof block), 0);

    std::string expected;
    for (const char* text : {";07", ";050900", ";00", ";00"}) expected += Frame(150, text);
    // Only the first four frames are compared: status, spectrum and the two ";00" of the white
    // base check. The data store frames come after them and are checked through the block read
    // back.
    EXPECT_EQ(runner.Line().Received().substr(0, expected.size()), expected);
}

TEST(QMTOverPty, HangUpDuringADataStoreRead) {
    qmtsim::QMTSimRunner runner(qmtsim::Spectrophotometer());
    runner.With([](qmtsim::QMTSimulator& s) { s.SetHangUpOn(0xC8); });
    runner.Start();
    PointCom1At(runner.SlavePath());

    QMTxx dev;
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPort(params));
    dev.SetTimeout(200);
    const char name[12] = "block";
    uint8_t block[512];
    uint8_t flag = 0;
    EXPECT_FALSE(dev.CommandC8_21(name, 0, block, &flag));
    EXPECT_TRUE(runner.Line().IsHungUp());
    int16_t value = 0;
    EXPECT_FALSE(dev.ReadWord(0x44, &value));
}

// VIREON_BIN, or the bin folder beside the tests' folder of the build.
std::string BinDir() {
    // An empty variable counts as not set.
    if (const char* bin = std::getenv("VIREON_BIN"); bin && *bin) return bin;
    std::error_code ec;
    // For a test program at build/tests/name this gives build/bin. With the error code argument a
    // failed read_symlink returns an empty path instead of throwing, which leaves the relative
    // "bin".
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
}

// The standalone program: the first line it prints is the device to open.
class SimProgram {
public:
    // Starts the program with its input and output on two pipes. If a pipe or the start fails,
    // Path() stays empty, which the test has to check before it goes on.
    explicit SimProgram(std::vector<std::string> args) {
        std::string program = BinDir() + "/vireon-qmtsim";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not change from here until
        // the program has been started.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // If the child kept this write end of its own input, it would not see the end of input
        // when the parent closes mControl.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // On failure the process id is set back to -1, so the destructor neither signals nor waits
        // for a process that does not exist.
        if (::posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        mControl = in[1];
        mOut = ::fdopen(out[0], "r");
        // Waits for the program's first line. If the program ends without one, the read ends too,
        // because the parent has closed its copy of out[1].
        mPath = ReadLine();
    }
    // Closes the control input, asks the program to stop, waits for it and only then closes its
    // output, so the program can still print while it shuts down.
    ~SimProgram() {
        if (mControl >= 0) ::close(mControl);
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = -1;
            ::waitpid(mPid, &status, 0);
            // The program has to handle SIGTERM and exit with 0; being killed by the signal counts
            // as a failure. The starting value -1 also fails this check if waitpid does not
            // deliver a status.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "simulator exit status " << status;
        }
        if (mOut) std::fclose(mOut);
    }
    const std::string& Path() const { return mPath; }
    // Returns once the program has acted on the line (its "ok LINE").
    void Control(const std::string& line) {
        std::string l = line + "\n";
        [[maybe_unused]] ssize_t n = ::write(mControl, l.data(), l.size());
        EXPECT_EQ(ReadLine(), "ok " + line);
    }

private:
    // Returns the line without its line end. An empty result can mean a blank line, the end of the
    // output or that there is no stream.
    std::string ReadLine() {
        char line[512] = {};
        if (!mOut || !std::fgets(line, sizeof line, mOut)) return {};
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // These defaults let the destructor run after a constructor that returned early.
    pid_t mPid = -1;
    int mControl = -1;
    FILE* mOut = nullptr;
    std::string mPath;
};

TEST(QMTOverPty, StandaloneSimulatorPlaysAScanningTable) {
    SimProgram program({"--profile", "scan", "--baud", "19200"});
    ASSERT_FALSE(program.Path().empty());
    PointCom1At(program.Path());

    QMTProtokoll dev;
    ConnectionParameters params(0, 19200);
    ASSERT_TRUE(dev.SearchPort(params));
    EXPECT_TRUE(dev.HasScanTable());
    dev.Init();
    EXPECT_TRUE(dev.IsDeviceType2());
    EXPECT_TRUE(dev.IsRavoscanT());
    EXPECT_EQ(dev.GetWakeMode(), 3);

    // The table's key, pressed through the program's control input: its
    // notice arrives on the line unasked.
    program.Control("key");
    String notice;
    char ch = 0;
    // ReadChar returns false on success, so the loop stops at the ':' or at the first time-out.
    // The ':' is used up here, which is why it is put back in front of the notice for the
    // comparison.
    while (!dev.GetPort()->ReadChar(ch, 2000, 0) && ch != ':') {
    }  // the line end of the last reply is still waiting
    EXPECT_FALSE(dev.GetPort()->ReadString(notice, 2000, '\n', 0));
    EXPECT_EQ(":" + notice, ":D1820100\r\n");

    // A measurement taken at the instrument.
    program.Control("measure");
    int first = 0, second = 0;
    // Asks up to 100 times, 10 ms apart. It must stop at the first 1, because reading the status
    // takes the notice and the next read would give 0 again.
    for (int i = 0; i < 100 && first == 0; ++i) {
        ASSERT_TRUE(dev.ReadMeasurementStatus(&first, &second));
        if (first == 0) ::usleep(10000);
    }
    EXPECT_EQ(first, 1);
}

}  // namespace
