// Line faults against the real server, for every instrument family: the
// family's simulator program plays the faults of the simulator base (silence,
// noise with flow-control characters, replies split at every byte, a wrong
// rate, a hang-up in the middle of a reply) and the instrument comes back
// where the line allows it. Throughout, a second client's message 6 must be
// answered while the server waits for the instrument, the server must keep running, and the answers and the
// device state must say what the instrument really does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// A request that keeps the server at the instrument for this long (a silent
// line's time-outs) must see a probe answered while it waits: message 6
// does not wait behind the instrument. Load only makes such a request
// longer, never the probes' chance to pass it shorter.
constexpr auto kLongExchange = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

struct Family {
    const char* name;
    const char* simulator;
    std::vector<std::string> simulatorArgs;
    const char* vendor;  // nullptr: the QMT family's own ini
    const char* device;
    // A request that asks the instrument itself (no cached answer), and the
    // status byte it answers while all is well.
    std::vector<std::string> request;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

// Asks message 6 as a second client, again and again, and keeps the slowest
// answer: a liveness check with a generous limit, not a benchmark.
class LivenessProbe {
public:
    explicit LivenessProbe(const XdgSandbox& sandbox) : mSandbox(sandbox), mThread([this] { Run(); }) {}
    ~LivenessProbe() { Stop(); }
    void Stop() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
    }
    int SlowestMs() const { return mSlowestMs; }
    int Failures() const { return mFailures; }
    int Count() const { return mCount; }
    // Whether a probe was asked and answered within [from, to].
    bool AnsweredWithin(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::any_of(mAnswered.begin(), mAnswered.end(),
                           [&](const auto& probe) { return probe.first >= from && probe.second <= to; });
    }
    std::string LastFailure() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastFailure;
    }

