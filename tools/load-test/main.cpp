// vireon-load-test: the server under load. Starts the QMT simulator and the
// server connected to it in private XDG folders, then lets many client
// processes send requests at once (messages 6, 13, 14 and 15 in turn) while
// an extra client registered with 45 and 47 receives notices and the
// simulated instrument takes a measurement every 200 ms. Every answer is
// checked. Prints requests per second, latencies, errors and the server's
// resident memory before and after; then takes one more measurement and
// prints how the notice 43 about it reached every listener; and the bytes the
// instrument line carried, with their line time at 9600 baud.
//
//   vireon-load-test [--clients N] [--requests N] [--mix 6,13,14,15] [--paced]
//                    [--listeners N]
//   vireon-load-test --idle-cpu SECONDS [--paced]
//   vireon-load-test --startup RUNS
//   vireon-load-test --queued N [--clients N] [--requests N]
//   vireon-load-test --flood N [--seconds S] [--block BYTES]
//
// --mix: the messages each client sends in turn. --paced: the simulator sends
// at the line's rate, as a real instrument does. --listeners: clients
// registered with 45 and 47 (default 1). --idle-cpu: no clients; the CPU time
// the server takes while connected and idle, over SECONDS. --startup: the
// time from starting the server (-S, no instrument) to its first answer to
// message 6, RUNS times. --queued: each of the clients (default 250) keeps N
// spectrum requests (message 15) waiting for the instrument, sent in one
// write and topped up as each is answered, while one more client asks for
// messages 14 and 6 in turn (--requests of them, default 1000) and times each
// round trip: what a cheap request costs while the queue is full. --flood: N
// connections write message 6 as fast as the server reads, never reading
// their answers, for S seconds (default 20), while one more client asks for
// message 6 every 50 ms and times each round trip: what a client waits while
// others flood the server. --block: each flooding request carries a block of
// that many bytes (default 0; 262144 floods 256-KiB frames).
//
// Exit status: 0 without errors, 1 with errors, 2 for bad arguments.
//
// The server and the simulator come from the folder of this program. Every
// client is a forked process with its own post office, forked before any Qt
// object exists in this process; children die with this process.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchIo.h"
#include "Numbers.h"
#include "Paths.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"

namespace {

const char* const kServer = "QMTSER";
const char* const kUsage =
    "usage: vireon-load-test [--clients N] [--requests N] [--mix 6,13,14,15] [--paced] [--listeners N]\n"
    "       vireon-load-test --idle-cpu SECONDS [--paced]\n"
    "       vireon-load-test --startup RUNS\n"
    "       vireon-load-test --queued N [--clients N] [--requests N]\n"
    "       vireon-load-test --flood N [--seconds S] [--block BYTES]\n";
std::vector<long> gMix = {6, 13, 14, 15};
constexpr int kRequestTimeoutMs = 10000;
constexpr int kMeasureEveryMs = 200;

// Set by SIGINT or SIGTERM: the children are gone, the run ends early and
// cleans up.
volatile sig_atomic_t gInterrupted = 0;

int64_t NowMs() { return static_cast<int64_t>(NowNs() / 1000000); }

// Waits up to timeoutMs for fd to become readable.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p {fd, POLLIN, 0};
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int left = static_cast<int>(std::max<int64_t>(0, end - NowMs()));
        int r = ::poll(&p, 1, left);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR || gInterrupted) return false;
    }
}

// ---- children ---------------------------------------------------------------

// Every child of this process; killed when it ends early (signal) or leaves.
pid_t gChildren[256];
int gChildCount = 0;
pid_t gParent = 0;

void KillChildren() {
    for (int i = 0; i < gChildCount; ++i)
        if (gChildren[i] > 0) ::kill(gChildren[i], SIGKILL);
}

void OnSignal(int signal) {
    gInterrupted = signal;
    KillChildren();
}

// In a forked child that runs on without exec: closes every inherited
// descriptor but the standard ones and those in keep, so that a pipe's end
// closed by the parent is really closed.
void CloseInherited(std::initializer_list<int> keep) {
    for (int fd = 3; fd < 1024; ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
}

// Forks; in the child the parent's signal handling is undone and the child
// dies with the parent.
pid_t Fork() {
    pid_t pid = ::fork();
    if (pid == 0) {
        gChildCount = 0;
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != gParent) ::_exit(1);
    } else if (pid > 0 && gChildCount < static_cast<int>(std::size(gChildren))) {
        gChildren[gChildCount++] = pid;
    }
    return pid;
}

// Waits up to timeoutMs for the child to end; its wait status, or -1.
int WaitChild(pid_t pid, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            for (int i = 0; i < gChildCount; ++i)
                if (gChildren[i] == pid) gChildren[i] = 0;
            return status;
        }
        if (r < 0 || NowMs() > end) return -1;
        ::usleep(10000);
    }
}

// True while the child has not been waited for (its id is still ours).
bool Owned(pid_t pid) {
    return pid > 0 && std::find(gChildren, gChildren + gChildCount, pid) != gChildren + gChildCount;
}

bool Running(pid_t pid) { return Owned(pid) && WaitChild(pid, 0) == -1; }

// Ends a child: the signal first, SIGKILL when it has not ended in time.
void StopChild(pid_t pid, int signal) {
    if (!Owned(pid)) return;
    ::kill(pid, signal);
    if (WaitChild(pid, 5000) == -1) {
        ::kill(pid, SIGKILL);
        WaitChild(pid, 5000);
    }
}

