/*
 * Answers two commands, identification and spectrum, from state that setters and control lines can
 * change while the loop runs. The constructor registers Answer as the line handler, and Answer
 * builds each reply under this class's own mutex. SpectrumTextLocked makes the text for requested
 * and unasked spectra alike and expects that mutex to be held already. Control turns one text line
 * into setter or base-class calls and returns false for what it doesn't take.
 */
#include "T75Simulator.h"

#include <fstream>
#include <sstream>

#include "Numbers.h"

namespace sim {

namespace {

// The instrument pauses after a spectrum before it answers a command.
constexpr int kPauseAfterSpectrumMs = 150;

}  // namespace

T75Simulator::T75Simulator() {
    for (int i = 0; i < 31; ++i) mValues.push_back(10.0 + i);
    SetLineHandler('\r', [this](const std::string& received) { return Answer(received); });
}

Reply T75Simulator::Answer(const std::string& received) {
    const size_t first = received.find_first_not_of(' ');
    const std::string line = first == std::string::npos ? "" : received.substr(first);
    // This mutex is separate from the base's private one of the same name. It isn't recursive, so
    // the code below calls SpectrumTextLocked; SpectrumText would lock it a second time.
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRecordFile.empty()) std::ofstream(mRecordFile, std::ios::binary | std::ios::app) << received;
    if (line == "v\r") {
        const std::string identity = mIdentity + mEnd;
        if (mSpectraFirst <= 0) return Say(identity);
        // With a count of 1 and 2 spectra, this "v" gets a spectrum at once, another 150 ms later
        // and the identity 150 ms after that; the next "v" gets the identity alone.
        --mSpectraFirst;
        Reply reply;
        for (int i = 0; i < mSpectraEach; ++i) reply.push_back({SpectrumTextLocked(), i ? kPauseAfterSpectrumMs : 0});
        reply.push_back({identity, kPauseAfterSpectrumMs});
        return reply;
    }
    if (line == "g\r") return Say(SpectrumTextLocked());
    return {};
}

void T75Simulator::SetRecordFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecordFile = path;
}

void T75Simulator::SetIdentity(std::string identity) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIdentity = std::move(identity);
}

void T75Simulator::SetValues(std::vector<double> values) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues = std::move(values);
}

void T75Simulator::SetSpectraBeforeIdentity(int count, int spectra) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSpectraFirst = count;
    mSpectraEach = spectra;
}

void T75Simulator::SetLineCount(int lines) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines = lines;
}

void T75Simulator::SetHeader(std::string header) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHeader = std::move(header);
}

void T75Simulator::SetLineEnd(std::string end) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnd = std::move(end);
}

void T75Simulator::SetTrailingLines(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTrailing = std::move(lines);
}

std::string T75Simulator::SpectrumText() {
    std::lock_guard<std::mutex> lock(mMutex);
    return SpectrumTextLocked();
}

// SpectrumText has released this class's mutex by the time Send runs.
void T75Simulator::SendSpectrum() { Send(SpectrumText()); }

std::string T75Simulator::SpectrumTextLocked() const {
    std::string text = mHeader + mEnd;
    // The shorter of mLines and mValues sets the length: 31 lines wanted but 2 values held gives
    // 400 and 410 nm only.
    for (int i = 0; i < mLines && i < static_cast<int>(mValues.size()); ++i) {
        // A 12-character wavelength column, then the value in percent.
        const int nm = 400 + 10 * i;
        text += "  " + std::to_string(nm) + " nm    " + Numbers::Fixed(mValues[static_cast<size_t>(i)], 2) + mEnd;
    }
    for (const std::string& line : mTrailing) text += line + mEnd;
    return text;
}

bool T75Simulator::Control(const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    in >> word;
    std::getline(in >> std::ws, rest);
    if (word == "measure" && rest.empty()) {
        SendSpectrum();
    } else if (word == "values" && !rest.empty()) {
        // "values V": every band V; "values V1 V2 ... V31": each its own.
        std::vector<double> values;
        std::istringstream numbers(rest);
        for (std::string token; numbers >> token;) {
            const std::optional<double> value = Numbers::Parse<double>(token);
            // Leaving before SetValues keeps the old values when one number doesn't parse.
            if (!value) return false;
            values.push_back(*value);
        }
        if (values.size() == 1) values.assign(31, values[0]);
        SetValues(values);
    } else if (word == "header" && !rest.empty()) {
        SetHeader(rest);
    } else if (word == "line-end" && (rest == "crlf" || rest == "cr")) {
        SetLineEnd(rest == "cr" ? "\r" : "\r\n");
    } else if (word == "trailing") {
        std::vector<std::string> lines;
        std::istringstream words(rest);
        // Whitespace separates the lines here, so none can contain a blank; with no words, the
        // empty list clears the earlier ones.
        for (std::string text; words >> text;) lines.push_back(text);
        SetTrailingLines(lines);
    } else if (word == "silent" && (rest == "on" || rest == "off")) {
        SetSilent(rest == "on");
    } else if (word == "hangup" && rest.empty()) {
        HangUp();
    } else {
        return false;
    }
    return true;
}

}  // namespace sim
