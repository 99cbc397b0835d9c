/*
 * Plays a serial device on a pseudo-terminal: the server opens the slave path, and one loop thread
 * serves the master side. Input collects as pending bytes and goes to a handler, by default the
 * script of steps and rules, which consumes what it understands and returns chunks with delays.
 * Those pass through the line faults into an outgoing queue, which the loop writes as each chunk
 * falls due. Queue, records and switches are shared with other threads under one mutex, and a pipe
 * wakes the loop from its poll. Handlers and replies should be set before Start, or early input
 * meets the previous ones.
 */
#include "Simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "Numbers.h"
#include "SerialLine.h"

namespace sim {

namespace {
// Input that no rule ever matches is dropped from the front past this size.
constexpr size_t kPendingLimit = 64 * 1024;

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// What a UART makes of bytes sent at another rate: each byte turns into
// another, the same one every time.
void Garble(std::string& bytes) {
    // Multiplying by an odd number modulo 256 can be undone, so two different bytes never garble
    // to the same one. Example: 0x41 ^ 0xA5 = 228, 228 * 29 + 7 = 6619, and its low byte is 0xDB.
    for (char& c : bytes) {
        const unsigned b = static_cast<unsigned char>(c);
        c = static_cast<char>(((b ^ 0xA5u) * 29u + 7u) & 0xFFu);
    }
}
}  // namespace

Reply Say(std::string bytes) { return Reply {Chunk {std::move(bytes), 0}}; }

// The last piece takes the remainder: 10 bytes in 3 pieces give 3, 3 and 4. The first piece goes
// without delay, the others each wait delayMs.
Reply Split(const std::string& bytes, size_t pieces, int delayMs) {
    Reply reply;
    // Never more pieces than bytes, and at least one, so the division below cannot be by zero;
    // empty input yields one empty chunk.
    pieces = std::max<size_t>(1, std::min(pieces, std::max<size_t>(1, bytes.size())));
    const size_t size = bytes.size() / pieces;
    for (size_t i = 0, at = 0; i < pieces; ++i) {
        size_t n = i + 1 == pieces ? bytes.size() - at : size;
        reply.push_back(Chunk {bytes.substr(at, n), i == 0 ? 0 : delayMs});
        at += n;
    }
    return reply;
}

// A backslash at the very end stays as it is, and an unlisted escape loses only its backslash, so
// a doubled one gives a single backslash.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case 'x':
                // Both digits must be present: \x41 becomes 'A', while \x4 keeps its text
                // unchanged.
                if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                    out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    out += "\\x";
                }
                break;
            default: out += c;
        }
    }
    return out;
}

Simulator::Simulator() {
    mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mMaster < 0) throw SystemError("posix_openpt");
    if (::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0) {
        ::close(mMaster);
        throw SystemError("unlockpt");
    }
    char name[128];
    if (::ptsname_r(mMaster, name, sizeof name) != 0) {
        ::close(mMaster);
        throw SystemError("ptsname");
    }
    mSlavePath = name;
    // Held open for the simulator's whole life: the master would otherwise report a hang-up
    // whenever the server closed its side, and the line settings are read through this descriptor.
    mSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mSlave < 0) {
        ::close(mMaster);
        throw SystemError("open " + mSlavePath);
    }
    // Raw from the start: until the server sets its line, the default
    // canonical mode would echo our replies back to us.
    termios tio {};
    ::tcgetattr(mSlave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(mSlave, TCSANOW, &tio);
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    // Non-blocking at both ends: a wake-up never stalls its caller, and the loop can drain the
    // pipe until it is empty.
    if (::pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(mSlave);
        ::close(mMaster);
        throw SystemError("pipe");
    }
    // The default script.
    mHandler = [this](std::string& pending) { return RunScript(pending); };
}