[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::fprintf(stderr, "vireon-load-test: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    ::_exit(127);
}

// A post office client process: the application object and a post office
// under name, connected to the server.
struct ClientProcess {
    explicit ClientProcess(const std::string& name, bool connect = true) : app(argc, argv) {
        if (!po.CreatePostOffice(name) || (connect && !po.Connect(kServer))) ::_exit(3);
    }
    ~ClientProcess() { po.ClosePostOffice(); }

    int argc = 1;
    char programName[17] = "vireon-load-test";
    char* argv[2] = {programName, nullptr};
    QCoreApplication app;
    PostOffice& po = PostOffice::Instance();
};

// Asks the server for message 5 until it answers 00 (the event loop runs).
[[noreturn]] void RunProbe(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    int argc = 1;
    char programName[] = "vireon-load-test";
    char* argv[] = {programName, nullptr};
    QCoreApplication app(argc, argv);
    PostOffice& po = PostOffice::Instance();
    if (!po.CreatePostOffice("LOADPROBE")) ::_exit(3);
    while (NowMs() < end) {
        MyMemoryBlock answer;
        if (po.SendRequest(kServer, 5, MyMemoryBlock(), answer, 500) == PostOffice::RequestResult::Answered &&
            answer.Size() == 1 && answer.Data()[0] == 0) {
            po.ClosePostOffice();
            ::_exit(0);
        }
        ::usleep(100000);
    }
    po.ClosePostOffice();
    ::_exit(1);
}

// What the notice client counted.
struct NoticeCounts {
    uint32_t measurements = 0;  // 43
    uint32_t states = 0;        // 44
    uint32_t others = 0;
    uint64_t lastMeasurementNs = 0;  // when the last 43 came
};

// Registers with 45 and 47, writes one byte to out, then counts notices until
// control closes, and writes the counts to out.
[[noreturn]] void RunNoticeClient(int index, int control, int out) {
    ClientProcess client("LOADNOTICE" + std::to_string(index));
    NoticeCounts counts;
    client.po.ChangeReceiveFunction([&](TALVEXEvent& event) {
        switch (event.GetNumber()) {
        case 43:
            ++counts.measurements;
            counts.lastMeasurementNs = NowNs();
            break;
        case 44: ++counts.states; break;
        default: ++counts.others; break;
        }
    });
    for (long n : {45L, 47L}) {
        MyMemoryBlock answer;
        if (client.po.SendRequest(kServer, n, MyMemoryBlock(), answer, kRequestTimeoutMs) !=
            PostOffice::RequestResult::Answered)
            ::_exit(4);
    }
    char c = 1;
    WriteAll(out, &c, 1);
    QSocketNotifier notifier(control, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    WriteAll(out, &counts, sizeof counts);
    ::_exit(0);
}

// What one load client reports: this header, then one Sample per request.
struct ClientReport {
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint32_t requests = 0;
    uint32_t noAnswer = 0;
    uint32_t badAnswer = 0;
};
struct Sample {
    uint64_t ns;  // latency
    uint32_t number;
};

bool AnswerIsGood(long number, const MyMemoryBlock& answer) {
    const size_t size = answer.Size();
    if (size == 0 || answer.Data()[0] != 0) return false;
    switch (number) {
    case 6: return size == 3;
    case 13: return size == 5;
    case 14: {
        if (size < 5) return false;
        uint32_t count = 0;
        std::memcpy(&count, answer.Data() + 1, 4);  // little-endian, as the host
        return size == 5 + size_t{count};
    }
    case 15: return size == 146;
    }
    return false;
}

const char* ResultName(PostOffice::RequestResult r) {
    switch (r) {
    case PostOffice::RequestResult::Answered: return "answered";
    case PostOffice::RequestResult::Timeout: return "no answer in time";
    case PostOffice::RequestResult::NoServer: return "no server";
    case PostOffice::RequestResult::Disconnected: return "disconnected";
    case PostOffice::RequestResult::Refused: return "refused";
    }
    return "?";
}

// Writes one byte to ready, waits for one byte on go, sends the requests and
// writes the report to out.
[[noreturn]] void RunLoadClient(int index, int requests, int ready, int go, int out) {
    const std::string name = "LOAD" + std::to_string(index);
    ClientProcess client(name);
    MyMemoryBlock spectrumRequest;
    spectrumRequest << 9 << 0;
    const MyMemoryBlock empty;

    ClientReport report;
    report.requests = static_cast<uint32_t>(requests);
    std::vector<Sample> samples(static_cast<size_t>(requests));
    bool told = false;
    char c = 1;
    WriteAll(ready, &c, 1);
    if (!ReadAll(go, &c, 1)) ::_exit(5);
    report.startNs = NowNs();
    for (int i = 0; i < requests; ++i) {
        const long number = gMix[static_cast<size_t>(i + index) % gMix.size()];
        MyMemoryBlock answer;
        uint64_t t0 = NowNs();
        PostOffice::RequestResult r =
            client.po.SendRequest(kServer, number, number == 15 ? spectrumRequest : empty, answer, kRequestTimeoutMs);
        samples[static_cast<size_t>(i)] = {NowNs() - t0, static_cast<uint32_t>(number)};
        bool good = r == PostOffice::RequestResult::Answered && AnswerIsGood(number, answer);
        if (!good) {
            ++(r == PostOffice::RequestResult::Answered ? report.badAnswer : report.noAnswer);
            if (!told) {  // the first error of each client
                std::fprintf(stderr, "vireon-load-test: %s, message %ld: %s%s%s\n", name.c_str(), number,
                             ResultName(r), answer.Size() ? ", answer " : "", answer.ToHex().substr(0, 60).c_str());
                told = true;
            }
        }
    }
    report.endNs = NowNs();
    WriteAll(out, &report, sizeof report);
    WriteAll(out, samples.data(), samples.size() * sizeof(Sample));
    ::_exit(0);
}

// ---- the run ----------------------------------------------------------------

std::string ProgramDir() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return Numbers::LeadingInteger(line.substr(6));
    return -1;
}

std::string Tail(const std::string& path, size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string text;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text += all[i] + "\n";
    return text;
}

struct Percentiles {
    size_t count = 0;
    double p50 = 0, p99 = 0;  // milliseconds
};

Percentiles Compute(std::vector<uint64_t> ns) {
    Percentiles p;
    p.count = ns.size();
    if (ns.empty()) return p;
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) {
        size_t rank = static_cast<size_t>(q * static_cast<double>(ns.size()) + 0.999999);
        return ns[std::clamp<size_t>(rank, 1, ns.size()) - 1] / 1e6;
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    return p;
}

// The latencies of the samples of one message that had a good answer; the
// others are counted in failed.
std::vector<uint64_t> GoodLatencies(const std::vector<Sample>& samples, uint32_t number, uint64_t& failed) {
    std::vector<uint64_t> ns;
    for (const Sample& s : samples) {
        if (s.number != number) continue;
        if (s.ns == 0)
            ++failed;
        else
            ns.push_back(s.ns);
    }
    return ns;
}

// A row of a latency table: count, p50, p99 and max in milliseconds.
void PrintLatencyRow(const std::string& label, const std::vector<uint64_t>& ns) {
    const Percentiles p = Compute(ns);
    const double max = ns.empty() ? 0 : *std::max_element(ns.begin(), ns.end()) / 1e6;
    std::printf("  %-12s%8zu %9.3f %9.3f %9.3f\n", label.c_str(), p.count, p.p50, p.p99, max);
}

bool ParseCount(const char* text, int lo, int hi, int& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !*text || *end || v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

struct Options {
    int clients = 32, requests = 1000, listeners = 1;
    bool paced = false;
    int idleCpuSeconds = 0;  // the idle mode when > 0
    int startupRuns = 0;     // the start-up mode when > 0
    int queued = 0;          // the queued mode when > 0
    int flood = 0;           // the flood mode when > 0: its connections
    int seconds = 20;        // how long the flood lasts
    int block = 0;           // the bytes of each flooding request's block
    bool clientsGiven = false;
};

class Run {
public:
    explicit Run(const Options& o) : mOptions(o), mClients(o.clients), mRequests(o.requests) {}
    ~Run();
    int Execute();
    int ExecuteIdle();
    int ExecuteStartup();
    int ExecuteQueued();
    int ExecuteFlood();

private:
    bool Setup();
    bool StartSimulator();
    bool StartServer();
    bool StartNoticeClient();
    bool RunClients();
    void CollectNotices();
    void Report();
    // The bytes the simulator received and sent so far.
    bool Traffic(uint64_t& received, uint64_t& sent);

    Options mOptions;
    int mClients, mRequests;
    std::string mRoot, mBin;
    pid_t mSimulator = -1, mServer = -1;
    std::vector<pid_t> mNotice;
    int mSimIn = -1, mSimOut = -1;
    int mNoticeControl = -1;
    std::vector<int> mNoticeOut;
    std::vector<NoticeCounts> mListenerCounts;
    uint64_t mFanOutMeasureNs = 0;
    uint64_t mTrafficBefore[2] = {0, 0}, mTrafficAfter[2] = {0, 0};
    bool mTrafficKnown = false;
    std::vector<ClientReport> mReports;
    std::vector<std::vector<Sample>> mSamples;
    int mMissingReports = 0;
    uint32_t mMeasuresSent = 0;
    long mRssBefore = -1, mRssAfter = -1, mRssPeak = -1;
    double mElapsedS = 0;
};

Run::~Run() {
    for (int fd : {mNoticeControl, mSimIn, mSimOut})
        if (fd >= 0) ::close(fd);
    for (int fd : mNoticeOut) ::close(fd);
    for (pid_t pid : mNotice) StopChild(pid, SIGKILL);
    StopChild(mServer, SIGTERM);
    StopChild(mSimulator, SIGTERM);
    KillChildren();
    if (!mRoot.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(mRoot, ec);
    }
}

bool Run::Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vireon-load-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "vireon-load-test: cannot create a temporary folder\n");
        return false;
    }
    mRoot = tmpl;
    for (const char* sub : {"run", "config/vireon", "state"}) std::filesystem::create_directories(mRoot + "/" + sub);
    ::chmod(mRoot.c_str(), 0700);
    ::chmod((mRoot + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (mRoot + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (mRoot + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (mRoot + "/state").c_str(), 1);
    ::setenv("VIREON_UNATTENDED", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mBin = ProgramDir();
    return true;
}

bool Run::StartSimulator() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    mSimulator = Fork();
    if (mSimulator == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        Exec(mBin + "/vireon-qmtsim", mOptions.paced ? std::vector<std::string>{"--paced"} : std::vector<std::string>{});
    }
    ::close(in[0]);
    ::close(out[1]);
    mSimIn = in[1];
    mSimOut = out[0];
    // The first line is the device path.
    std::string path;
    for (;;) {
        char c;
        if (!WaitReadable(mSimOut, 10000) || ::read(mSimOut, &c, 1) != 1) {
            std::fprintf(stderr, "vireon-load-test: the simulator named no device\n");
            return false;
        }
        if (c == '\n') break;
        path += c;
    }
    std::ofstream ini(mRoot + "/config/vireon/QMTSER.ini");
    ini << "[Settings]\nPort=0\nBaudrate=9600\n\n[SerialDevices]\nCOM1=" << path << "\n";
    return static_cast<bool>(ini.flush());
}

bool Run::StartServer() {
    const std::string output = mRoot + "/qmtser.out";
    mServer = Fork();
    if (mServer == 0) {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        Exec(mBin + "/qmtser", {"-S"});
    }
    pid_t probe = Fork();
    if (probe == 0) {
        CloseInherited({});
        RunProbe(30000);
    }
    int status = WaitChild(probe, 35000);
    if (status == -1) {
        ::kill(probe, SIGKILL);
        WaitChild(probe, 5000);
    }
    if (gInterrupted) return false;
    if (status != 0 || !Running(mServer)) {
        std::fprintf(stderr, "vireon-load-test: the server did not become ready\n%s%s",
                     Tail(mRoot + "/state/vireon/QMTSER.log", 20).c_str(), Tail(output, 20).c_str());
        return false;
    }
    return true;
}

bool Run::StartNoticeClient() {
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < mOptions.listeners; ++i) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        pid_t pid = Fork();
        if (pid == 0) {
            CloseInherited({control[0], out[1]});
            RunNoticeClient(i, control[0], out[1]);
        }
        ::close(out[1]);
        mNotice.push_back(pid);
        mNoticeOut.push_back(out[0]);
    }
    ::close(control[0]);
    mNoticeControl = control[1];
    for (int fd : mNoticeOut) {
        char c;
        if (!WaitReadable(fd, 2 * kRequestTimeoutMs + 5000) || !ReadAll(fd, &c, 1)) {
            std::fprintf(stderr, "vireon-load-test: a notice client did not register\n");
            return false;
        }
    }
    return true;
}

