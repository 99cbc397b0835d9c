#pragma once
// Helpers for end-to-end tests: private XDG folders, child processes of the
// real programs, and reading the process log.
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A fresh temporary folder, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Points XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_STATE_HOME of this process
// (and so of every child it starts) into a temporary folder.
class XdgSandbox {
public:
    XdgSandbox();
    ~XdgSandbox();
    std::string UserIni() const;      // the server's user ini
    std::string ProcessLog() const;   // the server's process log
    std::string RuntimeDir() const;
    const TempDir& Root() const { return mRoot; }

private:
    TempDir mRoot;
    std::vector<std::pair<std::string, std::string>> mSaved;
};

// The folder of the built programs (VIREON_BIN, set by CTest).
std::string BinDir();

// Puts this process into the locale of its environment, as the GUI library
// does for the server, so that a run under LC_ALL=de_DE.UTF-8 reads and
// writes numbers as a German desktop would. Empty when that worked, else why
// not (a locale named in LC_ALL that is not generated on this machine).
std::string UseEnvironmentLocale();

// Passed as the expected exit code when the caller judges the code itself.
constexpr int kAnyExit = -1000;

// How long a program may take to end after SIGTERM (a sanitized server
// writes its reports on the way out).
constexpr int kStopTimeoutMs = 30000;

// A running child process. Its standard output and standard error are kept
// (Out(), Err()) and shown with any failure about it.
//
// At destruction a process still running is stopped as a user stops it
// (SIGTERM), and it must then end with exit code 0, as must one that ended
// by itself without the test asking for its status (Stop, Wait, Finish): a
// crash, a sanitizer's report or a hang at shutdown fails the test. A test
// that means to kill it says so with Kill().
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t Pid() const { return mPid; }
    bool Running();
    // Sends a signal and waits up to timeoutMs for the exit; returns the exit
    // status (as from waitpid) or -1 when it did not end. The caller judges
    // the status.
    int Stop(int signal, int timeoutMs);
    int Wait(int timeoutMs);
    // Waits up to timeoutMs for its end (killing it when it does not come)
    // and checks its exit code; returns its standard output.
    std::string Finish(int timeoutMs, int expectExit = 0);
    // Ends it with SIGKILL, on purpose.
    void Kill();
    std::string Out() const;
    std::string Err() const;
    // The program, its exit status, and the end of its standard error, for
    // a failure message.
    std::string Describe() const;

private:
    std::string mProgram;
    pid_t mPid = -1;
    int mStatus = -1;
    bool mJudged = false;  // the test has asked for the exit status
    int mOut = -1, mErr = -1;
};

// Starts vireon-listen in the background as `as`, registered with each of
// `registrations` (e.g. "45,47") and with the further options, and returns
// once the server has answered every registration (vireon-listen says so
// on standard error). Fails the test and returns nullptr when that does not
// happen within timeoutMs.
std::unique_ptr<Process> Listen(const std::string& as, const std::string& registrations,
                                const std::vector<std::string>& options = {}, int timeoutMs = 20000);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end and captures its output. An exit code other
// than expectExit (kAnyExit: any) fails the test, with the program's
// standard error in the message.
RunResult Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 20000,
              int expectExit = 0);

// Runs vireon-send with the given arguments.
RunResult Send(const std::vector<std::string>& args, int timeoutMs = 20000, int expectExit = 0);

// A socket connected to the server's (QMTSER's) endpoint in the sandbox, for
// a test that speaks the post office frames itself; -1 on failure.
int ConnectToServer(const XdgSandbox& sandbox);

// Sends one request to the server (QMTSER) as `asName`, speaking the post
// office frames over its socket directly: no program is started on the way,
// so the time it takes is the server's. Returns true with the answer's block
// in `block`, false when no answer came within timeoutMs.
bool AskServer(const XdgSandbox& sandbox, const std::string& asName, int message, std::string& block,
               int timeoutMs);

