// bench-postoffice: request round trips through the post office (message 6,
// answered with byte 0 and short 260 as the framework does) against a bare
// Unix-socket ping-pong of the same bytes, with one client and with many
// clients at once. Prints p50 and p99 of both and their ratio.
//
// Every party is its own process: a post office server, a bare server, and
// the clients, forked before any Qt object exists.
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchIo.h"
#include "Numbers.h"
#include "Paths.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"

namespace {

const char* const kServer = "BENCHSRV";

// Server and clients each work this path out for themselves, so main must set the runtime folder
// in the environment before the first fork; the children inherit it.
String BarePath() { return Paths::Join(Paths::RuntimeDir(), "bare-pingpong"); }

sockaddr_un Address(const String& path) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    return addr;
}

// ---- servers --------------------------------------------------------------

[[noreturn]] void RunPostOfficeServer(int ready) {
    int argc = 1;
    char name[] = "bench-postoffice-server";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PostOffice& po = PostOffice::Instance();
    if (!po.CreatePostOffice(kServer)) ::_exit(1);
    po.ChangeMessageHdl(6, [&po](TALVEXEvent& e) {
        MyMemoryBlock answer;
        // On a little-endian machine 260, which is 0x0104, gives the bytes 0, 4, 1 in all.
        // RunBareServer sends the same three and RunClient checks the size, so these places have
        // to change together.
        answer << static_cast<char>(0) << static_cast<short>(260);
        po.Answer(e, answer);
        return 0L;
    }, 1);
    char c = 1;
    WriteAll(ready, &c, 1);
    QCoreApplication::exec();
    ::_exit(0);
}

// The same frames, answered by a plain poll loop.
[[noreturn]] void RunBareServer(int ready) {
    String path = BarePath();
    ::unlink(path.c_str());
    int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = Address(path);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, SOMAXCONN) != 0)
        ::_exit(1);
    // The socket is already listening, so a client that connects before the loop reaches accept
    // waits in the backlog.
    char c = 1;
    WriteAll(ready, &c, 1);
    std::vector<pollfd> fds{{lfd, POLLIN, 0}};
    // Runs parallel to fds: bufs[i] holds the unanswered bytes of fds[i], and entry 0 stays empty
    // for the listening socket. Both lists must grow and shrink together.
    std::vector<std::vector<uint8_t>> bufs(1);
    const std::vector<uint8_t> answerBlock{0, 4, 1};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept(lfd, nullptr, nullptr);
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                bufs.emplace_back();
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            uint8_t tmp[4096];
            ssize_t n = ::read(fds[i].fd, tmp, sizeof tmp);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                bufs.erase(bufs.begin() + static_cast<long>(i));
                // The next connection has moved into slot i, so stepping back keeps the loop from
                // skipping it. i is at least 1 here and cannot wrap.
                --i;
                continue;
            }
            auto& b = bufs[i];
            b.insert(b.end(), tmp, tmp + n);
            size_t pos = 0;
            // A frame starts with a 4-byte length that does not count itself, then one byte, then
            // the 4-byte id. The 13-byte request carries length 9, so pos moves on by 4 + 9. A
            // frame that read delivered only in part stays in b until the rest arrives.
            while (b.size() - pos >= 4) {
                uint32_t len = postoffice_wire::GetU32(b.data() + pos);
                if (b.size() - pos < 4 + len) break;
                uint32_t id = postoffice_wire::GetU32(b.data() + pos + 5);
                auto answer = postoffice_wire::EncodeAnswer(id, answerBlock);
                WriteAll(fds[i].fd, answer.data(), answer.size());
                pos += 4 + len;
            }
            b.erase(b.begin(), b.begin() + static_cast<long>(pos));
        }
    }
}

// ---- clients --------------------------------------------------------------

enum class Kind { PostOffice, Bare };

// Runs warm-up, reports ready, waits for the start byte, measures, and
// writes the round trips (ns, uint32 each) to out.
[[noreturn]] void RunClient(Kind kind, int index, int iterations, int ready, int go, int out) {
    // The child leaves through _exit on every path, so it does not flush its copy of the parent's
    // stdout buffer and print the table header again. Status 1 means that setup failed, 2 the
    // warm-up, 3 a measured round, and 4 that the last answer had the wrong size.
    std::vector<uint32_t> samples(static_cast<size_t>(iterations));
    char c = 1;
    if (kind == Kind::PostOffice) {
        int argc = 1;
        char name[] = "bench-postoffice-client";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        PostOffice& po = PostOffice::Instance();
        if (!po.CreatePostOffice("BENCHCLI-" + std::to_string(index))) ::_exit(1);
        // request stays empty, like the {} that the bare client encodes, so both kinds send
        // message 6 without data.
        MyMemoryBlock request, answer;
        for (int i = 0; i < 500; ++i)
            if (po.SendRequest(kServer, 6, request, answer, 5000) != PostOffice::RequestResult::Answered) ::_exit(2);
        WriteAll(ready, &c, 1);
        ReadAll(go, &c, 1);
        for (int i = 0; i < iterations; ++i) {
            uint64_t t0 = NowNs();
            if (po.SendRequest(kServer, 6, request, answer, 5000) != PostOffice::RequestResult::Answered) ::_exit(3);
            samples[static_cast<size_t>(i)] = static_cast<uint32_t>(NowNs() - t0);
        }
        if (answer.Size() != 3) ::_exit(4);
        po.ClosePostOffice();
    } else {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = Address(BarePath());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        // Length 4, one byte, id 4 and the 3 answer bytes make 12. ReadAll waits for exactly that
        // many, so another answer block needs another size here.
        uint8_t answer[12];
        auto round = [&](uint32_t id) {
            auto request = postoffice_wire::EncodeRequest(id, 6, {});
            return WriteAll(fd, request.data(), request.size()) && ReadAll(fd, answer, sizeof answer);
        };
        for (int i = 0; i < 500; ++i)
            if (!round(static_cast<uint32_t>(i + 1))) ::_exit(2);
        WriteAll(ready, &c, 1);
        ReadAll(go, &c, 1);
        for (int i = 0; i < iterations; ++i) {
            uint64_t t0 = NowNs();
            if (!round(static_cast<uint32_t>(i + 1))) ::_exit(3);
            samples[static_cast<size_t>(i)] = static_cast<uint32_t>(NowNs() - t0);
        }
        ::close(fd);
    }
    WriteAll(out, samples.data(), samples.size() * sizeof(uint32_t));
    ::_exit(0);
}