bool Run::Traffic(uint64_t& received, uint64_t& sent) {
    if (!WriteAll(mSimIn, "traffic\n", 8)) return false;
    // "traffic RECEIVED SENT", after the acknowledgements ("ok measure")
    // of the control lines before it.
    std::string line;
    for (;;) {
        char c;
        if (!WaitReadable(mSimOut, 2000) || ::read(mSimOut, &c, 1) != 1) return false;
        if (c != '\n') {
            line += c;
        } else if (line.rfind("ok ", 0) == 0) {
            line.clear();
        } else {
            break;
        }
    }
    const size_t a = line.find(' '), b = line.find(' ', a == std::string::npos ? a : a + 1);
    if (line.compare(0, a, "traffic") != 0 || b == std::string::npos) return false;
    auto r = Numbers::Parse<uint64_t>(std::string_view(line).substr(a + 1, b - a - 1));
    auto t = Numbers::Parse<uint64_t>(std::string_view(line).substr(b + 1));
    if (!r || !t) return false;
    received = *r;
    sent = *t;
    return true;
}

// Starts the clients together and collects their reports, telling the
// simulator to measure every 200 ms meanwhile.
bool Run::RunClients() {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return false;
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < mClients && !gInterrupted; ++i) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        pid_t pid = Fork();
        if (pid == 0) {
            CloseInherited({ready[1], go[0], out[1]});
            RunLoadClient(i, mRequests, ready[1], go[0], out[1]);
        }
        ::close(out[1]);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        pids.push_back(pid);
        outs.push_back(out[0]);
    }
    ::close(ready[1]);
    ::close(go[0]);
    bool ok = static_cast<int>(pids.size()) == mClients;
    for (int i = 0; i < mClients && ok; ++i) {
        char c;
        ok = WaitReadable(ready[0], 20000) && ReadAll(ready[0], &c, 1);
    }
    ::close(ready[0]);
    if (!ok) std::fprintf(stderr, "vireon-load-test: not every client started\n");

    mRssBefore = mRssPeak = RssKb(mServer);
    mTrafficKnown = Traffic(mTrafficBefore[0], mTrafficBefore[1]);
    const uint64_t start = NowNs();
    if (ok) {
        std::vector<char> starts(static_cast<size_t>(mClients), 1);
        WriteAll(go[1], starts.data(), starts.size());
    }
    ::close(go[1]);

    // Each report is read as it comes; a time limit ends a run that hangs.
    const size_t reportSize = sizeof(ClientReport) + static_cast<size_t>(mRequests) * sizeof(Sample);
    std::vector<std::vector<uint8_t>> buffers(outs.size());
    std::vector<bool> open(outs.size(), ok);
    size_t openCount = ok ? outs.size() : 0;
    const int64_t deadline = NowMs() + 60000 + int64_t{mClients} * mRequests / 2;
    int64_t nextMeasure = NowMs() + kMeasureEveryMs;
    while (openCount > 0 && NowMs() < deadline && !gInterrupted) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < outs.size(); ++i)
            if (open[i]) {
                fds.push_back({outs[i], POLLIN, 0});
                which.push_back(i);
            }
        int wait = static_cast<int>(std::max<int64_t>(0, nextMeasure - NowMs()));
        if (::poll(fds.data(), fds.size(), wait) > 0) {
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                size_t i = which[k];
                uint8_t chunk[65536];
                ssize_t n = ::read(outs[i], chunk, sizeof chunk);
                if (n > 0) {
                    buffers[i].insert(buffers[i].end(), chunk, chunk + n);
                } else if (n == 0 || errno != EAGAIN) {
                    open[i] = false;
                    --openCount;
                }
            }
        }
        if (NowMs() >= nextMeasure) {
            if (WriteAll(mSimIn, "measure\n", 8)) ++mMeasuresSent;
            mRssPeak = std::max(mRssPeak, RssKb(mServer));
            nextMeasure += kMeasureEveryMs;
        }
    }
    mRssAfter = RssKb(mServer);
    mRssPeak = std::max(mRssPeak, mRssAfter);
    mTrafficKnown = mTrafficKnown && Traffic(mTrafficAfter[0], mTrafficAfter[1]);
    if (openCount > 0 && !gInterrupted) std::fprintf(stderr, "vireon-load-test: time limit reached\n");

    uint64_t first = UINT64_MAX, last = 0;
    for (size_t i = 0; i < outs.size(); ++i) {
        ::close(outs[i]);
        if (WaitChild(pids[i], openCount > 0 ? 0 : 5000) == -1) {
            ::kill(pids[i], SIGKILL);
            WaitChild(pids[i], 5000);
        }
        if (buffers[i].size() != reportSize) {
            ++mMissingReports;
            continue;
        }
        ClientReport report;
        std::memcpy(&report, buffers[i].data(), sizeof report);
        std::vector<Sample> samples(static_cast<size_t>(mRequests));
        std::memcpy(samples.data(), buffers[i].data() + sizeof report, samples.size() * sizeof(Sample));
        first = std::min(first, report.startNs);
        last = std::max(last, report.endNs);
        mReports.push_back(report);
        mSamples.push_back(std::move(samples));
    }
    mElapsedS = (last > first ? last - first : NowNs() - start) / 1e9;
    return ok;
}

