/*
 * Produces the replies to CR-ended commands and shapes when they go out. The line handler set up
 * in the constructor hands each command to Answer, which records it and picks the bytes, and then
 * to Timed, which drops, delays or cuts them. PressButton and Stream send unasked bytes past both.
 * Control turns text commands into calls of the public methods. mMutex guards the state and is not
 * recursive, so a method that holds it must not call another one that takes it.
 */
#include "OrvanaSimulator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>

#include "Numbers.h"
#include "Standalone.h"

namespace orvanasim {

// The T42 is the Model struct's own defaults; T72 and the sphere models start from the same
// defaults, so changing one there reaches every preset that does not override it.
Model T42() { return Model(); }

Model T72() {
    Model model;
    model.info = "ORVANA T72 V3.05";
    model.serial = "7200456";
    model.tile = "20000";
    model.t72Spectrum = true;
    return model;
}

// The sphere models speak the T72 protocol.
Model Sphere(const char* info, const char* serial) {
    Model model = T72();
    model.info = info;
    model.serial = serial;
    model.tile = "5";
    return model;
}

Model T81() { return Sphere("ORVANA T81 V1.12", "8100321"); }
Model T83() { return Sphere("ORVANA T83 V1.12", "8300654"); }
Model QS21() { return Sphere("ORVANA QS21 V1.40", "2100789"); }
Model QS23() { return Sphere("ORVANA QS23 V1.40", "2300987"); }

bool ModelByName(const std::string& name, Model& model) {
    // The table holds functions, not models, so each lookup builds a fresh Model. A hit replaces
    // the caller's whole model, flags included, so options that change single flags have to be
    // applied afterwards; a miss leaves the model untouched.
    static const std::map<std::string, Model (*)()> presets = {
        {"T42", T42}, {"T72", T72}, {"T81", T81}, {"T83", T83}, {"QS21", QS21}, {"QS23", QS23},
    };
    auto it = presets.find(name);
    if (it == presets.end()) return false;
    model = it->second();
    return true;
}

// The band values run from 10.0 to 40.0 in steps of one. The handler captures this and works on
// the other members; mLine is declared last, so it is destroyed before the state its handler uses.
OrvanaSimulator::OrvanaSimulator(Model model) : mModel(std::move(model)) {
    for (size_t i = 0; i < mValues.size(); ++i) mValues[i] = 10.0 + static_cast<double>(i);
    mParameters["23"] = "01";
    mParameters["16"] = "04";
    mParameters["20"] = "00";   // the measure button works
    mLine.SetLineHandler('\r', [this](const std::string& line) {
        // The line still carries its CR here. Without removing it, no command would match in
        // Answer.
        std::string command = line.substr(0, line.size() - 1);
        // The line end of a previous reply may precede a command.
        while (!command.empty() && command.front() == '\n') command.erase(0, 1);
        // Answer gives up the lock before Timed takes it. It also runs for a reply that is then
        // dropped, so such a command is still recorded and still sets its parameter.
        return Timed(command, Answer(command));
    });
}

// Drop and late entries are used up by the first reply they match. A drop wins and leaves a late
// entry for the same command waiting for the next reply.
sim::Reply OrvanaSimulator::Timed(const std::string& command, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDropped.erase(command)) return {};
    Late late;
    if (auto it = mLate.find(command); it != mLate.end()) {
        late = it->second;
        mLate.erase(it);
    }
    // The closing status line is the last line of every reply.
    const size_t status = late.statusOnly ? bytes.rfind('<') : std::string::npos;
    // With statusOnly, "4200123\r\n<00>\r\n" is split at position 9: the data line goes through
    // Split, and "<00>\r\n" follows as a chunk of its own. Otherwise status is npos and substr
    // takes the whole reply.
    sim::Reply reply = sim::Split(bytes.substr(0, status), mPieces, mDelayMs);
    reply.front().delayMs = mDelayMs + (late.statusOnly ? 0 : late.delayMs);
    if (status != std::string::npos) reply.push_back(sim::Chunk {bytes.substr(status), late.delayMs});
    return reply;
}

void OrvanaSimulator::AnswerLate(const std::string& command, int delayMs, bool statusOnly) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLate[command] = Late {delayMs, statusOnly};
}

void OrvanaSimulator::DropReply(const std::string& command) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDropped.insert(command);
}

// The text is built past the wanted size and then cut, so the last line may end in the middle.
void OrvanaSimulator::Stream(size_t bytes) {
    // Numbered lines of a record listing: no status line among them.
    std::string text;
    for (size_t line = 0; text.size() < bytes; ++line)
        text += "REC " + std::to_string(line % 100000) + " 12.50 13.75 14.00\r\n";
    text.resize(bytes);
    // A millisecond's worth of bytes every millisecond, at least one.
    const int baud = mLine.GetLineSettings().baud;
    // 115200 baud gives 11 bytes per chunk. 9600 gives 0 in integer division and is raised to 1;
    // with a step of 0 the loop below would not advance.
    const size_t perMs = std::max<size_t>(1, static_cast<size_t>(baud) / 10000);
    sim::Reply reply;
    for (size_t at = 0; at < text.size(); at += perMs)
        reply.push_back(sim::Chunk {text.substr(at, perMs), at == 0 ? 0 : 1, at != 0});
    mLine.Send(std::move(reply));
}

void OrvanaSimulator::SetTiming(size_t pieces, int delayMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPieces = pieces;
    mDelayMs = delayMs;
}

int OrvanaSimulator::RunStandalone() { return sim::RunStandalone(mLine); }

