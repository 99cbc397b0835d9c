#include "OrvanaT71_T73_T75.h"

#include <vector>

#include "Application.h"
#include "ExchangeScope.h"
#include "LogFile.h"
#include "Numbers.h"
#include "SerialPort.h"
#include "Ticks.h"

namespace {

// The instrument sleeps after 30 s of silence and needs a blank to wake up.
constexpr int SleepAfterMs = 30000;
constexpr int ValuePrefix = 12;

bool IsSpectrumHeader(const String& line) {
    return line.find("SPECTRAL DATA") != String::npos || line.find("REFL") != String::npos;
}

std::vector<String> Words(const String& line) {
    std::vector<String> words;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t blank = line.find(' ', at);
        if (blank == String::npos) {
            words.push_back(line.substr(at));
            break;
        }
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    return words;
}

}  // namespace

OrvanaT71_T73_T75& OrvanaT71_T73_T75::operator=(const OrvanaT71_T73_T75& other) {
    mFirmware = other.mFirmware;
    mSerial = other.mSerial;
    mDeviceName = other.mDeviceName;
    mSpectrum = other.mSpectrum;
    mIlluminant = other.mIlluminant;
    mObserver = other.mObserver;
    mPending = other.mPending;
    mPort = other.mPort;
    mIdentified = other.mIdentified;
    mCarry = other.mCarry;
    // Not the time of the last command: the instrument heard it whatever
    // state this object is set back to.
    return *this;
}

SerialPort* OrvanaT71_T73_T75::Serial() { return dynamic_cast<SerialPort*>(mPort.get()); }

bool OrvanaT71_T73_T75::Wait(int ms) {
    const uint32_t start = Ticks::Now();
    while (static_cast<int64_t>(static_cast<uint32_t>(Ticks::Now() - start)) <= ms) {
        if (Application::QuitRequested()) return false;
        Application::RescheduleAndSleep(5);
    }
    return true;
}

bool OrvanaT71_T73_T75::WriteCommand(const String& command) {
    ExchangeScope exchange("T71/T75 command");
    if (exchange.Refused()) return false;
    if (!mPort) return false;
    if (SerialPort* serial = Serial()) serial->ClearOutput();
    mPort->ClearInput();
    mCarry.clear();
    const uint32_t now = Ticks::Now();
    if (!mLastCommandTicks || static_cast<int32_t>(now - *mLastCommandTicks) > SleepAfterMs) {
        mPort->WriteString(" ", 1);
        Wait(500);
    }
    mLastCommandTicks = now;
    const String text = command + "\r";
    return mPort->WriteString(text.data(), static_cast<int>(text.size()));
}

bool OrvanaT71_T73_T75::ReadLine(String& line, int timeoutMs) {
    line.clear();
    if (!mPort) return false;
    // Bytes read ahead come first: a whole kept line, or the start of one.
    const size_t cr = mCarry.find('\r');
    line = mCarry.substr(0, cr == String::npos ? String::npos : cr + 1);
    mCarry.erase(0, line.size());
    if (cr == String::npos) {
        String rest;
        // The port answers true for a time-out; what came stays in the line.
        const bool timedOut = mPort->ReadString(rest, timeoutMs, '\r', 0);
        line += rest;
        if (timedOut) return false;
    }
    // Every reply line ends in CR LF; a character after a lone CR is already
    // the next line's, kept for it rather than lost.
    char next = 0;
    if (!mCarry.empty()) {
        next = mCarry[0];
        mCarry.erase(0, 1);
    } else if (mPort->ReadChar(next, timeoutMs, 0)) {
        return true;
    }
    if (next == '\n') line += next;
    else mCarry.insert(0, 1, next);
    return true;
}

bool OrvanaT71_T73_T75::ReadPortData(String& line, int timeoutMs) {
    for (int i = 0; i < 5; ++i) {
        ReadLine(line, timeoutMs);
        if (!IsSpectrumHeader(line)) return true;
        LogFile::Instance().WriteLog("ReadPortData: read spectrum", "");
        if (ParseSpectrumLines()) mPending.push_back(mSpectrum);
    }
    return false;
}

