/*
 * Starts the real programs as child processes for end-to-end tests, talks to them through pipes,
 * memory files or the server's socket, and reports a bad ending as a test failure. An XdgSandbox
 * has to be alive first, because the children find their folders through the environment it sets
 * in the test process. StartServer then launches the server and polls it with Send, and Listen and
 * Simulator add further long-running children around it. Failures are recorded with ADD_FAILURE,
 * which lets the test go on, so callers still look at the returned pointer, flag or text.
 */
#include "TestSupport.h"

#include "PostOfficeWire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;

// Replaces a forked child by the program.
[[noreturn]] void ExecProgram(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow from program and args, which stay alive until execv replaces the
    // process. execv does not modify the strings; the casts only satisfy its signature.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer. It returns only on failure, and the
    // child then leaves with code 127 through _exit, which neither runs the exit handlers copied
    // from the test process nor flushes its stdio buffers a second time.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Uses the steady clock, so a change of the system time neither stretches nor cuts short a
// time-out. Fractions are dropped: 1999.9 ms counts as 1999.
int Elapsed(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A file in memory that a child writes its output to; the test reads it
// whenever it likes, and nothing lands in any folder.
int MemoryFile(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

// Reads with pread and an offset of its own, because the child's descriptor shares its file
// position with this one. A plain read or a seek would move the place where the child writes next.
std::string ReadMemoryFile(int fd) {
    std::string text;
    if (fd < 0) return text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        // Stops at the present end of the file. A child that is still running may write more, so
        // the text is a snapshot.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// The end of a program's standard error, for a failure message.
std::string Tail(const std::string& text) {
    // Counted in bytes: of a text of 7000 bytes the last 6000 are shown, after "...".
    constexpr size_t kKeep = 6000;
    if (text.empty()) return "(standard error empty)";
    return "standard error:\n" + (text.size() > kKeep ? "..." + text.substr(text.size() - kKeep) : text);
}

std::string StatusText(int status) {
    // -1 is this code's own mark for "no status yet" and has to be tested before the wait macros,
    // which would decode it as if it came from waitpid.
    if (status == -1) return "still running";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool CleanExit(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Waits for the child's end without a busy loop of its own; -1 on time-out.
int WaitForExit(pid_t pid, int timeoutMs) {
    auto start = Clock::now();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // The child is reaped at this point, so the caller must not signal or wait for this pid
        // again.
        if (r == pid) return status;
        // A failing waitpid gives -1 just as a time-out does.
        if (r < 0 || Elapsed(start) > timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vireon-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs a writable copy with a
    // terminating null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    mPath = buf.data();
    ::chmod(mPath.c_str(), 0700);
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a file system error there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

XdgSandbox::XdgSandbox() {
    // The old values are saved before anything is set. The change affects the whole test process,
    // so nested sandboxes must be destroyed in reverse order for the first values to come back.
    for (const char* var : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "VIREON_UNATTENDED"}) {
        const char* v = std::getenv(var);
        // The one-byte text "\x01" marks a variable that was not set, which keeps it apart from
        // one set to an empty text.
        mSaved.emplace_back(var, v ? v : std::string("\x01"));
    }
    // The folders must exist before the variables name them. The runtime folder then gets mode
    // 0700, which the XDG base directory rules demand.
    for (const char* sub : {"run", "config", "state"}) std::filesystem::create_directories(mRoot.File(sub));
    ::chmod(mRoot.File("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", mRoot.File("run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", mRoot.File("config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", mRoot.File("state").c_str(), 1);
    ::setenv("VIREON_UNATTENDED", "1", 1);
}

XdgSandbox::~XdgSandbox() {
    // The environment is restored before mRoot, a member, is destroyed and takes the folders away.
    for (auto& [var, value] : mSaved) {
        if (value == "\x01")
            ::unsetenv(var.c_str());
        else
            ::setenv(var.c_str(), value.c_str(), 1);
    }
}

std::string XdgSandbox::UserIni() const { return mRoot.File("config/vireon/QMTSER.ini"); }
std::string XdgSandbox::ProcessLog() const { return mRoot.File("state/vireon/QMTSER.log"); }
std::string XdgSandbox::RuntimeDir() const { return mRoot.File("run/vireon"); }

std::string UseEnvironmentLocale() {
    // The empty name makes setlocale choose from the environment; on failure it returns null and
    // leaves the current locale in force.
    if (std::setlocale(LC_ALL, "")) return "";
    const char* wanted = std::getenv("LC_ALL");
    return std::string("locale ") + (wanted ? wanted : "(LC_ALL not set)") +
           " is not available here; scripts/setup.sh generates it";
}

std::string BinDir() {
    const char* bin = std::getenv("VIREON_BIN");
    // The fallback is relative, so it depends on the folder the test was started in.
    return bin ? bin : "bin";
}

// The memory files are created before the fork so that both sides hold them. When fork fails, mPid
// is -1, Running() is false and Wait() returns -1.
Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env)
    : mProgram(program), mOut(MemoryFile("stdout")), mErr(MemoryFile("stderr")) {
    for (const std::string& a : args) mProgram += " " + a;
    mPid = ::fork();
    if (mPid == 0) {
        // Set after the fork, so these variables reach this child only and the test's own
        // environment stays as it was.
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        // The copies made by dup2 lack the close-on-exec flag, so descriptors 1 and 2 survive
        // execv while the originals are closed.
        if (mOut >= 0) ::dup2(mOut, 1);
        if (mErr >= 0) ::dup2(mErr, 2);
        ExecProgram(program, args);
    }
}

Process::~Process() {
    // Running() also stores the status of a child that has just ended, which the last branch
    // relies on.
    if (mPid > 0 && Running()) {
        ::kill(mPid, SIGTERM);
        // Wait() marks the status as judged, but here nobody else looks at it, so the exit code is
        // checked right below.
        if (Wait(kStopTimeoutMs) == -1) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, &mStatus, 0);
            ADD_FAILURE() << mProgram << " did not end within " << kStopTimeoutMs << " ms of SIGTERM\n"
                          << Tail(Err());
        } else if (!CleanExit(mStatus)) {
            ADD_FAILURE() << "stopped with SIGTERM: " << Describe();
        }
    } else if (mPid > 0 && !mJudged && !CleanExit(mStatus)) {
        // Reached when the child ended unasked: a crash nobody waited for fails the test, while a
        // status already returned by Wait() or Stop() is left to the caller.
        ADD_FAILURE() << "ended before the test was done with it: " << Describe();
    }
    // Closed last, because the failure messages above read the child's standard error from mErr.
    if (mOut >= 0) ::close(mOut);
    if (mErr >= 0) ::close(mErr);
}

// Keeps mStatus at -1 until the child is reaped. waitpid hands out the status only once, so it is
// stored at that moment and later calls answer from it.
bool Process::Running() {
    if (mPid <= 0 || mStatus != -1) return false;
    int status = 0;
    pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        mStatus = status;
        return false;
    }
    // 0 means the child exists and has not ended. An error counts as not running and leaves
    // mStatus at -1.
    return r == 0;
}

int Process::Wait(int timeoutMs) {
    auto start = Clock::now();
    while (Running()) {
        // Checked after Running(), so even a time-out of 0 looks at the child once. Returning here
        // leaves mJudged unset, and the destructor still checks how the child ends.
        if (Elapsed(start) > timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mJudged = true;
    return mStatus;
}

int Process::Stop(int signal, int timeoutMs) {
    // Only a child not yet reaped gets the signal; until then its pid cannot have passed to
    // another process.
    if (Running()) ::kill(mPid, signal);
    return Wait(timeoutMs);
}

// A time-out or a wrong code is recorded as a failure, yet the output collected so far is still
// returned. A death by signal matches no expected code, but passes with kAnyExit.
std::string Process::Finish(int timeoutMs, int expectExit) {
    if (Wait(timeoutMs) == -1) {
        Kill();
        ADD_FAILURE() << mProgram << " did not end within " << timeoutMs << " ms\n" << Tail(Err());
    } else if (expectExit != kAnyExit && !(WIFEXITED(mStatus) && WEXITSTATUS(mStatus) == expectExit)) {
        ADD_FAILURE() << "expected exit code " << expectExit << ": " << Describe();
    }
    return Out();
}

void Process::Kill() {
    if (Running()) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &mStatus, 0);
    }
    // Set even if the child had ended by itself before, so the destructor accepts whatever status
    // it has.
    mJudged = true;
}

std::string Process::Out() const { return ReadMemoryFile(mOut); }
std::string Process::Err() const { return ReadMemoryFile(mErr); }

std::string Process::Describe() const { return mProgram + ": " + StatusText(mStatus) + "\n" + Tail(Err()); }

std::unique_ptr<Process> Listen(const std::string& as, const std::string& registrations,
                                const std::vector<std::string>& options, int timeoutMs) {
    std::vector<std::string> args = {"--as", as, "--register", registrations};
    args.insert(args.end(), options.begin(), options.end());
    auto listener = std::make_unique<Process>(BinDir() + "/vireon-listen", args);
    // One more than the number of commas: "45,47" gives 2 and "45" gives 1.
    const size_t wanted = static_cast<size_t>(std::count(registrations.begin(), registrations.end(), ',')) + 1;
    auto registered = [&] {
        const std::string err = listener->Err();
        size_t lines = 0;
        // Counts afresh from the start of the text on each call; the step of one past a match
        // keeps find from returning the same place again.
        for (size_t at = 0; (at = err.find("vireon-listen: registered ", at)) != std::string::npos; ++at) ++lines;
        return lines;
    };
    // A listener that has ended stops the wait early. The count is then taken again, since the
    // wait can succeed without all registrations being there.
    if (!WaitFor([&] { return registered() >= wanted || !listener->Running(); }, timeoutMs) ||
        registered() < wanted) {
        ADD_FAILURE() << "vireon-listen did not register (" << registrations << ") within " << timeoutMs
                      << " ms\n" << listener->Describe();
        // Comes after Describe(), so the message shows the state before the kill, and it keeps the
        // destructor from adding a second failure.
        listener->Kill();
        return nullptr;
    }
    return listener;
}

// Drains both pipes side by side: reading one to its end first could hang as soon as the child
// fills the other and blocks.
RunResult Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs, int expectExit) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ExecProgram(program, args);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its write ends by now; while it held them, read would never report the
    // end of the output.
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    auto start = Clock::now();
    int open = 2;
    while (open > 0 && Elapsed(start) < timeoutMs) {
        // Waits in slices of 50 ms, so the deadline is looked at even when the child is silent.
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe can report POLLHUP without POLLIN, and only the read below then
            // notices its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe no longer wakes it.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    // A pipe still open means the time ran out. The kill must precede the waitpid below, which has
    // no time limit.
    if (open > 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // -1 stands for a death by signal, so a crash never passes for exit code 0.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (expectExit != kAnyExit && result.exitCode != expectExit) {
        std::string command = program;
        for (const std::string& a : args) command += " " + a;
        ADD_FAILURE() << command << ": expected exit code " << expectExit << ", "
                      << (open > 0 ? "killed after " + std::to_string(timeoutMs) + " ms" : StatusText(status))
                      << "\nstandard output:\n" << result.out << Tail(result.err);
    }
    return result;
}

RunResult Send(const std::vector<std::string>& args, int timeoutMs, int expectExit) {
    return Run(BinDir() + "/vireon-send", args, timeoutMs, expectExit);
}

// The caller owns the returned descriptor and has to close it.
int ConnectToServer(const XdgSandbox& sandbox) {
    const std::string path = sandbox.RuntimeDir() + "/QMTSER";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating null, so a length equal to the array's size is
    // already too long.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool AskServer(const XdgSandbox& sandbox, const std::string& asName, int message, std::string& block,
               int timeoutMs) {
    std::vector<Asked> requests {Asked {message}};
    // On failure the caller's block is left untouched.
    if (!AskServerInTurn(sandbox, asName, requests, timeoutMs)) return false;
    block = requests.front().answer;
    return true;
}

// Sends the hello and all requests in one go, then reads frames until the last request has its
// answer. After a false return, answers that did arrive are still marked in requests.
bool AskServerInTurn(const XdgSandbox& sandbox, const std::string& asName, std::vector<Asked>& requests,
                     int timeoutMs) {
    using namespace postoffice_wire;
    const auto start = Clock::now();
    if (requests.empty()) return false;
    const int fd = ConnectToServer(sandbox);
    if (fd < 0) return false;
    // Closes the socket on each of the many ways out below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};

    // Request i goes out with the id i + 1.
    std::vector<uint8_t> out = EncodeHello(asName);
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::vector<uint8_t> block(requests[i].block.begin(), requests[i].block.end());
        const std::vector<uint8_t> request = EncodeRequest(static_cast<uint32_t>(i + 1), requests[i].message, block);
        out.insert(out.end(), request.begin(), request.end());
    }
    for (size_t sent = 0; sent < out.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }

    // Holds received bytes between reads, since one recv may bring half a frame or several at
    // once.
    std::vector<uint8_t> in;
    for (;;) {
        // Whole frames first: the server's hello, then the answers.
        while (in.size() >= kLengthSize && in.size() >= kLengthSize + GetU32(in.data())) {
            // The length counts the body alone: one type byte, four id bytes, then the block. A
            // length of 7 thus carries a block of 2 bytes.
            const size_t length = GetU32(in.data());
            const uint8_t* body = in.data() + kLengthSize;
            // Id 0 belongs to no request, so a body too short to hold an id is skipped, as is the
            // hello.
            const uint32_t id = length >= 5 ? GetU32(body + 1) : 0;
            if (length >= 5 && body[0] == kAnswer && id >= 1 && id <= requests.size()) {
                requests[id - 1].answered = true;
                requests[id - 1].answer.assign(body + 5, body + length);
                if (id == requests.size()) return true;
            }
            // Comes after the answer was copied, because body points into this buffer.
            in.erase(in.begin(), in.begin() + static_cast<long>(kLengthSize + length));
        }
        // The time spent connecting and sending counts against the same limit.
        const int left = timeoutMs - static_cast<int>(Elapsed(start));
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        uint8_t chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        in.insert(in.end(), chunk, chunk + n);
    }
}

// Tries the predicate before looking at the clock, so a condition that already holds succeeds even
// with a time-out of 0. A slow predicate can overrun the limit.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
    auto start = Clock::now();
    while (!predicate()) {
        if (Elapsed(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that cannot be opened reads as an empty text, which lets callers poll for one not yet
// written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args) : mProgram(program) {
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps this child, and others started later, from holding the test's pipe ends
    // open. If a pipe fails, mPath stays empty and Ok() is false.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) return;
    mErr = MemoryFile("stderr");
    mPid = ::fork();
    if (mPid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        if (mErr >= 0) ::dup2(mErr, 2);
        ExecProgram(program, args);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    mIn = inPipe[1];
    mOut = outPipe[0];
    // The first line is the device path.
    mPath = NextLine(10000);
    // An empty text means a time-out or the end of the output, for instance because the program
    // could not be started.
    if (mPath.empty()) ADD_FAILURE() << program << " gave no device path\n" << Tail(ReadMemoryFile(mErr));
}

std::string Simulator::NextLine(int timeoutMs) {
    pollfd p {mOut, POLLIN, 0};
    auto start = Clock::now();
    for (;;) {
        // Lines already received come first, even with no time left. From "ok a\nval" this returns
        // "ok a" and keeps "val" until the rest of that line arrives.
        const size_t end = mPartial.find('\n');
        if (end != std::string::npos) {
            std::string line = mPartial.substr(0, end);
            mPartial.erase(0, end + 1);
            return line;
        }
        const int left = timeoutMs - Elapsed(start);
        if (mOut < 0 || left <= 0) return {};
        if (::poll(&p, 1, std::min(left, 100)) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(mOut, buf, sizeof buf);
        if (n <= 0) return {};
        mPartial.append(buf, static_cast<size_t>(n));
    }
}

std::string Simulator::ReadLine(int timeoutMs) {
    // Lines that Control() set aside are older than anything still in the pipe, so they go out
    // first.
    if (!mPrinted.empty()) {
        std::string line = mPrinted.front();
        mPrinted.erase(mPrinted.begin());
        return line;
    }
    auto start = Clock::now();
    for (;;) {
        const int left = timeoutMs - Elapsed(start);
        if (left <= 0) return {};
        std::string line = NextLine(left);
        // rfind with position 0 tests only the start of the line. The empty text of a time-out
        // passes both tests and is returned at once.
        if (line.rfind("ok ", 0) != 0 && line.rfind("error ", 0) != 0) return line;
    }
}

Simulator::~Simulator() { Stop(); }

bool Simulator::Control(const std::string& line, int timeoutMs) {
    std::string l = line + "\n";
    if (mIn < 0 || ::write(mIn, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
        ADD_FAILURE() << mProgram << " does not take control lines (\"" << line << "\")";
        return false;
    }
    // Only an echo of this exact line counts. An "ok" for another line is dropped below, and other
    // output is kept for ReadLine().
    const std::string ok = "ok " + line;
    auto start = Clock::now();
    for (;;) {
        const int left = timeoutMs - Elapsed(start);
        const std::string got = left > 0 ? NextLine(left) : std::string();
        if (got == ok) return true;
        if (got.rfind("error ", 0) == 0) {
            ADD_FAILURE() << mProgram << " refused the control line \"" << line << "\": " << got;
            return false;
        }
        // Ends the wait on a time-out, on the end of the output and also on a blank line, as
        // NextLine() returns the same for all three.
        if (got.empty()) {
            ADD_FAILURE() << mProgram << " did not acknowledge the control line \"" << line << "\" within "
                          << timeoutMs << " ms\n" << Tail(ReadMemoryFile(mErr));
            return false;
        }
        // What the command printed itself (an acknowledgement comes last).
        if (got.rfind("ok ", 0) != 0) mPrinted.push_back(got);
    }
}

void Simulator::Stop() {
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        int status = WaitForExit(mPid, kStopTimeoutMs);
        if (status == -1) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, &status, 0);
            ADD_FAILURE() << mProgram << " did not end within " << kStopTimeoutMs << " ms of SIGTERM\n"
                          << Tail(ReadMemoryFile(mErr));
        } else if (!CleanExit(status)) {
            ADD_FAILURE() << mProgram << " stopped with SIGTERM: " << StatusText(status) << "\n"
                          << Tail(ReadMemoryFile(mErr));
        }
        // Together with the descriptors reset below, this makes a second call do nothing, which
        // matters because the destructor calls Stop() again.
        mPid = -1;
    }
    for (int* fd : {&mIn, &mOut, &mErr}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::string ReceivedLog::Fresh(size_t count) {
    // With 10 bytes seen and a count of 4 this waits for a size of 14. A time-out is no failure
    // here: the caller gets what has come, perhaps nothing.
    WaitFor([&] { return ReadFile(mPath).size() >= mSeen + count; }, 3000);
    const std::string all = ReadFile(mPath);
    // The min keeps substr from throwing when the file is shorter than what was seen before.
    std::string fresh = all.substr(std::min(mSeen, all.size()));
    mSeen = all.size();
    return fresh;
}

std::vector<float> HexFloats(const std::vector<std::string>& words, size_t first, size_t count) {
    std::vector<float> values;
    // Stops before an incomplete group, so the result can be shorter than count: with first 1,
    // count 2 and 8 words, the second value would need word 8 and is left out.
    for (size_t i = 0; i < count && first + 4 * i + 3 < words.size(); ++i) {
        uint8_t raw[4];
        for (size_t b = 0; b < 4; ++b)
            raw[b] = static_cast<uint8_t>(std::strtoul(words[first + 4 * i + b].c_str(), nullptr, 16));
        // The bytes are taken in the machine's own order, so on a little-endian machine the words
        // 00 00 80 3F give 1.0.
        float v;
        std::memcpy(&v, raw, sizeof v);
        values.push_back(v);
    }
    return values;
}

void WriteInstrumentIni(const XdgSandbox& sandbox, const std::string& devicePath, int baud, const std::string& more) {
    // The sandbox creates only the config folder itself, not the one below it that holds the ini.
    std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
    std::ofstream ini(sandbox.UserIni());
    // The text in more follows the COM1 line directly, so entries without a section header of
    // their own would fall under [SerialDevices].
    ini << "[Settings]\nPort=0\nBaudrate=" << baud << "\n\n[SerialDevices]\nCOM1=" << devicePath << "\n" << more;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // Runs of separators yield no empty words. Other white space, such as a tab, stays part of
        // a word.
        if (c == ' ' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

size_t FindLogLine(const std::vector<std::string>& lines, const std::string& section, const std::string& text,
                   size_t from) {
    const std::string tail = "[" + section + "] " + text;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Only the end of the line is compared, so whatever precedes the section does not matter.
        // The size test comes first, as the subtraction would wrap around on a shorter line.
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return i;
    }
    return std::string::npos;
}

bool LogHas(const XdgSandbox& sandbox, const std::string& section, const std::string& text) {
    // Reads the log anew on each call, so it can serve as a WaitFor() predicate; a log that does
    // not exist yet gives false.
    return FindLogLine(ReadLines(sandbox.ProcessLog()), section, text) != std::string::npos;
}

// The sandbox parameter is unused: its constructor has already set the environment the server
// inherits. Asking for it makes sure the caller has one.
std::unique_ptr<Process> StartServer(const XdgSandbox&, const std::vector<std::string>& extraArgs, int timeoutMs,
                                     bool silent) {
    std::vector<std::string> args;
    if (silent) args.push_back("-S");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto server = std::make_unique<Process>(BinDir() + "/qmtser", args);
    bool ready = WaitFor(
        [&] {
            // A server that has ended will never answer, so the wait stops here and the check
            // after it reports the failure.
            if (!server->Running()) return true;
            // Failed attempts are normal while the server starts, so kAnyExit keeps them from
            // failing the test.
            RunResult r = Send({"--timeout", "500", "5"}, 3000, kAnyExit);
            return r.exitCode == 0 && r.out == "00\n";
        },
        timeoutMs);
    if (!ready || !server->Running()) {
        // Why it is not up: its status and standard error with the failure.
        server->Kill();
        // After the kill, a server that was still running is described as killed by a signal,
        // while one that ended by itself shows its own status.
        ADD_FAILURE() << "the server did not come up within " << timeoutMs << " ms: " << server->Describe();
        return nullptr;
    }
    return server;
}

}  // namespace testsupport