Simulator::~Simulator() {
    // The loop thread must have ended before the descriptors it polls are closed.
    Stop();
    CloseMaster();
    if (mSlave >= 0) ::close(mSlave);
    ::close(mWake[0]);
    ::close(mWake[1]);
}

void Simulator::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHandler = std::move(handler);
}

// The handler gets each complete line with its terminator. With '\r', "A\rB\rC" yields two calls,
// and "C" stays pending until its end arrives.
void Simulator::SetLineHandler(char terminator, std::function<Reply(const std::string& line)> handler) {
    SetHandler([terminator, handler = std::move(handler)](std::string& pending) {
        Reply reply;
        size_t end;
        while ((end = pending.find(terminator)) != std::string::npos) {
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            for (Chunk& c : handler(line)) reply.push_back(std::move(c));
        }
        return reply;
    });
}

// Steps are used up in the order they were added, each one once.
void Simulator::Expect(std::string expect, Reply reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSteps.push_back(Rule {std::move(expect), std::move(reply)});
}

// Rules can answer repeatedly, but they are consulted only while no step is left.
void Simulator::Respond(std::string request, Reply reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRules.push_back(Rule {std::move(request), std::move(reply)});
}

// Input that arrives during silence is recorded but not kept for the handler, so it gets no late
// answer. Replies already queued still go out.
void Simulator::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSilent = silent;
}

void Simulator::SetPaced(bool paced) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPaced = paced;
    }
    Wake();
}

// Consumes matches from the pending bytes until none is left, so one read can yield several
// replies. Bytes in front of a match are dropped with it; without a match everything stays for the
// next input.
Reply Simulator::RunScript(std::string& pending) {
    std::lock_guard<std::mutex> lock(mMutex);
    Reply reply;
    for (;;) {
        const Rule* hit = nullptr;
        size_t at = std::string::npos;
        // While a step waits, only that step may match; a request known to the rules stays pending
        // until the script gets past it.
        if (!mSteps.empty()) {
            at = pending.find(mSteps.front().expect);
            if (at != std::string::npos) hit = &mSteps.front();
        } else {
            for (const Rule& r : mRules) {
                size_t p = pending.find(r.expect);
                // The match that begins earliest in the input wins; at the same position the
                // strict comparison keeps the rule added first.
                if (p != std::string::npos && (at == std::string::npos || p < at)) at = p, hit = &r;
            }
        }
        if (!hit) break;
        pending.erase(0, at + hit->expect.size());
        reply.insert(reply.end(), hit->reply.begin(), hit->reply.end());
        // The step goes only after its reply has been copied, since hit points into the queue.
        if (!mSteps.empty() && hit == &mSteps.front()) mSteps.pop_front();
    }
    return reply;
}

void Simulator::Start() {
    // A second call while the thread exists does nothing; after a joined Stop the loop can be
    // started again.
    if (mThread.joinable()) return;
    mStop = false;
    mThread = std::thread([this] { Run(); });
}

void Simulator::Stop() {
    RequestStop();
    // A thread cannot join itself, so a call from a handler only asks for the stop and the loop
    // ends after its current turn.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void Simulator::RequestStop() {
    // The flag is set before the wake-up, so the woken loop finds it; an idle loop polls without a
    // timeout and would not notice otherwise.
    mStop = true;
    Wake();
}

void Simulator::Wake() {
    char c = 1;
    // A failed write to a full pipe does no harm, because the bytes already in it wake the loop.
    [[maybe_unused]] ssize_t n = ::write(mWake[1], &c, 1);
}

void Simulator::Run() {
    {
        // Published so that HangUp and FaultControl can tell whether a loop is running and whether
        // they are on its thread.
        std::lock_guard<std::mutex> lock(mMutex);
        mLoopThread = std::this_thread::get_id();
    }
    Loop();
    std::lock_guard<std::mutex> lock(mMutex);
    mLoopThread = {};
}

void Simulator::Send(Reply reply) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Queue(std::move(reply));
    }
    Wake();
}