// Lets the last measurement of the load arrive, takes one more and lets its
// notice reach every listener, then collects the notice counts.
void Run::CollectNotices() {
    ::usleep(1500000);
    mFanOutMeasureNs = NowNs();
    if (WriteAll(mSimIn, "measure\n", 8)) ++mMeasuresSent;
    ::usleep(2500000);
    ::close(mNoticeControl);
    mNoticeControl = -1;
    for (size_t i = 0; i < mNoticeOut.size(); ++i) {
        NoticeCounts counts;
        if (WaitReadable(mNoticeOut[i], 5000) && ReadAll(mNoticeOut[i], &counts, sizeof counts))
            mListenerCounts.push_back(counts);
        WaitChild(mNotice[i], 5000);
    }
}

void Run::Report() {
    std::vector<uint64_t> all, local, spectrum;
    uint64_t noAnswer = 0, badAnswer = 0;
    for (size_t c = 0; c < mReports.size(); ++c) {
        noAnswer += mReports[c].noAnswer;
        badAnswer += mReports[c].badAnswer;
        for (const Sample& s : mSamples[c]) {
            all.push_back(s.ns);
            (s.number == 15 ? spectrum : local).push_back(s.ns);
        }
    }
    const uint64_t missing = static_cast<uint64_t>(mMissingReports) * static_cast<uint64_t>(mRequests);
    std::string mix;
    for (long n : gMix) mix += (mix.empty() ? "" : ", ") + std::to_string(n);
    std::printf("clients %d x %d requests (messages %s in turn), a measurement every %d ms%s\n", mClients, mRequests,
                mix.c_str(), kMeasureEveryMs, mOptions.paced ? ", the simulator paced at the line rate" : "");
    std::printf("requests      %zu in %.2f s: %.0f requests/s\n", all.size(), mElapsedS,
                mElapsedS > 0 ? static_cast<double>(all.size()) / mElapsedS : 0.0);
    std::printf("latency ms    %8s %9s %9s\n", "count", "p50", "p99");
    auto line = [](const char* what, const Percentiles& p) {
        std::printf("  %-12s%8zu %9.3f %9.3f\n", what, p.count, p.p50, p.p99);
    };
    line("all", Compute(all));
    line("all but 15", Compute(local));
    line("15", Compute(spectrum));
    std::printf("errors        %llu (no answer %llu, wrong answer %llu, requests of clients without report %llu)\n",
                static_cast<unsigned long long>(noAnswer + badAnswer + missing),
                static_cast<unsigned long long>(noAnswer), static_cast<unsigned long long>(badAnswer),
                static_cast<unsigned long long>(missing));
    if (!mListenerCounts.empty()) {
        const NoticeCounts& n = mListenerCounts.front();
        std::printf("notices       43: %u (%u measurements taken at the instrument), 44: %u, other: %u\n",
                    n.measurements, mMeasuresSent, n.states, n.others);
        // The last measurement: when its notice reached the first and the
        // last listener, counted from the measurement at the instrument.
        uint64_t first = UINT64_MAX, last = 0;
        size_t reached = 0;
        for (const NoticeCounts& c : mListenerCounts) {
            if (c.lastMeasurementNs <= mFanOutMeasureNs) continue;
            ++reached;
            first = std::min(first, c.lastMeasurementNs);
            last = std::max(last, c.lastMeasurementNs);
        }
        if (reached > 0)
            std::printf("fan-out       notice 43 reached %zu of %zu listeners: first %.1f ms, last %.1f ms after the "
                        "measurement, spread %.3f ms\n",
                        reached, mListenerCounts.size(), (first - mFanOutMeasureNs) / 1e6,
                        (last - mFanOutMeasureNs) / 1e6, (last - first) / 1e6);
        else
            std::printf("fan-out       notice 43 of the last measurement reached no listener\n");
    } else {
        std::printf("notices       not counted (the notice clients did not report)\n");
    }
    if (mTrafficKnown) {
        const uint64_t in = mTrafficAfter[0] - mTrafficBefore[0], out = mTrafficAfter[1] - mTrafficBefore[1];
        size_t spectra = 0;
        for (const auto& samples : mSamples)
            for (const Sample& s : samples) spectra += s.number == 15;
        std::printf("line          %llu bytes to the instrument, %llu from it: %.1f s of line time at 9600 baud",
                    static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
                    static_cast<double>(in + out) * 10 / 9600);
        if (spectra) std::printf(", %.2f ms per spectrum request", static_cast<double>(in + out) * 10 / 9600 * 1000 / spectra);
        std::printf("%s\n", mOptions.paced ? " (paced)" : " (not paced)");
    }
    std::printf("server RSS    before %ld kB, after %ld kB (%+ld kB), peak %ld kB\n", mRssBefore, mRssAfter,
                mRssAfter - mRssBefore, mRssPeak);
    std::fflush(stdout);
}

