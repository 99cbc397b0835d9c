#pragma once
// Plays a T42/T72/T81/T83/QS21/QS23 instrument on a pseudo-terminal: CR-ended
// commands, each answered by a data line and a status line ("<00>"), lines
// ended by CR LF. Thread-safe: the line's loop thread and the caller share
// the state under one lock.
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Simulator.h"

namespace orvanasim {

struct Model {
    std::string info = "ORVANA T42 V2.10";   // the "SV" data line
    std::string serial = "4200123";
    std::string tile = "70001";
    bool t72Spectrum = false;                 // "04GF" fields instead of "03TS" numbers
    bool multiLineSpectrum = false;           // "03TS" as a header and one line per band
    // Firmware that answers "04GF" without the status line before the header.
    bool t72LeadingStatus = true;
};

// Presets: the 45/0 models T42 and T72, and the sphere models (T72 protocol).
Model T42();
Model T72();
Model T81();
Model T83();
Model QS21();
Model QS23();
bool ModelByName(const std::string& name, Model& model);

class OrvanaSimulator {
public:
    explicit OrvanaSimulator(Model model = T42());

    const std::string& SlavePath() const { return mLine.SlavePath(); }
    sim::Simulator& Line() { return mLine; }
    void Start() { mLine.Start(); }
    void Stop() { mLine.Stop(); }
    int RunStandalone();

    // The reply to one command line (CR removed); public for table tests.
    std::string Answer(const std::string& command);

    // Replaces the whole reply (raw bytes) to one command for good.
    void SetReply(const std::string& command, const std::string& raw);
    void ClearReply(const std::string& command);
    // The 31 values the instrument reports, 400 nm to 700 nm (as sent).
    void SetSpectrum(const std::array<double, 31>& values);
    // A measurement taken at the instrument: the status line goes out unasked,
    // in `pieces` parts delayMs apart. Parameter 20 set to "01" (measuring at
    // the instrument switched off) makes the button do nothing.
    void PressButton(size_t pieces = 1, int delayMs = 0);
    // Every later reply is cut into `pieces` parts with delayMs before each,
    // the first included; (1, 0) answers at once in one piece.
    void SetTiming(size_t pieces, int delayMs);
    // The next reply to the command (CR removed; "" is the probe) comes
    // delayMs late: all of it, or with statusOnly only its closing status
    // line, the data line before it on time.
    void AnswerLate(const std::string& command, int delayMs, bool statusOnly);
    // The next reply to the command (CR removed; "" is the probe) is never
    // sent.
    void DropReply(const std::string& command);
    // Sends `bytes` bytes of unasked lines at the line's rate (the rate the
    // server set, 10 bits a byte), as an instrument that keeps talking.
    void Stream(size_t bytes);
    void SetSilent(bool silent) { mLine.SetSilent(silent); }
    void HangUp() { mLine.HangUp(); }
    // Commands received, in order, without their CR.
    std::vector<std::string> Commands();
    void ClearCommands();
    std::string Parameter(const std::string& number);

    // "press", "press split" (the status line in two parts 300 ms apart),
    // "timing PIECES DELAY", "silent on|off", "hangup", "reply CMD RAW",
    // "late CMD MS", "late-status CMD MS", "drop CMD" (CMD "probe": the
    // empty command), "stream BYTES"; false when unknown.
    bool Control(const std::string& command);

private:
    std::string Data(const std::string& data) const { return data + "\r\n<00>\r\n"; }
    std::string SpectrumLine(bool t72) const;
    sim::Reply Timed(const std::string& command, const std::string& bytes);

    std::mutex mMutex;
    Model mModel;
    std::array<double, 31> mValues {};
    std::map<std::string, std::string> mParameters;
    std::map<std::string, std::string> mReplies;
    std::vector<std::string> mCommands;
    struct Late {
        int delayMs = 0;
        bool statusOnly = false;
    };
    std::map<std::string, Late> mLate;
    std::set<std::string> mDropped;
    size_t mPieces = 1;
    int mDelayMs = 0;
    sim::Simulator mLine;
};

}  // namespace orvanasim