bool OrvanaT71_T73_T75::ParseSpectrumLines() {
    mSpectrum.fill(0.0f);
    bool complete = false;
    String line;
    for (int nm = 400; nm <= 700; nm += 10) {
        if (!ReadLine(line, 200)) break;
        const String value = line.size() > ValuePrefix ? line.substr(ValuePrefix) : String();
        mSpectrum[static_cast<size_t>((nm - 380) / 10)] =
            static_cast<float>(Numbers::LeadingDouble(value) / 100.0);
        complete = nm >= 700;
    }
    mSpectrum[0] = mSpectrum[1] = mSpectrum[2];
    mSpectrum[33] = mSpectrum[34] = mSpectrum[35] = mSpectrum[32];
    // Lines after the values are dropped, up to a pause; a header among them
    // is the next spectrum, taken right after this one, and kept for it.
    while (ReadLine(line, 50)) {
        if (IsSpectrumHeader(line)) {
            mCarry.insert(0, line);
            break;
        }
    }
    return complete;
}

bool OrvanaT71_T73_T75::ReadSpectrum(int timeoutMs) {
    if (!mPending.empty()) {
        mSpectrum = mPending.front();
        mPending.pop_front();
        return true;
    }
    String line;
    if (!ReadLine(line, timeoutMs) || !IsSpectrumHeader(line)) return false;
    return ParseSpectrumLines();
}

void OrvanaT71_T73_T75::Reset() {
    mIdentified = false;
    WriteCommand("p");
    Wait(1000);
}

bool OrvanaT71_T73_T75::Identify() {
    String line;
    WriteCommand("v");
    const bool read = ReadPortData(line, 2000);
    mIdentified = read && line.find("ORVANA 9") != String::npos;
    return mIdentified;
}

bool OrvanaT71_T73_T75::IsConnected() { return mIdentified || Identify(); }

bool OrvanaT71_T73_T75::Initialize() {
    Reset();
    WriteCommand("v");
    String line;
    if (!ReadPortData(line, 2000)) return false;
    // The line ends are no part of the last word (the firmware version).
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t first = line.find_first_not_of(' ');
    const std::vector<String> words = Words(first == String::npos ? String() : line.substr(first));
    // A short reply leaves the missing words empty.
    auto word = [&](size_t i) { return i < words.size() ? words[i] : String(); };
    mDeviceName = word(0) + " " + word(1);
    mFirmware = word(3);
    return true;
}

String OrvanaT71_T73_T75::ConditionCode(int illuminant, int observer) {
    struct Code {
        int illuminant;
        const char* observer0;
        const char* observer1;
    };
    static const Code codes[] = {{0, "16", "17"},  {1, "10", "11"},  {2, "12", "13"},  {3, "14", "15"},
                                 {25, "18", "19"}, {30, "1A", "1B"}, {34, "1C", "1D"}, {35, "1E", "1F"}};
    if (observer != 0 && observer != 1) return "";
    for (const Code& code : codes)
        if (code.illuminant == illuminant) return observer == 0 ? code.observer0 : code.observer1;
    return "";
}

void OrvanaT71_T73_T75::SetMeasuringCondition(int illuminant, int observer, int) {
    mIlluminant = illuminant;
    mObserver = observer;
    WriteCommand(ConditionCode(illuminant, observer) + "y");
}

bool OrvanaT71_T73_T75::IsMeasurementAvailable(int*, int*) { return !ReadSpectrum(10); }

bool OrvanaT71_T73_T75::ExecMeasurement() {
    ExchangeScope exchange("T71/T75 measurement");
    if (exchange.Refused()) return false;
    if (SerialPort* serial = Serial()) serial->ClearOutput();
    if (mPort) mPort->ClearInput();
    mCarry.clear();
    WriteCommand("m\rg");
    // A failure makes the next state check ask the instrument again; a
    // spectrum that came whole answers for itself, whatever failed before.
    if (ReadSpectrum(6000)) return true;
    mIdentified = false;
    return false;
}

bool OrvanaT71_T73_T75::GetSpectrum(float out[36]) {
    for (size_t i = 0; i < mSpectrum.size(); ++i) out[i] = mSpectrum[i];
    return true;
}

bool OrvanaT71_T73_T75::AttachPort(std::shared_ptr<CommunicationPort> port) {
    mPort = std::move(port);
    return Identify();
}