int Run::Execute() {
    if (!Setup() || !StartSimulator() || !StartServer() || !StartNoticeClient())
        return gInterrupted ? 128 + gInterrupted : 1;
    bool started = RunClients();
    if (gInterrupted) return 128 + gInterrupted;
    CollectNotices();
    Report();
    uint64_t errors = static_cast<uint64_t>(mMissingReports);
    for (const ClientReport& r : mReports) errors += r.noAnswer + r.badAnswer;
    return started && errors == 0 && mListenerCounts.size() == mNotice.size() && Running(mServer) ? 0 : 1;
}

// CPU time the process took so far, in nanoseconds (-1 when unknown).
int64_t CpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (in >> ns) return ns;
    return -1;
}

int Run::ExecuteIdle() {
    if (!Setup() || !StartSimulator() || !StartServer()) return gInterrupted ? 128 + gInterrupted : 1;
    // The server answers once its start-up connection is made; let it settle.
    ::usleep(2000000);
    uint64_t rx0 = 0, tx0 = 0, rx1 = 0, tx1 = 0;
    bool traffic = Traffic(rx0, tx0);
    const int64_t cpu0 = CpuNs(mServer);
    const uint64_t t0 = NowNs();
    for (int i = 0; i < mOptions.idleCpuSeconds * 10 && !gInterrupted; ++i) ::usleep(100000);
    const int64_t cpu1 = CpuNs(mServer);
    const uint64_t t1 = NowNs();
    traffic = traffic && Traffic(rx1, tx1);
    if (cpu0 < 0 || cpu1 < 0 || !Running(mServer)) {
        std::fprintf(stderr, "vireon-load-test: the server's CPU time is not readable\n");
        return 1;
    }
    std::printf("idle          %.3f %% of a core over %.1f s, connected to the simulator%s\n",
                static_cast<double>(cpu1 - cpu0) * 100 / static_cast<double>(t1 - t0), (t1 - t0) / 1e9,
                mOptions.paced ? " (paced)" : "");
    if (traffic)
        std::printf("idle line     %.0f bytes a second to and from the instrument\n",
                    static_cast<double>(rx1 - rx0 + tx1 - tx0) * 1e9 / static_cast<double>(t1 - t0));
    std::printf("server RSS    %ld kB\n", RssKb(mServer));
    return 0;
}

// Asks for message 6 as fast as it can once go says so, and writes the time
// of the first answer to out.
[[noreturn]] void RunStartupProbe(int go, int out) {
    ClientProcess client("LOADSTARTUP", false);  // the server is not there yet
    PostOffice& po = client.po;
    char c;
    if (!ReadAll(go, &c, 1)) ::_exit(4);
    const uint64_t end = NowNs() + 20000000000ull;
    while (NowNs() < end) {
        MyMemoryBlock answer;
        if (po.SendRequest(kServer, 6, MyMemoryBlock(), answer, 1000) == PostOffice::RequestResult::Answered) {
            uint64_t at = NowNs();
            WriteAll(out, &at, sizeof at);
            po.ClosePostOffice();
            ::_exit(0);
        }
        ::usleep(500);
    }
    ::_exit(1);
}

