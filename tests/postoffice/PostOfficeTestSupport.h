/*
 * Server and checks share one process, so a test must not simply block: waits go through
 * PumpUntil, which turns the Qt event loop until a condition holds. PostOfficeTestBase points
 * XDG_RUNTIME_DIR at a fresh folder before a post office is created, which keeps the sockets of
 * one test apart from those of another. ServerTest adds a server whose handlers answer and record.
 * It can be met by further post offices, by a RawClient that sees the byte stream itself, or by a
 * program started with RunTool, which inherits the folder through the environment.
 */
#pragma once
// Helpers of the post office tests: a private runtime folder, an event loop
// to pump, a client that speaks raw frames, and a runner for the tools.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Application.h"
#include "LogFile.h"
#include "Paths.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"

extern char** environ;

namespace potest {

// The GUI application object (offscreen), as in the server: idle runs and
// the event loop of Application need it.
inline void EnsureApp() { Application::EnsureInstance(); }

// Runs the event loop until cond holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // WaitForMoreEvents sleeps until some event comes, so without this timer a quiet loop would
    // overlook the deadline and a condition that depends on time or on another process.
    QTimer wake;
    wake.start(2);
    // The condition is tested before the clock, so one met during the last pass still counts. It
    // runs many times and must bear that.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void PumpFor(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps the time-out out of play: PumpFor(200) ends by its condition at about
    // 200 ms, well before the limit of 1200.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

inline MyMemoryBlock Block(std::vector<uint8_t> bytes) { return MyMemoryBlock(std::move(bytes)); }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every test gets its own runtime folder and log.
class PostOfficeTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        char tmpl[] = "/tmp/vireon-po-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        mBase = tmpl;
        ::setenv("XDG_RUNTIME_DIR", mBase.c_str(), 1);
        mLog = mBase + "/test.log";
        LogFile::Instance().SetPath(mLog);
    }
    void TearDown() override {
        // Moves the log away first, so that later lines do not go to the folder being deleted.
        LogFile::Instance().SetPath("/dev/null");
        std::string cmd = "rm -rf '" + mBase + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    std::string Log() const { return ReadFile(mLog); }

    std::string mBase;
    std::string mLog;
};

// A client that writes and reads raw frames, without a post office.
class RawClient {
public:
    struct Frame {
        uint8_t type = 0;
        uint32_t id = 0;
        int32_t number = 0;
        std::vector<uint8_t> body;  // after type (and id / number)
    };

    // Connects while the socket still blocks and makes it non-blocking afterwards. A Unix stream
    // connect completes once it is queued at the listener, so it need not wait for the event loop
    // to accept it.
    explicit RawClient(const std::string& server) {
        mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string path = Paths::Join(Paths::RuntimeDir(), server);
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::fcntl(mFd, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() {
        if (mFd >= 0) ::close(mFd);
    }
    bool Connected() const { return mConnected; }
    int Fd() const { return mFd; }

    // Writes everything, pumping the event loop while the socket is full.
    bool Write(const std::vector<uint8_t>& bytes) {
        // Kept outside the lambda so that a partial send resumes at the right byte: after 3000 of
        // 5000 bytes, the next pass offers the last 2000.
        size_t done = 0;
        return PumpUntil([&] {
            while (done < bytes.size()) {
                ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                // A full socket (EAGAIN) gets another pass. Other errors return true merely to end
                // the pumping; mBroken then turns the result into false.
                if (n <= 0) return n < 0 && errno != EAGAIN ? (mBroken = true) : false;
                done += static_cast<size_t>(n);
            }
            return true;
        }) && !mBroken;
    }

    // Reads what is there without waiting; false once the peer closed.
    bool Poll() {
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::read(mFd, buf, sizeof buf);
            if (n > 0) {
                mIn.insert(mIn.end(), buf, buf + n);
                continue;
            }
            // End of stream or a hard error closes for good, while EAGAIN and EINTR just end this
            // pass. Bytes read before the close stay in mIn.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) mClosed = true;
            return !mClosed;
        }
    }

    // Cuts one frame off the front of mIn, or leaves a partial one there for later. The leading
    // length counts from the type byte and not itself: a request with 2 body bytes has length 1 +
    // 4 + 4 + 2 = 11 and takes 15 bytes of the stream.
    std::optional<Frame> TakeFrame() {
        if (mIn.size() < 4) return std::nullopt;
        uint32_t length = postoffice_wire::GetU32(mIn.data());
        if (mIn.size() < 4 + length) return std::nullopt;
        Frame f;
        const uint8_t* p = mIn.data() + 4;
        f.type = p[0];
        size_t head = 1;
        // Requests carry id and number, answers the id alone, notices the number alone.
        if (f.type == postoffice_wire::kRequest || f.type == postoffice_wire::kAnswer) {
            f.id = postoffice_wire::GetU32(p + head);
            head += 4;
        }
        if (f.type == postoffice_wire::kRequest || f.type == postoffice_wire::kNotice) {
            f.number = static_cast<int32_t>(postoffice_wire::GetU32(p + head));
            head += 4;
        }
        f.body.assign(p + head, p + length);
        mIn.erase(mIn.begin(), mIn.begin() + 4 + length);
        return f;
    }

    // Waits (pumping) for the next frame of the given type, skipping hellos.
    std::optional<Frame> WaitFrame(uint8_t type, int timeoutMs = 5000) {
        std::optional<Frame> got;
        PumpUntil(
            [&] {
                Poll();
                // Frames of other types in front of the wanted one are dropped, so a test must
                // wait in the order in which the peer sends. Those behind it stay in mIn for the
                // next call.
                while (auto f = TakeFrame()) {
                    if (f->type == type) {
                        got = std::move(f);
                        return true;
                    }
                }
                // Tested after the buffered frames, so one sent just before the close is still
                // found.
                return mClosed;
            },
            timeoutMs);
        return got;
    }

    // Waits (pumping) until the peer closes the connection.
    bool WaitClosed(int timeoutMs = 5000) {
        return PumpUntil(
            [&] {
                Poll();
                mIn.clear();
                return mClosed;
            },
            timeoutMs);
    }

    bool Closed() const { return mClosed; }

private:
    int mFd = -1;
    bool mConnected = false;
    bool mClosed = false;
    bool mBroken = false;
    std::vector<uint8_t> mIn;
};

struct ToolResult {
    // Stays -1 if the tool could not be started, was ended by a signal or ran out of time.
    int exitCode = -1;
    std::string out, err;
};

// Runs one of the tools while the event loop keeps serving; tick runs
// between passes.
inline ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                          const std::function<void()>& tick = {}, int timeoutMs = 20000) {
    ToolResult r;
    const char* bin = std::getenv("VIREON_BIN");
    std::string path = std::string(bin ? bin : ".") + "/" + tool;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made as 1 and 2 survive the exec, while O_CLOEXEC closes the pipe ends themselves
    // in the child.
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        r.err = "spawn failed";
        return r;
    }
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    // Reads until the non-blocking pipe is empty. Called in each pass, it also keeps a talkative
    // tool from stalling on a full pipe.
    auto drain = [](int fd, std::string& to) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<size_t>(n));
    };
    int status = 0;
    bool exited = PumpUntil(
        [&] {
            if (tick) tick();
            drain(outPipe[0], r.out);
            drain(errPipe[0], r.err);
            // Polls with WNOHANG, because a blocking wait would stop the server that the tool is
            // waiting for.
            return ::waitpid(pid, &status, WNOHANG) == pid;
        },
        timeoutMs);
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Catches what the tool wrote between the last drain and its exit.
    drain(outPipe[0], r.out);
    drain(errPipe[0], r.err);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    r.exitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

