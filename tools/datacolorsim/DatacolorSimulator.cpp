/*
 * Turns the bytes that the simulator base receives into commands and plays the instrument's
 * replies to them. The handler set in the constructor cuts the input at CR LF, passes each command
 * to Answer and joins the replies. Answer notes the command, then looks for a hang-up, then for an
 * override, and only then follows the built-in protocol, which reads and changes mState. Tests and
 * control lines alter the same data from outside, so mMutex guards it.
 */
#include "DatacolorSimulator.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

namespace datacolorsim {

namespace {

const std::string kEnd = "\r\n";

std::string Pad(std::string text, size_t width) {
    // Also cuts: text longer than width loses its end, which keeps the later columns in place.
    text.resize(width, ' ');
    return text;
}

// A setting reply: the command echoed and 'x' at the position the driver
// checks.
std::string Accepted(const std::string& command, size_t xAt) {
    std::string line = Pad(command, xAt);
    line += 'x';
    return line;
}

}  // namespace

DatacolorSimulator::DatacolorSimulator() {
    mSim.SetHandler([this](std::string& pending) {
        sim::Reply reply;
        size_t end;
        // One call may bring several commands or a part of one. From "S   ****:", CR LF and "H   "
        // the first is answered, and "H   " stays in pending for the next call.
        while ((end = pending.find(kEnd)) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + kEnd.size());
            sim::Reply part = Answer(command);
            reply.insert(reply.end(), part.begin(), part.end());
        }
        return reply;
    });
}

void DatacolorSimulator::SetState(const State& state) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState = state;
}

State DatacolorSimulator::GetState() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

void DatacolorSimulator::Override(const std::string& command, sim::Reply reply, bool once) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOverrides[command] = {std::move(reply), once};
}

void DatacolorSimulator::ClearOverrides() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOverrides.clear();
}

void DatacolorSimulator::HangUpOn(const std::string& command) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHangUpOn = command;
}

std::vector<std::string> DatacolorSimulator::Commands() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands;
}

void DatacolorSimulator::ClearCommands() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.clear();
}

std::vector<std::string> DatacolorSimulator::DataLines(const std::vector<double>& values, int lines) {
    // Values are sent in hundredths, so 40.0 becomes "0004000". Two leading fields and 36 bands
    // make 38, filled up to 40, which is 8 lines of 5; lines beyond that hold zeros, and a smaller
    // count drops the last bands.
    std::vector<std::string> fields = {"0000000", "0000000"};
    for (double v : values) {
        char field[16];
        std::snprintf(field, sizeof field, "%07ld", std::lround(v * 100.0));
        fields.emplace_back(field);
    }
    while (fields.size() < 40) fields.emplace_back("0000000");
    std::vector<std::string> out;
    for (int row = 0; row < lines; ++row) {
        std::string line;
        for (size_t k = 0; k < 5; ++k) {
            const size_t index = static_cast<size_t>(row) * 5 + k;
            line += (index < fields.size() ? fields[index] : "0000000") + " ";
        }
        out.push_back(line);
    }
    return out;
}

std::string DatacolorSimulator::StatusLine(const State& s) {
    // Columns count from 0: mode 0, aperture 1, blank 2, UV code 3 to 5, model 15, firmware 16 to
    // 19. A changed width shifts all that follows.
    std::string line;
    line += s.mode;
    line += s.aperture;
    line += ' ';
    line += Pad(s.uvCode, 3);
    line += "000000000";  // 6 to 14: not read by the server
    line += s.model;
    line += Pad(s.firmware, 4);
    return Pad(line, 40);
}

void DatacolorSimulator::SetRecordFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecordFile = path;
}