int Run::ExecuteStartup() {
    if (!Setup()) return 1;
    std::vector<double> ms;
    for (int run = 0; run < mOptions.startupRuns && !gInterrupted; ++run) {
        int go[2], out[2];
        if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
        pid_t probe = Fork();
        if (probe == 0) {
            CloseInherited({go[0], out[1]});
            RunStartupProbe(go[0], out[1]);
        }
        ::close(go[0]);
        ::close(out[1]);
        ::usleep(200000);  // the probe's post office is open
        const uint64_t start = NowNs();
        mServer = Fork();
        if (mServer == 0) {
            int fd = ::open("/dev/null", O_WRONLY);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            Exec(mBin + "/qmtser", {"-S"});
        }
        WriteAll(go[1], "g", 1);
        uint64_t at = 0;
        bool ok = WaitReadable(out[0], 25000) && ReadAll(out[0], &at, sizeof at);
        ::close(go[1]);
        ::close(out[0]);
        WaitChild(probe, 5000);
        StopChild(mServer, SIGTERM);
        if (!ok) {
            std::fprintf(stderr, "vireon-load-test: the server did not answer message 6\n");
            return 1;
        }
        ms.push_back((at - start) / 1e6);
    }
    if (ms.empty()) return 1;
    std::sort(ms.begin(), ms.end());
    std::printf("start-up      first answer to message 6 (-S, no instrument): median %.1f ms, max %.1f ms of %zu\n",
                ms[ms.size() / 2], ms.back(), ms.size());
    return 0;
}

// Waits for one byte on go, then asks for 14 and 6 in turn, one at a time,
// and writes one Sample per request to out (latency 0: no good answer).
[[noreturn]] void RunCheapProbe(int requests, int go, int out) {
    ClientProcess client("LOADCHEAP");
    char c;
    if (!ReadAll(go, &c, 1)) ::_exit(4);
    std::vector<Sample> samples(static_cast<size_t>(requests));
    for (int i = 0; i < requests; ++i) {
        const long number = i % 2 == 0 ? 14 : 6;
        MyMemoryBlock answer;
        const uint64_t t0 = NowNs();
        const auto r = client.po.SendRequest(kServer, number, MyMemoryBlock(), answer, kRequestTimeoutMs);
        const uint64_t ns = NowNs() - t0;
        const bool good = r == PostOffice::RequestResult::Answered && AnswerIsGood(number, answer);
        samples[static_cast<size_t>(i)] = {good ? ns : 0, static_cast<uint32_t>(number)};
        ::usleep(1000);  // a client that asks now and then, not a flood
    }
    WriteAll(out, samples.data(), samples.size() * sizeof(Sample));
    ::_exit(0);
}

