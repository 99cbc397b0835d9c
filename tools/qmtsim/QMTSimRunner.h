#pragma once
// The QMT simulator on a pseudo-terminal: the simulator base carries the
// bytes, QMTSimulator answers them. Thread-safe: the base's loop thread and
// the caller (a test, or the standalone program's control input) share the
// instrument under one lock.
#include <functional>
#include <mutex>
#include <string>

#include "QMTSimulator.h"
#include "Simulator.h"

namespace qmtsim {

class QMTSimRunner {
public:
    explicit QMTSimRunner(Profile profile = Spectrophotometer());

    const std::string& SlavePath() const { return mLine.SlavePath(); }
    sim::Simulator& Line() { return mLine; }

    void Start() { mLine.Start(); }
    void Stop() { mLine.Stop(); }
    int RunStandalone();

    // Runs f on the instrument under the lock (state changes, inspection).
    void With(const std::function<void(QMTSimulator&)>& f);
    // A measurement taken at the instrument.
    void TakeMeasurement();
    // The table's key: the notice goes out at once.
    void PressKey();
    // An unsolicited status frame goes out.
    void SendStatusFrame();
    void HangUp() { mLine.HangUp(); }

    // One control command ("measure", "key", "key before-reply" (the key is
    // pressed while the next command is served: its notice goes out between
    // that command and its answer), "status", "silent on|off",
    // "error N", "table-error N", "hangup", "pace on|off", "delay MS",
    // "traffic": prints "traffic RECEIVED SENT", the byte counts so far);
    // false for an unknown one.
    bool Control(const std::string& command);

private:
    sim::Reply Handle(std::string& pending);

    std::mutex mMutex;
    QMTSimulator mInstrument;
    int mReplyDelayMs = 0;  // before every reply
    sim::Simulator mLine;
};

}  // namespace qmtsim