// Called with the lock held.
void Simulator::Queue(Reply reply) {
    // Once the line is gone, replies are dropped instead of piling up.
    if (mHungUp) return;
    // The rates are compared when the reply is queued; a later change of the server's rate leaves
    // queued bytes as they are.
    if (RatesDiffer())
        for (Chunk& c : reply) Garble(c.bytes);
    if (mHangUpMidReply && !reply.empty()) {
        // Half of the reply's bytes, then the line goes.
        size_t total = 0;
        // Chunks of 5 and 4 bytes make 9, so 4 are kept: the first is cut to 4 and the second
        // dropped. An empty reply leaves the fault armed for the next one.
        for (const Chunk& c : reply) total += c.bytes.size();
        size_t keep = total / 2;
        Reply cut;
        for (Chunk& c : reply) {
            if (keep == 0) break;
            if (c.bytes.size() > keep) c.bytes.resize(keep);
            keep -= c.bytes.size();
            cut.push_back(std::move(c));
        }
        reply = std::move(cut);
        mHangUpMidReply = false;
        mHangUpAfterWrite = true;
        // A one-byte reply is cut to nothing. With an empty queue no write would follow to trigger
        // the hang-up, so it is requested here.
        if (reply.empty() && mOutgoing.empty()) mHangUpWanted = true;
        Wake();
    }
    // With a size of 4, a 10-byte chunk becomes 4, 4 and 2. The first piece keeps the chunk's own
    // delay; the others are marked as paced and use the split delay.
    if (mSplitBytes > 0) {
        Reply pieces;
        for (const Chunk& c : reply)
            for (size_t at = 0; at < c.bytes.size(); at += mSplitBytes)
                pieces.push_back(Chunk {c.bytes.substr(at, mSplitBytes), at == 0 ? c.delayMs : mSplitDelayMs, at != 0});
        reply = std::move(pieces);
    }
    for (Chunk& c : reply) {
        // Only a chunk that becomes the front gets its due time here; the others get theirs in
        // WriteDue when they move up. The old due time counts too, since in paced mode it says
        // when the line becomes free.
        if (mOutgoing.empty()) mFrontDue = std::max(mFrontDue, Clock::now()) + std::chrono::milliseconds(c.delayMs);
        mOutgoing.push_back(std::move(c));
    }
    mChanged.notify_all();
}

void Simulator::HangUp() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mHungUp) return;
    // Without a loop nobody would serve the request, and on the loop's own thread the wait below
    // would never end, so the line is closed directly. The lock is released first because
    // CloseMaster takes it.
    if (mLoopThread == std::thread::id {} || std::this_thread::get_id() == mLoopThread) {
        lock.unlock();
        CloseMaster();
        return;
    }
    // The loop polls and reads the descriptor without the lock, so the closing is left to it.
    mHangUpWanted = true;
    lock.unlock();
    Wake();
    lock.lock();
    mChanged.wait(lock, [this] { return mHungUp; });
}

bool Simulator::IsHungUp() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHungUp;
}

// A size of 0 turns splitting off; replies already queued keep their pieces.
void Simulator::SetSplitReplies(size_t bytes, int delayMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSplitBytes = bytes;
    mSplitDelayMs = std::max(0, delayMs);
}

void Simulator::HangUpMidReply() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHangUpMidReply = true;
}

void Simulator::SetInstrumentBaud(int baud) {
    std::lock_guard<std::mutex> lock(mMutex);
    mInstrumentBaud = std::max(0, baud);
}

// Called with the lock held.
bool Simulator::RatesDiffer() const {
    // Takes no lock of its own through GetLineSettings, which matters as the caller holds it. A
    // rate of 0 switches the comparison off.
    return mInstrumentBaud > 0 && GetLineSettings().baud != mInstrumentBaud;
}