// Connections that keep `depth` spectrum requests waiting each, written as
// raw frames from this process.
class QueueFiller {
public:
    QueueFiller(int connections, int depth) : mDepth(depth) {
        MyMemoryBlock spectrum;
        spectrum << 9 << 0;
        mBlock.assign(spectrum.Data(), spectrum.Data() + spectrum.Size());
        const std::string endpoint = Paths::Join(Paths::RuntimeDir(), kServer);
        for (int i = 0; i < connections; ++i) {
            Conn conn;
            conn.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
            if (conn.fd < 0 || ::connect(conn.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (conn.fd >= 0) ::close(conn.fd);
                continue;
            }
            std::vector<uint8_t> bytes = postoffice_wire::EncodeHello("LOADQ" + std::to_string(i));
            for (int k = 0; k < depth; ++k) Append(conn, bytes);
            if (!WriteAll(conn.fd, bytes.data(), bytes.size())) {
                ::close(conn.fd);
                continue;
            }
            ::fcntl(conn.fd, F_SETFL, O_NONBLOCK);
            mConns.push_back(std::move(conn));
        }
    }
    ~QueueFiller() {
        for (const Conn& c : mConns) ::close(c.fd);
    }
    size_t Connections() const { return mConns.size(); }
    uint64_t Answered() const { return mAnswered; }
    uint64_t Refused() const { return mRefused; }

    // Reads the answers that came and sends one request for each; also
    // waits up to timeoutMs on extra (a probe's pipe); true when it is ready.
    bool Serve(int extra, int timeoutMs) {
        std::vector<pollfd> fds;
        for (const Conn& c : mConns) fds.push_back({c.fd, POLLIN, 0});
        fds.push_back({extra, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;
        for (size_t i = 0; i < mConns.size(); ++i)
            if (fds[i].revents & POLLIN) Read(mConns[i]);
        return fds.back().revents != 0;
    }

private:
    struct Conn {
        int fd = -1;
        std::vector<uint8_t> in;
        uint32_t nextId = 1;
    };

    void Append(Conn& c, std::vector<uint8_t>& out) {
        const auto frame = postoffice_wire::EncodeRequest(c.nextId++, 15, mBlock);
        if (c.nextId == 0) c.nextId = 1;
        out.insert(out.end(), frame.begin(), frame.end());
    }

    void Read(Conn& c) {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(c.fd, buf, sizeof buf)) > 0) c.in.insert(c.in.end(), buf, buf + n);
        std::vector<uint8_t> more;
        size_t at = 0;
        while (c.in.size() - at >= 4) {
            const uint32_t length = postoffice_wire::GetU32(c.in.data() + at);
            if (c.in.size() - at < 4 + size_t{length}) break;
            const uint8_t* body = c.in.data() + at + 4;
            if (body[0] == postoffice_wire::kAnswer) {
                ++mAnswered;
                if (length == 6 && body[5] == 1) ++mRefused;
                Append(c, more);
            }
            at += 4 + length;
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        if (!more.empty()) WriteAll(c.fd, more.data(), more.size());  // small: the socket takes it
    }

    int mDepth;
    std::vector<uint8_t> mBlock;
    std::vector<Conn> mConns;
    uint64_t mAnswered = 0, mRefused = 0;
};

int Run::ExecuteQueued() {
    if (!Setup() || !StartSimulator() || !StartServer()) return gInterrupted ? 128 + gInterrupted : 1;
    int go[2], out[2];
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
    pid_t probe = Fork();
    if (probe == 0) {
        CloseInherited({go[0], out[1]});
        RunCheapProbe(mRequests, go[0], out[1]);
    }
    ::close(go[0]);
    ::close(out[1]);

    QueueFiller filler(mClients, mOptions.queued);
    if (static_cast<int>(filler.Connections()) != mClients) {
        std::fprintf(stderr, "vireon-load-test: only %zu of %d queue clients connected\n", filler.Connections(),
                     mClients);
        return 1;
    }
    // Let every connection's requests reach the server's queue first.
    for (int64_t until = NowMs() + 1000; NowMs() < until && !gInterrupted;) filler.Serve(out[0], 50);
    mRssBefore = mRssPeak = RssKb(mServer);
    WriteAll(go[1], "g", 1);
    ::close(go[1]);
    const int64_t deadline = NowMs() + 60000 + int64_t{mRequests} * 20;
    while (!gInterrupted && NowMs() < deadline && !filler.Serve(out[0], 200))
        mRssPeak = std::max(mRssPeak, RssKb(mServer));
    std::vector<Sample> samples(static_cast<size_t>(mRequests));
    const bool reported = WaitReadable(out[0], 1000) && ReadAll(out[0], samples.data(), samples.size() * sizeof(Sample));
    ::close(out[0]);
    WaitChild(probe, 5000);
    mRssAfter = RssKb(mServer);
    if (!reported) {
        std::fprintf(stderr, "vireon-load-test: the probe did not report\n");
        return 1;
    }

    std::printf("queued        %d clients x %d spectrum requests waiting, topped up as answered; "
                "messages 14 and 6 asked in turn by one more client\n",
                mClients, mOptions.queued);
    std::printf("latency ms    %8s %9s %9s %9s\n", "count", "p50", "p99", "max");
    uint64_t failed = 0;
    for (uint32_t number : {14u, 6u})
        PrintLatencyRow("queued " + std::to_string(number), GoodLatencies(samples, number, failed));
    std::printf("errors        %llu (cheap requests without a good answer); spectrum requests answered meanwhile "
                "%llu, refused %llu\n",
                static_cast<unsigned long long>(failed), static_cast<unsigned long long>(filler.Answered()),
                static_cast<unsigned long long>(filler.Refused()));
    std::printf("server RSS    before %ld kB, after %ld kB (%+ld kB), peak %ld kB\n", mRssBefore, mRssAfter,
                mRssAfter - mRssBefore, mRssPeak);
    std::fflush(stdout);
    return failed == 0 && Running(mServer) ? 0 : 1;
}

// Writes one byte to ready, waits for one byte on go, then asks for message
// 6 every 50 ms for the given time and writes the number of samples and one
// Sample per request to out (latency 0: no good answer).
[[noreturn]] void RunPacedProbe(int seconds, int ready, int go, int out) {
    ClientProcess client("LOADPACED");
    char c = 1;
    WriteAll(ready, &c, 1);
    if (!ReadAll(go, &c, 1)) ::_exit(4);
    constexpr uint64_t kEveryNs = 50000000;
    std::vector<Sample> samples;
    const uint64_t start = NowNs(), end = start + static_cast<uint64_t>(seconds) * 1000000000u;
    for (uint64_t next = start; next < end; next += kEveryNs) {
        const uint64_t now = NowNs();
        if (now < next) ::usleep(static_cast<useconds_t>((next - now) / 1000));
        MyMemoryBlock answer;
        const uint64_t t0 = NowNs();
        const auto r = client.po.SendRequest(kServer, 6, MyMemoryBlock(), answer, kRequestTimeoutMs);
        const uint64_t ns = NowNs() - t0;
        const bool good = r == PostOffice::RequestResult::Answered && AnswerIsGood(6, answer);
        samples.push_back({good ? ns : 0, 6});
        // A late answer does not make up its turns with a burst.
        next = std::max(next, NowNs() - kEveryNs);
    }
    const uint32_t count = static_cast<uint32_t>(samples.size());
    WriteAll(out, &count, sizeof count);
    WriteAll(out, samples.data(), samples.size() * sizeof(Sample));
    ::_exit(0);
}

// Opens the connections and says hello on each, writes one byte to ready,
// then waits for one byte on go and writes message 6 on all of them as fast
// as the server takes it, never reading, for the given time; writes the
// number of requests written to out. Each request carries block bytes.
[[noreturn]] void RunFlooder(int connections, int seconds, int block, int ready, int go, int out) {
    // A stream of whole frames that starts over where it ends, so that a
    // connection's writes may stop anywhere and go on from there; all the
    // connections share it (a few MiB at most).
    std::vector<uint8_t> pattern;
    const std::vector<uint8_t> payload(static_cast<size_t>(block), 0x5a);
    const uint32_t frames = block == 0 ? 5000 : std::max<uint32_t>(4, (4u << 20) / static_cast<uint32_t>(block));
    for (uint32_t id = 1; id <= frames; ++id) {
        const auto f = postoffice_wire::EncodeRequest(id, 6, payload);
        pattern.insert(pattern.end(), f.begin(), f.end());
    }
    const size_t frameSize = pattern.size() / frames;
    const std::string endpoint = Paths::Join(Paths::RuntimeDir(), kServer);
    std::vector<pollfd> fds;
    std::vector<size_t> at;
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
        const auto hello = postoffice_wire::EncodeHello("LOADFLOOD" + std::to_string(i));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            !WriteAll(fd, hello.data(), hello.size()))
            ::_exit(3);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        fds.push_back({fd, POLLOUT, 0});
        at.push_back(0);
    }
    char c = 1;
    WriteAll(ready, &c, 1);
    if (!ReadAll(go, &c, 1)) ::_exit(4);
    uint64_t written = 0;
    const uint64_t end = NowNs() + static_cast<uint64_t>(seconds) * 1000000000u;
    while (NowNs() < end) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLOUT)) continue;
            const ssize_t n = ::send(fds[i].fd, pattern.data() + at[i], pattern.size() - at[i], MSG_NOSIGNAL);
            if (n <= 0) continue;
            at[i] = (at[i] + static_cast<size_t>(n)) % pattern.size();
            written += static_cast<uint64_t>(n);
        }
    }
    const uint64_t requests = written / frameSize;
    WriteAll(out, &requests, sizeof requests);
    for (const pollfd& p : fds) ::close(p.fd);
    ::_exit(0);
}