struct Stats {
    double p50 = 0, p99 = 0;
    bool ok = false;
};

// Forks the clients and steers them over pipes: ready and go are shared by all, while each client
// has its own out pipe, so the sample blocks cannot mix. The samples of all clients are pooled
// before the percentiles are taken.
Stats Measure(Kind kind, int clients, int iterations) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return {};
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < clients; ++i) {
        int out[2];
        if (::pipe(out) != 0) return {};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            RunClient(kind, i, iterations, ready[1], go[0], out[1]);
        }
        ::close(out[1]);
        // With out[1] closed before the next fork, no later client inherits it, and a client that
        // dies early shows as end of file when its samples are read.
        pids.push_back(pid);
        outs.push_back(out[0]);
    }
    Stats s;
    bool ok = true;
    char c;
    for (int i = 0; i < clients && ok; ++i) ok = ReadAll(ready[0], &c, 1);
    // Each client takes a single byte from the shared pipe. The bytes go out only after all
    // clients have warmed up, so their measurements overlap.
    std::vector<char> start(static_cast<size_t>(clients), 1);
    if (ok) WriteAll(go[1], start.data(), start.size());
    std::vector<uint32_t> all;
    // The pipes must be drained before waitpid. 20000 samples are 80000 bytes, more than a Linux
    // pipe holds by default, so a client can block in its write until it is read here; waiting
    // first would deadlock.
    for (int fd : outs) {
        std::vector<uint32_t> samples(static_cast<size_t>(iterations));
        if (ok && ReadAll(fd, samples.data(), samples.size() * sizeof(uint32_t)))
            all.insert(all.end(), samples.begin(), samples.end());
        else
            ok = false;
        ::close(fd);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    if (!ok || all.empty()) return s;
    std::sort(all.begin(), all.end());
    // Of 20000 sorted samples these are the entries 10000 and 19800, turned from nanoseconds into
    // microseconds.
    s.p50 = all[all.size() / 2] / 1000.0;
    s.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    s.ok = true;
    return s;
}

// Returns the server's pid once it has reported ready, otherwise -1. The parent closes its own
// write end before reading, so a server that exits early, or a failed fork, ends the read instead
// of blocking it.
pid_t StartServer(void (*run)(int)) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        run(ready[1]);
    }
    ::close(ready[1]);
    char c;
    bool ok = ReadAll(ready[0], &c, 1);
    ::close(ready[0]);
    return ok ? pid : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 20000;
    int many = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::max(100, static_cast<int>(Numbers::LeadingInteger(argv[i + 1])));
        if (std::strcmp(argv[i], "--clients") == 0) many = std::max(2, static_cast<int>(Numbers::LeadingInteger(argv[i + 1])));
    }

    ::signal(SIGPIPE, SIG_IGN);
    // A private runtime folder: never meet a real server.
    char base[] = "/tmp/vireon-bench-XXXXXX";
    if (!::mkdtemp(base)) return 1;
    ::setenv("XDG_RUNTIME_DIR", base, 1);
    ::setenv("XDG_STATE_HOME", base, 1);
    Paths::MakeDirs(Paths::RuntimeDir());

    pid_t poServer = StartServer([](int ready) { RunPostOfficeServer(ready); });
    pid_t bareServer = StartServer([](int ready) { RunBareServer(ready); });
    int rc = 0;
    if (poServer < 0 || bareServer < 0) {
        std::fprintf(stderr, "bench-postoffice: a server did not start\n");
        rc = 1;
    } else {
        std::printf("round trip of message 6 (13-byte request, 12-byte answer), microseconds\n");
        std::printf("%-8s %-10s %10s %10s %10s %10s %9s %9s\n", "clients", "requests", "po p50", "po p99",
                    "bare p50", "bare p99", "p50 x", "p99 x");
        for (int clients : {1, many}) {
            // By default 16 clients make 20000 / 16 * 2 = 2500 requests each, 40000 together. The
            // floor matters for small settings: 100 iterations would leave only 12 each.
            int perClient = clients == 1 ? iterations : std::max(100, iterations / clients * 2);
            Stats po = Measure(Kind::PostOffice, clients, perClient);
            Stats bare = Measure(Kind::Bare, clients, perClient);
            if (!po.ok || !bare.ok) {
                std::fprintf(stderr, "bench-postoffice: a client failed\n");
                rc = 1;
                break;
            }
            std::printf("%-8d %-10d %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f\n", clients, clients * perClient,
                        po.p50, po.p99, bare.p50, bare.p99, po.p50 / bare.p50, po.p99 / bare.p99);
        }
    }
    for (pid_t pid : {poServer, bareServer}) {
        // StartServer returns -1 on failure, and kill with -1 would signal every process this user
        // may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string cmd = std::string("rm -rf '") + base + "'";
    [[maybe_unused]] int ignored = std::system(cmd.c_str());
    return rc;
}
