#pragma once
// The base of every instrument simulator: a pseudo-terminal pair whose slave
// the server opens as its serial port, and a loop that reads what the server
// sends, answers through a handler or a script, and records every byte in
// both directions.
//
// In-process (tests): construct, set a handler or script, Start(); the loop
// runs on a thread of its own. Standalone (family simulator programs): see
// Standalone.h.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// A piece of a reply, written after waiting delayMs (counted from the end of
// the piece before it, or from the moment the reply was queued).
struct Chunk {
    std::string bytes;
    int delayMs = 0;
    // Paced: delayMs counts from when the piece before was due, so a late
    // loop catches up and a long run of pieces keeps its rate (a line
    // trickling at its baud rate) instead of adding up every lateness.
    bool paced = false;
};
using Reply = std::vector<Chunk>;

// A reply written at once in one piece.
Reply Say(std::string bytes);
// A reply cut into `pieces` parts of about equal size, delayMs before each
// part after the first.
Reply Split(const std::string& bytes, size_t pieces, int delayMs);

// The line settings the server chose, read from the terminal.
struct LineSettings {
    int baud = 0;
    int byteSize = 8;
    bool parity = false;
    bool oddParity = false;
    bool twoStopBits = false;
    bool xonXoff = false;  // IXON and IXOFF
    bool raw = false;      // no echo, no line editing, no output processing
    unsigned char xonChar = 0;
    unsigned char xoffChar = 0;
};

struct Record {
    enum Direction { FromServer, ToServer };
    Direction direction;
    std::string bytes;
    Clock::time_point time;
};

class Simulator {
public:
    // Gets every byte received and not yet consumed; erases what it has
    // handled and returns what to answer (possibly nothing).
    using Handler = std::function<Reply(std::string& pending)>;

    // Opens the pair and keeps a descriptor of the slave open, so the server
    // may close and reopen the port. Throws std::runtime_error on failure.
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The device file the server opens (for the user ini "SerialDevices").
    const std::string& SlavePath() const { return mSlavePath; }

    // Replaces the script below with a handler of its own.
    void SetHandler(Handler handler);
    // A handler that gets whole lines (terminator included).
    void SetLineHandler(char terminator, std::function<Reply(const std::string& line)> handler);
    // Script: steps are met in order, each once: when the input holds
    // `expect`, everything up to its end is consumed and `reply` is sent.
    void Expect(std::string expect, Reply reply);
    // Script: a standing rule, used whenever no step is waiting for its turn.
    void Respond(std::string request, Reply reply);
    // Silent: everything is received and recorded, nothing is answered.
    void SetSilent(bool silent);
    // Paced: output goes out at the line's rate (the rate the server set,
    // 10 bits a byte), as on a real line, instead of all at once.
    void SetPaced(bool paced);

    void Start();  // runs the loop on a thread
    void Stop();   // ends the loop (Start's thread or Run's)
    void Run();    // runs the loop in the calling thread until Stop
    // For signal handlers: async-signal-safe.
    void RequestStop();

    // Sends bytes to the server, unasked (garbage, notices, floods).
    void Send(Reply reply);
    void Send(std::string bytes) { Send(Say(std::move(bytes))); }
    // Holds (or lets go) the server's output the way a flow-control stop from
    // the instrument does: the server's writes wait until the hold is lifted,
    // by this or by the server itself.
    void HoldOutput(bool hold);
    // Closes the master side: the server sees a hang-up. Returns when done.
    void HangUp();
    bool IsHungUp() const;

    // Line faults, the same for every family (the standalone programs take
    // them as control lines, see FaultControl).
    // Every later reply goes out `bytes` bytes at a time, paced delayMs
    // apart (0 bytes: whole again).
    void SetSplitReplies(size_t bytes, int delayMs);
    // The next reply stops halfway and the line hangs up after it.
    void HangUpMidReply();
    // The instrument answers at `baud`: while the rate the server set
    // differs, its answers arrive garbled, as between two UARTs at different
    // rates. It still hears the commands, so each one is answered (0: no
    // such fault).
    void SetInstrumentBaud(int baud);
    // Noise on the line: flow-control characters, a zero, bytes with the
    // high bit set, a lone line end.
    static std::string Garbage();
    // One control line: "fault silent on|off", "fault garbage [HEX]",
    // "fault split N [MS]" / "fault split off", "fault paced on|off",
    // "fault hangup-mid",
    // "fault hangup", "fault baud N|off", "fault off" (clears every fault
    // but a hang-up). False for any other line.
    bool FaultControl(const std::string& line);

    std::string Received() const;
    std::string Sent() const;
    std::vector<Record> Records() const;
    void ClearRecords();
    // Wait until Received() holds at least count bytes / contains text.
    bool WaitReceived(size_t count, int timeoutMs) const;
    bool WaitReceived(const std::string& text, int timeoutMs) const;
    // Wait until every queued reply is written.
    bool WaitSent(int timeoutMs) const;
    // When the write that carried the most recent bytes began.
    Clock::time_point LastSendTime() const;

    LineSettings GetLineSettings() const;

private:
    struct Rule {
        std::string expect;
        Reply reply;
    };
    void Loop();
    void Wake();
    void OnInput(const char* data, size_t n);
    Reply RunScript(std::string& pending);
    void Queue(Reply reply);
    void WriteDue();
    void CloseMaster();
    bool RatesDiffer() const;

    int mMaster = -1;
    int mSlave = -1;
    int mWake[2] = {-1, -1};
    std::string mSlavePath;
    std::thread mThread;
    std::thread::id mLoopThread;
    std::atomic<bool> mStop {false};

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    Handler mHandler;
    std::deque<Rule> mSteps;
    std::vector<Rule> mRules;
    bool mSilent = false;
    bool mPaced = false;
    bool mHangUpWanted = false;
    bool mHungUp = false;
    size_t mSplitBytes = 0;
    int mSplitDelayMs = 0;
    bool mHangUpMidReply = false;
    bool mHangUpAfterWrite = false;
    int mInstrumentBaud = 0;
    std::string mPending;
    std::deque<Chunk> mOutgoing;
    size_t mOutgoingDone = 0;  // bytes of the front piece already written
    Clock::time_point mFrontDue;
    Clock::time_point mLastSend;
    std::string mReceived, mSent;
    std::vector<Record> mRecords;
};

// Turns \r \n \t \\ \0 and \xHH in a command-line text into bytes.
std::string Unescape(const std::string& text);

// Reads control lines from standard input on a thread of its own: each goes
// to `family` first (its own commands), then to the line's FaultControl.
// Each line is acknowledged on standard output once it has been acted on:
// "ok LINE" when `family` or FaultControl took it, "error unknown control:
// LINE" (also on standard error) when neither did. Whatever a command prints
// itself comes before its acknowledgement. The thread ends with the input.
void ReadControlLines(Simulator& line, std::function<bool(const std::string&)> family = {});

}  // namespace sim