// The explicit length is needed because of the zero byte inside; without it the string would end
// after two bytes.
std::string Simulator::Garbage() { return std::string("\x13\xFF\x00\x80\xFE~#\x1B\r\n\x11\x13:\x02\x03\r\x11", 17); }

bool Simulator::FaultControl(const std::string& line) {
    std::istringstream in(line);
    std::string word, what, value;
    in >> word >> what >> value;
    if (word != "fault") return false;
    if (what == "silent" && (value == "on" || value == "off")) {
        SetSilent(value == "on");
    } else if (what == "garbage") {
        // Hex digits come in pairs. The bytes are gathered before anything is sent, so a bad pair
        // refuses the whole command.
        if (value.size() % 2) return false;
        std::string bytes;
        for (size_t i = 0; i < value.size(); i += 2) {
            std::optional<unsigned char> byte = Numbers::Parse<unsigned char>(std::string_view(value).substr(i, 2), 16);
            if (!byte) return false;
            bytes += static_cast<char>(*byte);
        }
        Send(bytes.empty() ? Garbage() : bytes);
        // Done once the bytes are on the line, when a loop runs that writes
        // them and it is not this thread.
        bool otherLoop;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            otherLoop = mLoopThread != std::thread::id {} && std::this_thread::get_id() != mLoopThread;
        }
        if (otherLoop) WaitSent(5000);
    } else if (what == "split") {
        if (value == "off") {
            SetSplitReplies(0, 0);
        } else {
            std::string delay;
            in >> delay;
            std::optional<size_t> bytes = Numbers::Parse<size_t>(value);
            // The delay is optional and defaults to 2 ms: "fault split 4 10" sends pieces of 4
            // bytes, 10 ms apart.
            std::optional<int> ms = delay.empty() ? std::optional<int>(2) : Numbers::Parse<int>(delay);
            if (!bytes || !ms) return false;
            SetSplitReplies(*bytes, *ms);
        }
    } else if (what == "paced" && (value == "on" || value == "off")) {
        SetPaced(value == "on");
    } else if (what == "hangup-mid") {
        HangUpMidReply();
    } else if (what == "hangup") {
        HangUp();
    } else if (what == "baud") {
        std::optional<int> baud = value == "off" ? std::optional<int>(0) : Numbers::Parse<int>(value);
        if (!baud) return false;
        SetInstrumentBaud(*baud);
    } else if (what == "off") {
        // Ends the lasting faults, but a line already hung up stays so.
        SetSilent(false);
        SetSplitReplies(0, 0);
        SetPaced(false);
        SetInstrumentBaud(0);
        // Locked only now: the setters above lock the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(mMutex);
        mHangUpMidReply = false;
    } else {
        return false;
    }
    return true;
}

// The family's own commands come first, and the line faults are tried only when it refuses. Each
// non-empty line gets one answer; end of input ends only this reader.
void ReadControlLines(Simulator& line, std::function<bool(const std::string&)> family) {
    // A reader that has gone away must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // The thread may still wait in a read when the program ends.
    std::thread([&line, family = std::move(family)] {
        for (std::string command; std::getline(std::cin, command);) {
            if (command.empty()) continue;
            // The command is in force when it is acknowledged: whoever steers
            // the instrument waits for this line instead of guessing a pause.
            const bool known = (family && family(command)) || line.FaultControl(command);
            std::printf("%s %s\n", known ? "ok" : "error unknown control:", command.c_str());
            // Standard output to a pipe is buffered, so without the flush the waiting side would
            // not see the answer.
            std::fflush(stdout);
            if (!known) std::fprintf(stderr, "unknown control: %s\n", command.c_str());
        }
    }).detach();
}

// May be called repeatedly. Clearing the queue also releases threads in WaitSent, and the hung-up
// flag those in HangUp.
void Simulator::CloseMaster() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mMaster >= 0) ::close(mMaster);
    mMaster = -1;
    mHungUp = true;
    mHangUpWanted = false;
    mHangUpAfterWrite = false;
    mOutgoing.clear();
    mChanged.notify_all();
}