private:
    void Run() {
        while (!mStop) {
            const Clock::time_point start = Clock::now();
            std::string block;
            // Far beyond any wait of a loaded machine: past it the server
            // did not answer at all.
            const bool answered = AskServer(mSandbox, "PROBE", 6, block, 30000);
            const Clock::time_point end = Clock::now();
            const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
            ++mCount;
            if (answered) {
                std::lock_guard<std::mutex> lock(mMutex);
                mAnswered.emplace_back(start, end);
            }
            if (!answered || block.empty() || block[0] != 0) {
                ++mFailures;
                std::lock_guard<std::mutex> lock(mMutex);
                mLastFailure = answered ? "status " + std::to_string(block.empty() ? -1 : block[0])
                                        : std::string("no answer");
            }
            mSlowestMs = std::max(mSlowestMs.load(), ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const XdgSandbox& mSandbox;
    std::atomic<bool> mStop {false};
    std::atomic<int> mSlowestMs {0}, mFailures {0}, mCount {0};
    mutable std::mutex mMutex;
    std::string mLastFailure;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> mAnswered;
    std::thread mThread;
};

class FaultInjection : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        const Family& family = GetParam();
        sim = std::make_unique<testsupport::Simulator>(BinDir() + "/" + family.simulator, family.simulatorArgs);
        ASSERT_TRUE(sim->Ok());
        if (!family.vendor) {
            WriteInstrumentIni(sandbox, sim->DevicePath(), 9600);
        } else {
            std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
            std::ofstream(sandbox.UserIni()) << "[Settings]\nDevice=" << family.device << "\nVendor=" << family.vendor
                                             << "\nPort=0\nBaudrate=9600\n\n[SerialDevices]\nCOM1="
                                             << sim->DevicePath() << "\n";
        }
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
        // The idle handler's first device-state check refreshes the cached
        // connected flag that the request filter uses, and the next one comes
        // 30 s later: it must not meet a fault.
        ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000));
        // Registered with 47 for the whole test: keeps the device-state list
        // from running empty, so every push polls a QMT instrument.
        watcher = Listen("WATCHER", "47");
        ASSERT_TRUE(watcher);
        // Its first notice answers the registration.
        ASSERT_TRUE(WaitFor([&] { return watcher->Out() == "44 00\n"; }, 10000)) << watcher->Out();
        ASSERT_EQ(Request(), "00");
        probe = std::make_unique<LivenessProbe>(sandbox);
    }

    void TearDown() override {
        if (probe) {
            probe->Stop();
            EXPECT_EQ(probe->Failures(), 0) << "message 6 went unanswered: " << probe->LastFailure();
            EXPECT_GT(probe->Count(), 0);
            for (const auto& [from, to] : mLongRequests)
                EXPECT_TRUE(probe->AnsweredWithin(from, to))
                    << "message 6 waited behind the instrument: no probe was answered during a request of "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count() << " ms";
            std::printf("%d probes, the slowest %d ms; %zu long requests\n", probe->Count(), probe->SlowestMs(),
                        mLongRequests.size());
        }
        if (server) {
            EXPECT_TRUE(server->Running()) << "the server ended";
        }
        if (HasFailure()) {
            // The end of the process log says what the server saw.
            std::vector<std::string> lines = ReadLines(sandbox.ProcessLog());
            std::string tail;
            for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
            ADD_FAILURE() << "process log, last lines:\n" << tail;
        }
    }

    // A control line to the simulator: true once it has acted on it. A line
    // it does not know fails the test, so a fault that never happened cannot
    // pass as one that did no harm.
    bool Fault(const std::string& line) { return sim->Control(line); }

    // The status byte of the request.
    std::string Request() {
        std::vector<std::string> args = {"--timeout", "30000"};
        args.insert(args.end(), GetParam().request.begin(), GetParam().request.end());
        const Clock::time_point from = Clock::now();
        std::string status = Send(args, 40000).out.substr(0, 2);
        const Clock::time_point to = Clock::now();
        if (to - from >= kLongExchange && probe) mLongRequests.emplace_back(from, to);
        return status;
    }

    // The device state as an application registered with 47 hears it.
    std::string DeviceState() {
        RunResult r = testsupport::Run(BinDir() + "/vireon-listen",
                                       {"--as", "STATE" + std::to_string(++mListeners), "--register", "47", "--count",
                                        "1", "--timeout", "20000"},
                                       30000);
        return r.out;
    }

    bool IsQMT() const { return GetParam().vendor == nullptr; }

    // Pushes the device state to the device-state list (the watcher), as
    // message 49 does after its unattended dialog. The push polls a QMT
    // instrument first.
    void PushState(int times) {
        mNoticesDue = Lines(watcher->Out()).size() + static_cast<size_t>(times);
        for (int i = 0; i < times; ++i) Send({"--timeout", "30000", "49"}, 40000);
    }

    // The last notice the watcher got, once the pushes' notices are there
    // (each goes out before 49 is answered, but the watcher may print it a
    // little later; the idle check may add one of its own).
    std::string LastNotice() {
        std::vector<std::string> lines;
        EXPECT_TRUE(WaitFor([&] { return (lines = Lines(watcher->Out())).size() >= mNoticesDue; }, 10000))
            << "the pushes' notices did not come: " << watcher->Out();
        return lines.empty() ? "" : lines.back() + "\n";
    }

    // While a fault lasts: state 2, pushed and asked. The QMT family counts
    // its instrument lost after three failed polls in a row (a push polls
    // it), the others at the first failed probe.
    void ExpectLost(int pushes) {
        PushState(pushes);
        EXPECT_EQ(LastNotice(), "44 02\n");
        EXPECT_EQ(DeviceState(), "44 02\n");
    }
    void ExpectLost() { ExpectLost(IsQMT() ? 3 : 1); }

    // After a fault has ended: the state check finds the instrument again (a
    // QMT instrument at the first good poll), and requests work again. The
    // request filter goes by the connected flag that the idle handler's
    // device-state check refreshes every 30 s: when a check met the fault,
    // requests are refused until the next one, which a loaded machine may
    // make late.
    void ExpectBack() {
        PushState(1);
        EXPECT_EQ(LastNotice(), "44 00\n");
        EXPECT_EQ(DeviceState(), "44 00\n");
        std::string status;
        EXPECT_TRUE(WaitFor([&] { return (status = Request()) == "00"; }, 90000)) << status;
    }

    XdgSandbox sandbox;
    std::unique_ptr<testsupport::Simulator> sim;
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> watcher;
    std::unique_ptr<LivenessProbe> probe;
    int mListeners = 0;
    size_t mNoticesDue = 0;  // the watcher's notices once the last pushes are heard
    // Requests that kept the server at the instrument for long.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> mLongRequests;
};

