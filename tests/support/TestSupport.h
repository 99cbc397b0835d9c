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

// A running child process, killed (SIGKILL) at destruction if still alive.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Process();
    pid_t Pid() const { return mPid; }
    bool Running();
    // Sends a signal and waits up to timeoutMs for the exit; returns the exit
    // status (as from waitpid) or -1 when it did not end.
    int Stop(int signal, int timeoutMs);
    int Wait(int timeoutMs);

private:
    pid_t mPid = -1;
    int mStatus = -1;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end and captures its output.
RunResult Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 20000);

// Runs vireon-send with the given arguments.
RunResult Send(const std::vector<std::string>& args, int timeoutMs = 20000);

// Sends one request to the server (QMTSER) as `asName`, speaking the post
// office frames over its socket directly: no program is started on the way,
// so the time it takes is the server's. Returns true with the answer's block
// in `block`, false when no answer came within timeoutMs.
bool AskServer(const XdgSandbox& sandbox, const std::string& asName, int message, std::string& block,
               int timeoutMs);

// Waits until the predicate holds, processing nothing else; false on time-out.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
// Splits at blanks and line ends (the bytes vireon-send prints).
std::vector<std::string> Words(const std::string& text);

// Index of the first process-log line at or after `from` that ends with
// "[section] text"; npos when there is none.
size_t FindLogLine(const std::vector<std::string>& lines, const std::string& section, const std::string& text,
                   size_t from = 0);
bool LogHas(const XdgSandbox& sandbox, const std::string& section, const std::string& text);

// A simulator program (vireon-qmtsim and the like): its first output line
// is the device path; lines written to it steer the simulated instrument.
class Simulator {
public:
    Simulator(const std::string& program, const std::vector<std::string>& args);
    ~Simulator();
    const std::string& DevicePath() const { return mPath; }
    bool Ok() const { return !mPath.empty(); }
    void Control(const std::string& line);
    // The next line of its output, or "" when none came in time.
    std::string ReadLine(int timeoutMs);
    void Stop();

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    std::string mPath;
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
// the given baud rate at start-up.
void WriteInstrumentIni(const XdgSandbox& sandbox, const std::string& devicePath, int baud);

// Starts the server (qmtser -S, or without -S when not silent) in the
// sandbox and waits until it answers message 5 with 00 (its event loop
// runs). Returns nullptr on failure.
std::unique_ptr<Process> StartServer(const XdgSandbox& sandbox, const std::vector<std::string>& extraArgs = {},
                                     int timeoutMs = 20000, bool silent = true);

}  // namespace testsupport
