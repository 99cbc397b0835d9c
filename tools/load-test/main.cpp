// vireon-load-test: the server under load. Starts the QMT simulator and the
// server connected to it in private XDG folders, then lets many client
// processes send requests at once (messages 6, 13, 14 and 15 in turn) while
// an extra client registered with 45 and 47 receives notices and the
// simulated instrument takes a measurement every 200 ms. Every answer is
// checked. Prints requests per second, latencies, errors and the server's
// resident memory before and after.
//
//   vireon-load-test [--clients N] [--requests N]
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchIo.h"
#include "Numbers.h"
#include "PostOffice.h"

namespace {

const char* const kServer = "QMTSER";
const char* const kUsage = "usage: vireon-load-test [--clients N] [--requests N]\n";
constexpr long kMix[] = {6, 13, 14, 15};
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
    explicit ClientProcess(const std::string& name) : app(argc, argv) {
        if (!po.CreatePostOffice(name) || !po.Connect(kServer)) ::_exit(3);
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
};

// Registers with 45 and 47, writes one byte to out, then counts notices until
// control closes, and writes the counts to out.
[[noreturn]] void RunNoticeClient(int control, int out) {
    ClientProcess client("LOADNOTICE");
    NoticeCounts counts;
    client.po.ChangeReceiveFunction([&](TALVEXEvent& event) {
        switch (event.GetNumber()) {
        case 43: ++counts.measurements; break;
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
    uint32_t ns;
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
        const long number = kMix[static_cast<size_t>(i + index) % std::size(kMix)];
        MyMemoryBlock answer;
        uint64_t t0 = NowNs();
        PostOffice::RequestResult r =
            client.po.SendRequest(kServer, number, number == 15 ? spectrumRequest : empty, answer, kRequestTimeoutMs);
        samples[static_cast<size_t>(i)] = {static_cast<uint32_t>(std::min<uint64_t>(NowNs() - t0, UINT32_MAX)),
                                           static_cast<uint32_t>(number)};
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

Percentiles Compute(std::vector<uint32_t> ns) {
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

bool ParseCount(const char* text, int lo, int hi, int& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !*text || *end || v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

class Run {
public:
    Run(int clients, int requests) : mClients(clients), mRequests(requests) {}
    ~Run();
    int Execute();

private:
    bool Setup();
    bool StartSimulator();
    bool StartServer();
    bool StartNoticeClient();
    bool RunClients();
    void CollectNotices();
    void Report();

    int mClients, mRequests;
    std::string mRoot, mBin;
    pid_t mSimulator = -1, mServer = -1, mNotice = -1;
    int mSimIn = -1, mSimOut = -1;
    int mNoticeControl = -1, mNoticeOut = -1;
    std::vector<ClientReport> mReports;
    std::vector<std::vector<Sample>> mSamples;
    int mMissingReports = 0;
    uint32_t mMeasuresSent = 0;
    NoticeCounts mNotices;
    bool mNoticesRead = false;
    long mRssBefore = -1, mRssAfter = -1, mRssPeak = -1;
    double mElapsedS = 0;
};

Run::~Run() {
    for (int fd : {mNoticeControl, mNoticeOut, mSimIn, mSimOut})
        if (fd >= 0) ::close(fd);
    StopChild(mNotice, SIGKILL);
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
        Exec(mBin + "/vireon-qmtsim", {});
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
    int control[2], out[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    mNotice = Fork();
    if (mNotice == 0) {
        CloseInherited({control[0], out[1]});
        RunNoticeClient(control[0], out[1]);
    }
    ::close(control[0]);
    ::close(out[1]);
    mNoticeControl = control[1];
    mNoticeOut = out[0];
    char c;
    if (!WaitReadable(mNoticeOut, 2 * kRequestTimeoutMs + 5000) || !ReadAll(mNoticeOut, &c, 1)) {
        std::fprintf(stderr, "vireon-load-test: the notice client did not register\n");
        return false;
    }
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

// Lets the last measurement arrive, then collects the notice counts.
void Run::CollectNotices() {
    ::usleep(1000000);
    ::close(mNoticeControl);
    mNoticeControl = -1;
    if (WaitReadable(mNoticeOut, 5000) && ReadAll(mNoticeOut, &mNotices, sizeof mNotices)) mNoticesRead = true;
    WaitChild(mNotice, 5000);
}

void Run::Report() {
    std::vector<uint32_t> all, local, spectrum;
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
    std::printf("clients %d x %d requests (messages 6, 13, 14, 15 in turn), a measurement every %d ms\n", mClients,
                mRequests, kMeasureEveryMs);
    std::printf("requests      %zu in %.2f s: %.0f requests/s\n", all.size(), mElapsedS,
                mElapsedS > 0 ? static_cast<double>(all.size()) / mElapsedS : 0.0);
    std::printf("latency ms    %8s %9s %9s\n", "count", "p50", "p99");
    auto line = [](const char* what, const Percentiles& p) {
        std::printf("  %-12s%8zu %9.3f %9.3f\n", what, p.count, p.p50, p.p99);
    };
    line("all", Compute(all));
    line("6, 13, 14", Compute(local));
    line("15", Compute(spectrum));
    std::printf("errors        %llu (no answer %llu, wrong answer %llu, requests of clients without report %llu)\n",
                static_cast<unsigned long long>(noAnswer + badAnswer + missing),
                static_cast<unsigned long long>(noAnswer), static_cast<unsigned long long>(badAnswer),
                static_cast<unsigned long long>(missing));
    if (mNoticesRead)
        std::printf("notices       43: %u (%u measurements taken at the instrument), 44: %u, other: %u\n", mNotices.measurements,
                    mMeasuresSent, mNotices.states, mNotices.others);
    else
        std::printf("notices       not counted (the notice client did not report)\n");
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
    return started && errors == 0 && mNoticesRead && Running(mServer) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 32, requests = 1000;
    for (int i = 1; i < argc; ++i) {
        bool ok = i + 1 < argc;
        if (ok && std::strcmp(argv[i], "--clients") == 0)
            ok = ParseCount(argv[++i], 1, 200, clients);
        else if (ok && std::strcmp(argv[i], "--requests") == 0)
            ok = ParseCount(argv[++i], 1, 1000000, requests);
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

    Run run(clients, requests);
    return run.Execute();
}
