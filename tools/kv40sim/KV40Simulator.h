#pragma once
// A KV40 on a pseudo-terminal: answers the alive probe, the state query, the
// trigger mode, calibration, measurement and the binary fetch of the last
// measurement, and records the commands it got. Thread-safe: the base's loop
// thread and the caller share the state under one lock.
//
// The fetch sends the block of the last measurement that succeeded (the
// values under the instrument, SetRawValues, before the first one): after a
// failed measurement it sends the older block again, as the instrument does.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Simulator.h"

namespace kv40sim {

class KV40Simulator {
public:
    KV40Simulator();

    const std::string& SlavePath() const { return mLine.SlavePath(); }
    sim::Simulator& Line() { return mLine; }
    void Start() { mLine.Start(); }
    void Stop() { mLine.Stop(); }
    void HangUp() { mLine.HangUp(); }

    // Whether a measurement can be taken without calibrating first ('m' or
    // 'k' to the state query). A calibration makes it so.
    void SetCalibrated(bool calibrated);
    bool IsCalibrated();
    // The byte that answers ENQ (ACK for a healthy instrument).
    void SetAliveAnswer(char answer);
    // The 401 raw values (1/10000 each) from 330 nm to 730 nm.
    void SetRawValues(const std::vector<uint16_t>& values);
    // Every raw value equal to the reflectance v.
    void SetLevel(double v);
    // The fetch sends only the first count bytes of its block (-1: all).
    void SetFetchBytes(int count);
    // The next time the command (text between ESC and DC1 or its end, e.g.
    // "K", "M0", "F") comes, these bytes answer it instead; replies queue up.
    void QueueReply(const std::string& command, const std::string& bytes);
    // The reply to the command (as for QueueReply; "ENQ" for the probe) comes
    // after this many ms; 0 answers at once.
    void SetReplyDelay(const std::string& command, int delayMs);
    // Every reply is cut into this many pieces, delayMs apart (1: whole).
    void SetSplit(size_t pieces, int delayMs);
    // Commands received, ENQ as "ENQ", in order.
    std::vector<std::string> Commands();
    void ClearCommands();

    // The block the fetch sends (before any cut).
    std::vector<unsigned char> Block();

    // A control line of the standalone program: "calibrated on|off",
    // "silent on|off", "level V", "hangup", "delay COMMAND MS", "reply
    // COMMAND BYTES" (escapes as sim::Unescape; nothing after the command
    // queues a reply that never comes); false for an unknown one.
    bool Control(const std::string& line);

private:
    sim::Reply Handle(std::string& pending);
    std::string Answer(const std::string& command);
    // Appends the answer to the reply, with the command's delay and the split.
    void AddAnswer(sim::Reply& reply, const std::string& command, const std::string& bytes);

    std::mutex mMutex;
    bool mCalibrated = true;
    char mAliveAnswer = 0x06;
    int mFetchBytes = -1;
    std::vector<uint16_t> mRaw;
    // The values of the last measurement that succeeded; none before one.
    std::optional<std::vector<uint16_t>> mMeasured;
    std::map<std::string, int> mDelays;
    size_t mSplitPieces = 1;
    int mSplitDelayMs = 0;
    std::map<std::string, std::deque<std::string>> mQueued;
    std::vector<std::string> mCommands;
    sim::Simulator mLine;
};

}  // namespace kv40sim