void Simulator::OnInput(const char* data, size_t n) {
    std::string pending;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::string bytes(data, n);
        mReceived += bytes;
        mRecords.push_back(Record {Record::FromServer, bytes, Clock::now()});
        mChanged.notify_all();
        if (mSilent) return;
        mPending += bytes;
        // Only this thread touches mPending, so the handler may run unlocked
        // and call back into the simulator (Send, HangUp).
        pending.swap(mPending);
        handler = mHandler;
    }
    // Runs unlocked because the script handler takes the mutex itself. What a handler passes to
    // Send is queued ahead of the reply it returns.
    Reply reply = handler ? handler(pending) : Reply {};
    std::lock_guard<std::mutex> lock(mMutex);
    // Drops the oldest bytes first, since the end may hold the start of a request still arriving.
    if (pending.size() > kPendingLimit) pending.erase(0, pending.size() - kPendingLimit);
    mPending.swap(pending);
    Queue(std::move(reply));
}

// Writes what is due of the front piece; called on the loop thread.
void Simulator::WriteDue() {
    std::lock_guard<std::mutex> lock(mMutex);
    while (!mOutgoing.empty() && mMaster >= 0 && Clock::now() >= mFrontDue) {
        Chunk& front = mOutgoing.front();
        size_t left = front.bytes.size() - mOutgoingDone;
        const Clock::time_point before = Clock::now();
        // Paced: the bytes the line has carried by a millisecond from now
        // (at least one), counted from when it became free; a late wake-up
        // is made up by the next piece.
        const int baud = mPaced ? SerialLine::GetSpeed(mSlave) : 0;
        // At most 2 ms of lateness is made up, so a long idle time does not turn into a burst.
        Clock::time_point lineFree = std::max(mFrontDue, before - std::chrono::milliseconds(2));
        if (baud > 0) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(before + std::chrono::milliseconds(1) -
                                                                            lineFree).count();
            // At 9600 baud 1000 us carry 0.96 bytes, raised to one; 3000 us carry 2.88, cut to
            // two. At 115200 baud 1000 us allow 11.
            left = std::min(left, std::max<size_t>(1, static_cast<size_t>(us * baud / 10 / 1000000)));
        }
        ssize_t n = left ? ::write(mMaster, front.bytes.data() + mOutgoingDone, left) : 0;
        // The line is busy for 10 bits a byte: two bytes at 9600 baud move the due time on by 2083
        // us.
        if (n > 0 && baud > 0) mFrontDue = lineFree + std::chrono::microseconds(int64_t{n} * 10 * 1000000 / baud);
        if (n < 0) return;  // EAGAIN: the server's side is full; poll says when to go on
        if (n > 0) {
            std::string written = front.bytes.substr(mOutgoingDone, static_cast<size_t>(n));
            mSent += written;
            // The time from before the write, so the server's reaction cannot seem to precede it.
            mLastSend = before;
            mRecords.push_back(Record {Record::ToServer, std::move(written), mLastSend});
            mOutgoingDone += static_cast<size_t>(n);
        }
        if (mOutgoingDone < front.bytes.size()) {
            if (baud > 0) continue;  // the rest when the line is free
            return;
        }
        // An empty chunk also ends here once due, having written nothing; it acts as a pause.
        mOutgoing.pop_front();
        mOutgoingDone = 0;
        if (!mOutgoing.empty()) {
            // A piece of a split reply follows its predecessor's due time;
            // any other waits from when the line is free.
            const Chunk& next = mOutgoing.front();
            const Clock::time_point now = Clock::now();
            // Counting from the planned time keeps the rhythm: with 2 ms delays, a piece written 1
            // ms late is followed after 1 ms, not 2.
            mFrontDue = next.paced ? std::max(now, mFrontDue + std::chrono::milliseconds(next.delayMs))
                                   : std::max(mFrontDue, now) + std::chrono::milliseconds(next.delayMs);
        } else if (mHangUpAfterWrite) {
            // Needs no wake-up: this runs on the loop thread, which checks the flag at the start
            // of its next turn.
            mHangUpWanted = true;
        }
        mChanged.notify_all();
    }
}