using RequestResult = PostOffice::RequestResult;

// An in-process server "TESTSRV" with a few handlers; clients are further
// post offices in the same process.
inline const char* const kServer = "TESTSRV";

class ServerTest : public PostOfficeTestBase {
protected:
    void SetUp() override {
        // The base comes first: it sets the runtime folder in which the server is then created.
        PostOfficeTestBase::SetUp();
        server = std::make_unique<PostOffice>();
        ASSERT_TRUE(server->CreatePostOffice(kServer));
        // 20 echoes its block; 45 registers the sender; 6 answers as the
        // framework does.
        server->ChangeMessageHdl(20, [this](TALVEXEvent& e) {
            server->Answer(e, e.GetData());
            return 0L;
        }, 1);
        server->ChangeMessageHdl(45, [this](TALVEXEvent& e) {
            registered.push_back(e.GetApplicationName());
            server->Answer(e, Block({0}));
            return 0L;
        }, 1);
        server->ChangeMessageHdl(6, [this](TALVEXEvent& e) {
            MyMemoryBlock b;
            // Three bytes, 00 04 01: a zero, then 260 = 0x0104 with the low byte first.
            b << static_cast<char>(0) << static_cast<short>(260);
            server->Answer(e, b);
            return 0L;
        }, 1);
        // Notes the event, then hands it to the post office's own receive function, so that
        // recording does not replace the normal handling.
        server->ChangeReceiveFunction([this](TALVEXEvent& e) {
            received.emplace_back(e.GetNumber(), e.GetApplicationName());
            server->CommunicationReceiveFunction(e);
        });
    }
    void TearDown() override {
        // Clients close before the server, and all of them before the base removes the folder.
        for (auto* po : {clientB.get(), clientA.get(), server.get()})
            if (po) po->ClosePostOffice();
        PostOfficeTestBase::TearDown();
    }

    std::unique_ptr<PostOffice> Client(const std::string& name) {
        auto po = std::make_unique<PostOffice>();
        EXPECT_TRUE(po->CreatePostOffice(name));
        return po;
    }

    // Sends a request and pumps until its answer (or the failure) comes.
    std::optional<std::string> Ask(PostOffice& client, long number, const MyMemoryBlock& block = {}) {
        // The result is empty if the request could not be posted, failed or timed out; an answer
        // without bytes gives an empty string instead.
        bool done = false;
        std::optional<std::string> hex;
        uint32_t id = client.PostRequest(kServer, number, block, [&](RequestResult r, MyMemoryBlock& a) {
            done = true;
            if (r == RequestResult::Answered) hex = a.ToHex();
        });
        if (id == 0) return std::nullopt;
        // The callback refers to locals of this function, so a request still open after the wait
        // is cancelled before they go out of scope.
        if (!PumpUntil([&] { return done; })) client.CancelRequest(id);
        return hex;
    }

    bool Registered(const std::string& name) const {
        return std::find(registered.begin(), registered.end(), name) != registered.end();
    }

    std::unique_ptr<PostOffice> server, clientA, clientB;
    std::vector<std::string> registered;
    std::vector<std::pair<long, std::string>> received;
};

}  // namespace potest
