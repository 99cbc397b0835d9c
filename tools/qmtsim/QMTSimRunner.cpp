/*
 * Joins a QMTSimulator to the line: received bytes go through Handle into the instrument, and its
 * answer returns as one chunk after the set delay. Calls from outside work on the same instrument
 * under mMutex. The lock is released before unasked bytes are sent or the line is hung up.
 */
#include "QMTSimRunner.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Standalone.h"

namespace qmtsim {

QMTSimRunner::QMTSimRunner(Profile profile) : mInstrument(std::move(profile)) {
    mLine.SetHandler([this](std::string& pending) { return Handle(pending); });
}

sim::Reply QMTSimRunner::Handle(std::string& pending) {
    std::string reply;
    bool hangUp = false;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The instrument understands the line only at its own rate.
        mInstrument.SetLineBaud(mLine.GetLineSettings().baud);
        // All pending bytes are passed on, complete line or not. The instrument keeps an
        // unfinished line itself, so the buffer is cleared below; otherwise the same bytes would
        // be read twice.
        reply = mInstrument.Receive(pending);
        hangUp = mInstrument.TakeHangUpRequest();
        delayMs = mReplyDelayMs;
    }
    pending.clear();
    // On a hang-up, a reply to other commands in the same batch is discarded.
    if (hangUp) {
        mLine.HangUp();
        return {};
    }
    if (reply.empty()) return {};
    return sim::Reply {sim::Chunk {std::move(reply), delayMs}};
}

int QMTSimRunner::RunStandalone() { return sim::RunStandalone(mLine); }

// The mutex is not recursive: f must use the instrument it is given and not call this class's
// locking methods, or it deadlocks.
void QMTSimRunner::With(const std::function<void(QMTSimulator&)>& f) {
    std::lock_guard<std::mutex> lock(mMutex);
    f(mInstrument);
}

void QMTSimRunner::TakeMeasurement() {
    std::lock_guard<std::mutex> lock(mMutex);
    mInstrument.TakeMeasurement();
}

void QMTSimRunner::PressKey() {
    std::string notice;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        notice = mInstrument.PressKey();
    }
    mLine.Send(notice);
}

void QMTSimRunner::SendStatusFrame() {
    std::string frame;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        frame = mInstrument.StatusFrame();
    }
    mLine.Send(frame);
}

bool QMTSimRunner::Control(const std::string& command) {
    std::istringstream in(command);
    std::string word, arg;
    in >> word >> arg;
    if (word == "measure") {
        TakeMeasurement();
    } else if (word == "key" && arg.empty()) {
        PressKey();
    } else if (word == "key" && arg == "before-reply") {
        // PressKey marks the key as pressed at once; only its notice is held back.
        With([](QMTSimulator& s) { s.SendBeforeNextReply(s.PressKey()); });
    } else if (word == "status") {
        SendStatusFrame();
    } else if (word == "silent" && (arg == "on" || arg == "off")) {
        With([&](QMTSimulator& s) { s.SetSilent(arg == "on"); });
    } else if ((word == "error" || word == "table-error") && !arg.empty()) {
        char* end = nullptr;
        // Base 0 accepts decimal, hex and octal: "31", "0x1F" and "037" are the same code.
        // Trailing characters and values above one byte are refused.
        unsigned long value = std::strtoul(arg.c_str(), &end, 0);
        if (*end != '\0' || value > 0xFF) return false;
        auto code = static_cast<uint8_t>(value);
        With([&](QMTSimulator& s) { word == "error" ? s.SetExecutionError(code) : s.SetTableError(code); });
    } else if (word == "hold" && (arg == "on" || arg == "off")) {
        mLine.HoldOutput(arg == "on");
    } else if (word == "hangup") {
        HangUp();
    } else if (word == "traffic") {
        // For benchmarks: the bytes carried so far, on standard output.
        std::printf("traffic %zu %zu\n", mLine.Received().size(), mLine.Sent().size());
        std::fflush(stdout);
    } else if (word == "pace" && (arg == "on" || arg == "off")) {
        mLine.SetPaced(arg == "on");
    } else if (word == "delay" && !arg.empty()) {
        char* end = nullptr;
        long ms = std::strtol(arg.c_str(), &end, 10);
        // Up to ten minutes is accepted. The delay is read by Handle on the loop thread, so it is
        // written under the lock.
        if (*end != '\0' || ms < 0 || ms > 600000) return false;
        std::lock_guard<std::mutex> lock(mMutex);
        mReplyDelayMs = static_cast<int>(ms);
    } else {
        return false;
    }
    return true;
}

}  // namespace qmtsim