int Run::ExecuteFlood() {
    if (!Setup() || !StartSimulator() || !StartServer()) return gInterrupted ? 128 + gInterrupted : 1;
    int ready[2], go[2], probeOut[2], floodOut[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(probeOut, O_CLOEXEC) != 0 ||
        ::pipe2(floodOut, O_CLOEXEC) != 0)
        return 1;
    const pid_t probe = Fork();
    if (probe == 0) {
        CloseInherited({ready[1], go[0], probeOut[1]});
        RunPacedProbe(mOptions.seconds, ready[1], go[0], probeOut[1]);
    }
    const pid_t flooder = Fork();
    if (flooder == 0) {
        CloseInherited({ready[1], go[0], floodOut[1]});
        RunFlooder(mOptions.flood, mOptions.seconds, mOptions.block, ready[1], go[0], floodOut[1]);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(probeOut[1]);
    ::close(floodOut[1]);
    // Both are connected before the clock runs.
    char readiness[2];
    const bool connected = WaitReadable(ready[0], 20000) && ReadAll(ready[0], readiness, 1) &&
                           WaitReadable(ready[0], 20000) && ReadAll(ready[0], readiness + 1, 1);
    ::close(ready[0]);
    if (!connected) {
        std::fprintf(stderr, "vireon-load-test: the flooder or the timed client did not connect\n");
        return 1;
    }
    mRssBefore = mRssPeak = RssKb(mServer);
    const char starts[2] = {1, 1};
    WriteAll(go[1], starts, sizeof starts);
    ::close(go[1]);
    const int64_t deadline = NowMs() + int64_t{mOptions.seconds} * 1000 + 2 * kRequestTimeoutMs;
    while (!gInterrupted && NowMs() < deadline && !WaitReadable(probeOut[0], 200))
        mRssPeak = std::max(mRssPeak, RssKb(mServer));
    uint32_t count = 0;
    std::vector<Sample> samples;
    bool reported = WaitReadable(probeOut[0], 1000) && ReadAll(probeOut[0], &count, sizeof count);
    if (reported) {
        samples.resize(count);
        reported = ReadAll(probeOut[0], samples.data(), samples.size() * sizeof(Sample));
    }
    uint64_t flooded = 0;
    const bool floodReported = WaitReadable(floodOut[0], 5000) && ReadAll(floodOut[0], &flooded, sizeof flooded);
    ::close(probeOut[0]);
    ::close(floodOut[0]);
    WaitChild(probe, 5000);
    WaitChild(flooder, 5000);
    mRssAfter = RssKb(mServer);
    if (!reported || !floodReported) {
        std::fprintf(stderr, "vireon-load-test: the %s did not report\n", reported ? "flooder" : "probe");
        return 1;
    }

    std::printf("flood         %d connections write message 6 with a block of %d bytes for %d s without reading "
                "their answers; one more client asks for message 6 every 50 ms\n",
                mOptions.flood, mOptions.block, mOptions.seconds);
    std::printf("latency ms    %8s %9s %9s %9s\n", "count", "p50", "p99", "max");
    uint64_t failed = 0;
    const std::vector<uint64_t> ns = GoodLatencies(samples, 6, failed);
    PrintLatencyRow("flood 6", ns);
    std::printf("flooded       %.0f requests/s written by the flooding connections (as fast as the server read)\n",
                static_cast<double>(flooded) / mOptions.seconds);
    std::printf("errors        %llu (requests of the timed client without a good answer)\n",
                static_cast<unsigned long long>(failed));
    std::printf("server RSS    before %ld kB, after %ld kB (%+ld kB), peak %ld kB\n", mRssBefore, mRssAfter,
                mRssAfter - mRssBefore, mRssPeak);
    std::fflush(stdout);
    return failed == 0 && !ns.empty() && Running(mServer) ? 0 : 1;
}

bool ParseMix(const std::string& text, std::vector<long>& mix) {
    mix.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string n = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (n != "6" && n != "13" && n != "14" && n != "15") return false;
        mix.push_back(*Numbers::Parse<long>(n));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        bool ok = true;
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--paced") == 0)
            options.paced = true;
        else if (hasValue && std::strcmp(argv[i], "--clients") == 0)
            ok = ParseCount(argv[++i], 1, 250, options.clients), options.clientsGiven = true;
        else if (hasValue && std::strcmp(argv[i], "--requests") == 0)
            ok = ParseCount(argv[++i], 1, 1000000, options.requests);
        else if (hasValue && std::strcmp(argv[i], "--listeners") == 0)
            ok = ParseCount(argv[++i], 1, 64, options.listeners);
        else if (hasValue && std::strcmp(argv[i], "--mix") == 0)
            ok = ParseMix(argv[++i], gMix);
        else if (hasValue && std::strcmp(argv[i], "--idle-cpu") == 0)
            ok = ParseCount(argv[++i], 1, 3600, options.idleCpuSeconds);
        else if (hasValue && std::strcmp(argv[i], "--startup") == 0)
            ok = ParseCount(argv[++i], 1, 100, options.startupRuns);
        else if (hasValue && std::strcmp(argv[i], "--queued") == 0)
            ok = ParseCount(argv[++i], 1, 64, options.queued);
        else if (hasValue && std::strcmp(argv[i], "--flood") == 0)
            ok = ParseCount(argv[++i], 1, 250, options.flood);
        else if (hasValue && std::strcmp(argv[i], "--block") == 0)
            ok = ParseCount(argv[++i], 0, 1 << 24, options.block);
        else if (hasValue && std::strcmp(argv[i], "--seconds") == 0)
            ok = ParseCount(argv[++i], 1, 3600, options.seconds);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }

    gParent = ::getpid();
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    // A client process each in the other modes: fewer of them.
    if (options.queued > 0 && !options.clientsGiven) options.clients = 250;
    if (options.queued == 0 && options.clients > 200) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    Run run(options);
    if (options.idleCpuSeconds > 0) return run.ExecuteIdle();
    if (options.startupRuns > 0) return run.ExecuteStartup();
    if (options.queued > 0) return run.ExecuteQueued();
    if (options.flood > 0) return run.ExecuteFlood();
    return run.Execute();
}