// One request of AskServerInTurn and what became of it.
struct Asked {
    explicit Asked(int message, std::string block = {}) : message(message), block(std::move(block)) {}
    int message;
    std::string block;     // the request's block
    bool answered = false;
    std::string answer;    // the answer's block
};
// Sends the requests in turn over one connection as `asName` and waits
// until the last one is answered (or timeoutMs has passed). The server
// serves one client's messages in the order they came and answers a request
// while it handles it, so a request still unanswered when a later one has
// its answer was never answered. Returns whether the last was answered.
bool AskServerInTurn(const XdgSandbox& sandbox, const std::string& asName, std::vector<Asked>& requests,
                     int timeoutMs);

// Waits until the predicate holds, processing nothing else; false on time-out.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
// The lines of a text (vireon-listen's output), without their ends.
std::vector<std::string> Lines(const std::string& text);
// Splits at blanks and line ends (the bytes vireon-send prints).
std::vector<std::string> Words(const std::string& text);

// Index of the first process-log line at or after `from` that ends with
// "[section] text"; npos when there is none.
size_t FindLogLine(const std::vector<std::string>& lines, const std::string& section, const std::string& text,
                   size_t from = 0);
bool LogHas(const XdgSandbox& sandbox, const std::string& section, const std::string& text);

// A simulator program (vireon-qmtsim and the like): its first output line
// is the device path; lines written to it steer the simulated instrument,
// and it acknowledges each ("ok LINE") once it has acted on it.
class Simulator {
public:
    Simulator(const std::string& program, const std::vector<std::string>& args);
    ~Simulator();
    const std::string& DevicePath() const { return mPath; }
    bool Ok() const { return !mPath.empty(); }
    // Sends a control line and waits for its acknowledgement: true once the
    // simulator has acted on it; a refused (unknown, misspelt) line or no
    // acknowledgement fails the test.
    bool Control(const std::string& line, int timeoutMs = 10000);
    // The next line of its output other than an acknowledgement, or "" when
    // none came in time.
    std::string ReadLine(int timeoutMs);
    // Ends it with SIGTERM; it must end with exit code 0.
    void Stop();

private:
    std::string NextLine(int timeoutMs);

    std::string mProgram;
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    int mErr = -1;
    std::string mPath;
    std::string mPartial;               // output read past the last line end
    std::vector<std::string> mPrinted;  // lines read while waiting for an acknowledgement
};

// The file a simulator program appends what it receives to (its --record
// option); each Fresh() returns what came since the previous one.
class ReceivedLog {
public:
    explicit ReceivedLog(std::string path) : mPath(std::move(path)) {}
    const std::string& Path() const { return mPath; }
    // Waits up to 3 s until at least `count` new bytes are there (the
    // simulator records on its own thread).
    std::string Fresh(size_t count = 0);

private:
    std::string mPath;
    size_t mSeen = 0;
};

// The little-endian floats in a block printed by vireon-send, `count` of
// them from word `first` on.
std::vector<float> HexFloats(const std::vector<std::string>& words, size_t first, size_t count);

// Writes a user ini that makes the server connect to COM1 = devicePath at
// the given baud rate at start-up; `more` is appended (further sections).
void WriteInstrumentIni(const XdgSandbox& sandbox, const std::string& devicePath, int baud,
                        const std::string& more = "");

// The user ini's section that turns the idle run (connection checks, notices
// pushed from the idle handler) off.
inline constexpr const char* kNoIdleRun = "\n[Polling]\nDisabled=TRUE\n";

// Starts the server (qmtser -S, or without -S when not silent) in the
// sandbox and waits until it answers message 5 with 00 (its event loop
// runs). Returns nullptr on failure.
std::unique_ptr<Process> StartServer(const XdgSandbox& sandbox, const std::vector<std::string>& extraArgs = {},
                                     int timeoutMs = 20000, bool silent = true);

}  // namespace testsupport