// Silent: requests fail and the state goes to 2. When it speaks again, the
// state check finds it (for the QMT family at the first good poll) and
// requests work again.
TEST_P(FaultInjection, SilenceAndBack) {
    ASSERT_TRUE(Fault("fault silent on"));
    EXPECT_EQ(Request(), "01");
    if (IsQMT()) {
        // Two failed polls in a row are not yet a loss; the third is.
        PushState(2);
        EXPECT_EQ(LastNotice(), "44 00\n");
        EXPECT_EQ(DeviceState(), "44 00\n");
        ExpectLost(1);
    } else {
        ExpectLost();
    }
    ASSERT_TRUE(Fault("fault silent off"));
    ExpectBack();
}

// Noise on an idle line, flow-control characters included, is dropped, and
// replies that come one byte at a time are still whole.
TEST_P(FaultInjection, NoiseAndRepliesSplitAtEveryByte) {
    ASSERT_TRUE(Fault("fault garbage"));
    EXPECT_EQ(Request(), "00");
    EXPECT_EQ(Request(), "00");
    ASSERT_TRUE(Fault("fault split 1 1"));
    EXPECT_EQ(Request(), "00");
    EXPECT_EQ(DeviceState(), "44 00\n");
}

// A DC3 from the instrument with no DC1 behind it is line noise like any
// other byte: it must not hold the server's output.
TEST_P(FaultInjection, LoneDC3) {
    ASSERT_TRUE(Fault("fault garbage 13"));
    EXPECT_EQ(Request(), "00");
    EXPECT_EQ(Request(), "00");
}

// Answers at another rate arrive as noise: requests fail, the state goes to
// 2; at the right rate again the instrument is back.
TEST_P(FaultInjection, WrongRateAndBack) {
    ASSERT_TRUE(Fault("fault baud 19200"));
    EXPECT_EQ(Request(), "01");
    ExpectLost();
    ASSERT_TRUE(Fault("fault baud off"));
    ExpectBack();
}

// A hang-up in the middle of a reply: the request fails, so does every later
// one, and the state goes to 2. The device file is gone for good, so nothing
// comes back without a new search.
TEST_P(FaultInjection, HangUpInTheMiddleOfAReply) {
    ASSERT_TRUE(Fault("fault hangup-mid"));
    EXPECT_EQ(Request(), "01");
    EXPECT_EQ(Request(), "01");
    ExpectLost();
}

const Family kFamilies[] = {
    {"QMT", "vireon-qmtsim", {}, nullptr, nullptr, {"28"}},
    {"KV40", "vireon-kv40sim", {"--level", "0.5"}, "Talvex Brenlow", "KV 40", {"28"}},
    {"Orvana", "vireon-orvanasim", {"--model", "T42"}, "Talvex Brenlow", "T42, T81, T83, QS21, QS23, T72", {"8"}},
    {"T75", "vireon-t75sim", {}, "Talvex Brenlow", "T71, T75", {"28"}},
    {"Datacolor", "vireon-datacolorsim", {}, "Datacolor", "SpectraFlash", {"8"}},
};

std::string FamilyName(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Families, FaultInjection, ::testing::ValuesIn(kFamilies), FamilyName);

// The families that ask the instrument for the measuring condition (26).
class AskingFamily : public FaultInjection {};

// What a silent instrument did not say is no answer: status 1, not a default
// under status 0.
TEST_P(AskingFamily, SilentInstrumentGivesNoValues) {
    ASSERT_TRUE(Fault("fault silent on"));
    EXPECT_EQ(Send({"--timeout", "30000", "26"}, 40000).out, "01\n");
    // The Datacolor family's name is the one read at the connection.
    if (std::string(GetParam().name) == "Orvana") {
        EXPECT_EQ(Send({"--timeout", "30000", "14"}, 40000).out, "01\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Families, AskingFamily, ::testing::Values(kFamilies[2], kFamilies[4]), FamilyName);

}  // namespace