void Simulator::Loop() {
    char buffer[4096];
    while (!mStop) {
        int timeout = -1;
        short masterEvents = 0;
        int master;
        bool hangUp;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            hangUp = mHangUpWanted;
        }
        if (hangUp) {
            CloseMaster();
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            master = mMaster;
            if (master >= 0) {
                masterEvents = POLLIN;
                if (!mOutgoing.empty()) {
                    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of spinning with a zero
                    // timeout. Writability is asked for only once the chunk is due, as it would
                    // otherwise end the poll at once.
                    auto wait = std::chrono::ceil<std::chrono::milliseconds>(mFrontDue - Clock::now()).count();
                    if (wait <= 0)
                        masterEvents |= POLLOUT;
                    else
                        timeout = static_cast<int>(wait);
                }
            }
        }
        pollfd fds[2] = {{mWake[0], POLLIN, 0}, {master, masterEvents, 0}};
        // After a hang-up only the wake pipe is polled, and the loop lives on until it is stopped.
        int r = ::poll(fds, master >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN)
            while (::read(mWake[0], buffer, sizeof buffer) > 0) {
            }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Checked again because the request may have come during the poll; no further input or
            // output is then served.
            hangUp = mHangUpWanted;
        }
        if (hangUp) {
            CloseMaster();
            continue;
        }
        if (master < 0) continue;
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) OnInput(buffer, static_cast<size_t>(n));
        }
        WriteDue();
    }
}

std::string Simulator::Received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

std::string Simulator::Sent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
}

std::vector<Record> Simulator::Records() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

// Pending input is kept, so a half-received request can still complete.
void Simulator::ClearRecords() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.clear();
    mReceived.clear();
    mSent.clear();
}

// Counts the bytes since the start or the last ClearRecords, not since this call; returns false on
// timeout.
bool Simulator::WaitReceived(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mReceived.size() >= count; });
}

bool Simulator::WaitReceived(const std::string& text, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return mReceived.find(text) != std::string::npos; });
}

bool Simulator::WaitSent(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // True at once when nothing is queued, and also after a hang-up, which empties the queue.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mOutgoing.empty(); });
}

Clock::time_point Simulator::LastSendTime() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastSend;
}

// Suspends output on the slave side, so it is the server's writes that stall, not the replies.
void Simulator::HoldOutput(bool hold) { ::tcflow(mSlave, hold ? TCOOFF : TCOON); }

// The settings belong to the terminal, not to a descriptor, so the simulator's own slave
// descriptor shows what the server has set. If they cannot be read, the defaults are returned.
LineSettings Simulator::GetLineSettings() const {
    LineSettings s;
    termios tio {};
    if (::tcgetattr(mSlave, &tio) != 0) return s;
    s.baud = SerialLine::GetSpeed(mSlave);
    switch (tio.c_cflag & CSIZE) {
        case CS5: s.byteSize = 5; break;
        case CS6: s.byteSize = 6; break;
        case CS7: s.byteSize = 7; break;
        default: s.byteSize = 8;
    }
    s.parity = (tio.c_cflag & PARENB) != 0;
    s.oddParity = s.parity && (tio.c_cflag & PARODD);
    s.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    // Reported only when flow control is on in both directions.
    s.xonXoff = (tio.c_iflag & IXON) && (tio.c_iflag & IXOFF);
    s.raw = !(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(tio.c_oflag & OPOST) &&
            !(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
    s.xonChar = tio.c_cc[VSTART];
    s.xoffChar = tio.c_cc[VSTOP];
    return s;
}

}  // namespace sim