// Reads mValues without locking, so the caller must hold mMutex, as Answer does.
std::string OrvanaSimulator::SpectrumLine(bool t72) const {
    std::string line;
    for (size_t i = 0; i < mValues.size(); ++i) {
        const std::string value = Numbers::Fixed(mValues[i], 2);
        // T72 fields are right-aligned to six characters with no separator: "10.00" gets one
        // blank, "100.00" none, so it touches the field before it. Longer values are not cut.
        if (t72) line += std::string(value.size() < 6 ? 6 - value.size() : 0, ' ') + value;
        else line += (i ? " " : "") + value;
    }
    return line;
}

std::string OrvanaSimulator::Answer(const std::string& command) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command);
    // A reply set with SetReply comes before the built-in commands and replaces their effect too:
    // with one set for "0123CF", that command no longer changes parameter 23.
    auto fixed = mReplies.find(command);
    if (fixed != mReplies.end()) return fixed->second;

    if (command.empty()) return "<00>\r\n";
    if (command == "SV") return Data(mModel.info);
    if (command == "00SN") return Data(mModel.serial);
    if (command == "12XD") return Data(mModel.tile);
    if (command == "TR") return Data("");
    if (command == "CR" || command == "00CR" || command == "RM") return "<00>\r\n";
    if (command == "03TS") {
        if (!mModel.multiLineSpectrum) return Data(SpectrumLine(false));
        std::string reply = "SPECTRAL DATA\r\n";
        for (double value : mValues) reply += Numbers::Fixed(value, 2) + "\r\n";
        return reply + "<00>\r\n";
    }
    if (command == "04GF" || command == "004GF" || command == "104GF")
        return std::string(mModel.t72LeadingStatus ? "<00>\r\n" : "") + "SPECTRUM\r\n400-700\r\n" + Data(SpectrumLine(true));
    // Four characters read a parameter: "23CF" returns the value of 23, and a number that was not
    // set reads as "00".
    if (command.size() == 4 && command.substr(2) == "CF") {
        auto it = mParameters.find(command.substr(0, 2));
        return Data(it == mParameters.end() ? "00" : it->second);
    }
    // Six characters set one, value first: "0123CF" stores "01" under "23". The characters are not
    // checked for being digits.
    if (command.size() == 6 && command.substr(4) == "CF") {
        mParameters[command.substr(2, 2)] = command.substr(0, 2);
        return Data("");
    }
    // An unknown command gets an empty data line and status 01 instead of silence.
    return "\r\n<01>\r\n";
}

// The bytes go out as given, with no line end or status line added, though Timed still cuts and
// delays them.
void OrvanaSimulator::SetReply(const std::string& command, const std::string& raw) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies[command] = raw;
}

void OrvanaSimulator::ClearReply(const std::string& command) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.erase(command);
}

void OrvanaSimulator::SetSpectrum(const std::array<double, 31>& values) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues = values;
}

void OrvanaSimulator::PressButton(size_t pieces, int delayMs) {
    // Parameter takes and releases the lock itself, so it must not be held here. A press is not
    // recorded as a command and leaves the spectrum as it is.
    if (Parameter("20") == "01") return;
    mLine.Send(sim::Split("<00>\r\n", pieces, delayMs));
}

std::vector<std::string> OrvanaSimulator::Commands() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands;
}

void OrvanaSimulator::ClearCommands() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.clear();
}

std::string OrvanaSimulator::Parameter(const std::string& number) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mParameters.find(number);
    return it == mParameters.end() ? "" : it->second;
}

bool OrvanaSimulator::Control(const std::string& command) {
    if (command == "press") PressButton();
    else if (command == "press split") PressButton(2, 300);
    else if (command.rfind("timing ", 0) == 0) {
        const char* end = command.data() + command.size();
        int pieces = 0, delayMs = 0;
        // from_chars takes no leading blanks, so exactly one blank may stand between the numbers,
        // and the second must reach the end: "timing 3 50" sets 3 pieces and 50 ms, "timing 3 50 "
        // fails.
        auto first = std::from_chars(command.data() + 7, end, pieces);
        if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ') return false;
        auto second = std::from_chars(first.ptr + 1, end, delayMs);
        if (second.ec != std::errc() || second.ptr != end || pieces < 1 || delayMs < 0) return false;
        SetTiming(static_cast<size_t>(pieces), delayMs);
    }
    else if (command.rfind("late ", 0) == 0 || command.rfind("late-status ", 0) == 0) {
        std::istringstream in(command);
        std::string word, name, delay;
        in >> word >> name >> delay;
        std::optional<int> delayMs = Numbers::Parse<int>(delay);
        if (name.empty() || !delayMs || *delayMs < 0) return false;
        // Words read from a stream cannot be empty, so "probe" stands in for the empty command.
        AnswerLate(name == "probe" ? "" : name, *delayMs, word == "late-status");
    } else if (command.rfind("drop ", 0) == 0) {
        const std::string name = command.substr(5);
        if (name.empty() || name.find(' ') != std::string::npos) return false;
        DropReply(name == "probe" ? "" : name);
    } else if (command.rfind("stream ", 0) == 0) {
        std::optional<size_t> bytes = Numbers::Parse<size_t>(command.substr(7));
        if (!bytes) return false;
        Stream(*bytes);
    }
    else if (command == "silent on") SetSilent(true);
    else if (command == "silent off") SetSilent(false);
    else if (command == "hangup") HangUp();
    else if (command.rfind("reply ", 0) == 0) {
        std::string rest = command.substr(6);
        // Only the first blank separates, so the raw part may hold blanks itself. "probe" is not
        // translated here; a second blank right after "reply" gives the empty command.
        size_t blank = rest.find(' ');
        if (blank == std::string::npos) return false;
        SetReply(rest.substr(0, blank), sim::Unescape(rest.substr(blank + 1)));
    } else {
        return false;
    }
    return true;
}

}  // namespace orvanasim