bool DatacolorSimulator::Control(const std::string& line) {
    // Takes no lock here: the methods called below lock mMutex themselves, and it is not
    // recursive, so holding it would deadlock.
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "silent" && (rest == "on" || rest == "off")) {
        mSim.SetSilent(rest == "on");
    } else if (word == "hangup" && rest.empty()) {
        mSim.HangUp();
    } else if (word == "mode" && (rest == "I" || rest == "E")) {
        State state = GetState();
        state.mode = rest[0];
        SetState(state);
    } else if (word == "white") {
        // "white BAND VALUE": the white step measures VALUE in band BAND
        // (0 for 380 nm to 35 for 730 nm).
        size_t band = 0;
        double value = 0.0;
        std::string extra;
        std::istringstream in(rest);
        in.imbue(std::locale::classic());
        // A band of -1 wraps to a huge size_t and fails the range check, and a further word, as in
        // "3 82.5 x", is refused too.
        if (!(in >> band >> value) || band >= 36 || in >> extra) return false;
        State state = GetState();
        state.white[band] = value;
        SetState(state);
    } else if (word == "refuse" && !rest.empty()) {
        // The instrument answers the command (without "****:") with '?'.
        Override(rest + "****:", sim::Say("?" + kEnd));
    } else if (word == "accept" && rest.empty()) {
        ClearOverrides();
    } else {
        return false;
    }
    return true;
}

sim::Reply DatacolorSimulator::Answer(const std::string& command) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command);
    if (!mRecordFile.empty()) std::ofstream(mRecordFile, std::ios::binary | std::ios::app) << command << kEnd;
    if (!mHangUpOn.empty() && command == mHangUpOn) {
        mHangUpOn.clear();
        mSim.HangUp();
        return {};
    }
    // An override also bypasses the state change: with "GE  ****:" refused, the mode stays as it
    // was.
    auto found = mOverrides.find(command);
    if (found != mOverrides.end()) {
        sim::Reply reply = found->second.first;
        if (found->second.second) mOverrides.erase(found);
        return reply;
    }
    State& s = mState;
    auto dataBlock = [](const std::vector<double>& values, int lines) {
        std::string block;
        for (const std::string& line : DataLines(values, lines)) block += line + kEnd;
        return block;
    };

    if (command == "*:") return sim::Say("?" + kEnd);
    if (command == "S   ****:") return sim::Say("*" + StatusLine(s) + kEnd);
    if (command == std::string("R  \xFF****:")) return sim::Say("*" + kEnd);
    if (command == "H   ****:") return sim::Say("*" + command + kEnd + s.deviceInfo + kEnd);
    if (command == "GI  ****:" || command == "GE  ****:") {
        s.mode = command[1];
        return sim::Say("*" + Accepted(command, 14) + kEnd);
    }
    if (command.size() == 9 && command[0] == 'A' && command.substr(2) == "  ****:") {
        // An unknown aperture letter is still accepted, but the next status line shows '?' for it.
        s.aperture = command[1] == 'X' || command[1] == 'N' || command[1] == 'S' || command[1] == 'U' ? command[1] : '?';
        return sim::Say("*" + Accepted(command, 13) + kEnd);
    }
    if (command.size() == 9 && command[0] == 'F' && command.substr(4) == "****:") {
        s.uvCode = command.substr(1, 3);
        // Here the star is inside the padded text, so 'x' lands at index 14 of the reply. The G
        // commands add the star outside and get index 15, the A commands 13 + 1 = 14.
        return sim::Say(Accepted("*" + command, 14) + kEnd);
    }
    if (command == "M1@R****:" || command == "M1@T****:")
        return sim::Say(std::string("*") + s.mode + " M1 " + command + kEnd + dataBlock(s.sample, s.dataLines));
    if (command == "B2R ****:") return sim::Say("*" + command + " ok" + kEnd);
    if (command == "W2R ****:")
        return sim::Say(std::string("*") + s.mode + "  W2R ok" + kEnd + dataBlock(s.white, s.dataLines));
    // The instrument answers what it does not know with a question mark.
    return sim::Say("?" + kEnd);
}

}  // namespace datacolorsim
