/*
 * Parses the bytes a host sends to the simulated instrument and builds the replies. The line
 * object passes its unread bytes to Handle, which cuts out one command at a time, records it, gets
 * the reply from Answer and has AddAnswer split and delay it. The setters and Control, called from
 * other threads, change what later replies hold. mMutex guards that shared state: Handle keeps it
 * for the whole parse, so Answer and AddAnswer must not lock it again.
 */
#include "KV40Simulator.h"

#include <cmath>
#include <sstream>

#include "Numbers.h"

namespace kv40sim {

namespace {

constexpr char ESC = 0x1B;
constexpr char DC1 = 0x11;
constexpr char ENQ = 0x05;
constexpr size_t RawCount = 401;

}  // namespace

// Parentheses give 401 values of 5000 (reflectance 0.5); braces would make a list of two values.
KV40Simulator::KV40Simulator() : mRaw(RawCount, 5000) {
    // mLine is the last member and so is destroyed first, while the state this handler uses still
    // exists.
    mLine.SetHandler([this](std::string& pending) { return Handle(pending); });
}

void KV40Simulator::SetCalibrated(bool calibrated) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalibrated = calibrated;
}

bool KV40Simulator::IsCalibrated() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalibrated;
}

void KV40Simulator::SetAliveAnswer(char answer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAliveAnswer = answer;
}

void KV40Simulator::SetRawValues(const std::vector<uint16_t>& values) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRaw = values;
    // A short list is padded with zeros and a long one cut, so a block stays at 802 bytes.
    mRaw.resize(RawCount, 0);
}

void KV40Simulator::SetLevel(double v) {
    // No lock here: SetRawValues takes the mutex, which is not recursive. v may go up to 6.5535,
    // the most 16 bits hold.
    SetRawValues(std::vector<uint16_t>(RawCount, static_cast<uint16_t>(std::lround(v * 10000.0))));
}

void KV40Simulator::SetFetchBytes(int count) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFetchBytes = count;
}

void KV40Simulator::SetReplyDelay(const std::string& command, int delayMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDelays[command] = delayMs;
}

void KV40Simulator::SetSplit(size_t pieces, int delayMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSplitPieces = pieces == 0 ? 1 : pieces;
    mSplitDelayMs = delayMs;
}

void KV40Simulator::QueueReply(const std::string& command, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueued[command].push_back(bytes);
}

std::vector<std::string> KV40Simulator::Commands() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands;
}

void KV40Simulator::ClearCommands() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.clear();
}

std::vector<unsigned char> KV40Simulator::Block() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<unsigned char> block;
    for (uint16_t value : mRaw) {
        // High byte first: 5000 is 0x1388 and goes out as 13 88.
        block.push_back(static_cast<unsigned char>(value >> 8));
        block.push_back(static_cast<unsigned char>(value & 0xFF));
    }
    return block;
}

bool KV40Simulator::Control(const std::string& line) {
    std::istringstream in(line);
    std::string word, value;
    in >> word >> value;
    if (word == "calibrated" && (value == "on" || value == "off")) {
        SetCalibrated(value == "on");
    } else if (word == "silent" && (value == "on" || value == "off")) {
        mLine.SetSilent(value == "on");
    } else if (word == "level" && !value.empty()) {
        SetLevel(Numbers::LeadingDouble(value));
    } else if (word == "hangup") {
        mLine.HangUp();
    } else if (word == "delay" && !value.empty()) {
        int ms = 0;
        if (!(in >> ms)) return false;
        SetReplyDelay(value, ms);
    } else if (word == "reply" && !value.empty()) {
        // Reading stops at a blank, so one inside the reply needs an escape: "reply M0
        // XER\x2006\r" queues "XER 06\r".
        std::string bytes;
        in >> bytes;
        QueueReply(value, sim::Unescape(bytes));
    } else {
        return false;
    }
    return true;
}

// Called with the lock held.
std::string KV40Simulator::Answer(const std::string& command) {
    auto queued = mQueued.find(command);
    // A queued reply replaces the built-in answer and its effects: a queued "K\r" leaves
    // mCalibrated as it was.
    if (queued != mQueued.end() && !queued->second.empty()) {
        std::string bytes = queued->second.front();
        queued->second.pop_front();
        // A measurement the instrument confirms took place, whatever came before.
        if (command == "M0" && bytes.rfind("M", 0) == 0) mMeasured = mRaw;
        return bytes;
    }
    if (command == "F") return mCalibrated ? "m\r" : "k\r";
    if (command == "A0" || command == "A1") return "A\r";
    if (command == "K") {
        mCalibrated = true;
        return "K\r";
    }
    if (command == "M0") {
        if (!mCalibrated) return "XER 06\r";
        mMeasured = mRaw;
        return "M\r";
    }
    if (command == "B") {
        std::string block;
        for (uint16_t value : mMeasured ? *mMeasured : mRaw) {
            block += static_cast<char>(value >> 8);
            block += static_cast<char>(value & 0xFF);
        }
        // A count of 0 empties the block, so nothing is sent; 802 or more leaves it whole.
        if (mFetchBytes >= 0 && static_cast<size_t>(mFetchBytes) < block.size()) block.resize(mFetchBytes);
        return block;
    }
    return "XER 01\r";
}

void KV40Simulator::AddAnswer(sim::Reply& reply, const std::string& command, const std::string& bytes) {
    if (bytes.empty()) return;
    auto delay = mDelays.find(command);
    sim::Reply pieces = sim::Split(bytes, mSplitPieces, mSplitDelayMs);
    // Only the first piece takes the command's delay; the others keep the spacing of the split.
    if (delay != mDelays.end() && !pieces.empty()) pieces.front().delayMs = delay->second;
    reply.insert(reply.end(), pieces.begin(), pieces.end());
}

sim::Reply KV40Simulator::Handle(std::string& pending) {
    std::lock_guard<std::mutex> lock(mMutex);
    sim::Reply out;
    while (!pending.empty()) {
        if (pending[0] == ENQ) {
            pending.erase(0, 1);
            mCommands.push_back("ENQ");
            AddAnswer(out, "ENQ", std::string(1, mAliveAnswer));
            continue;
        }
        if (pending[0] != ESC) {
            // Noise between commands is dropped, as the instrument does.
            pending.erase(0, 1);
            continue;
        }
        // A lone ESC stays in pending, since the next byte decides how the command ends.
        if (pending.size() < 2) break;
        std::string command;
        // These two end without DC1, so waiting for one would hold back their answer.
        if (pending[1] == 'F' || pending[1] == 'B') {
            command = pending.substr(1, 1);
            pending.erase(0, 2);
        } else {
            const size_t end = pending.find(DC1);
            // The unfinished command stays, ESC included, and is parsed again from its start on
            // the next call.
            if (end == std::string::npos) break;
            // For ESC M 0 DC1, end is 3: the command is the 2 bytes after ESC, and 4 bytes are
            // erased.
            command = pending.substr(1, end - 1);
            pending.erase(0, end + 1);
        }
        mCommands.push_back(command);
        AddAnswer(out, command, Answer(command));
    }
    return out;
}

}  // namespace kv40sim
