/*
 * Builds command frames as text in SendBuffer, writes them to the port and decodes replies from
 * ReceiveBuffer. A command runs as StartCommand, the Encode calls, SendCommand, ReceiveReply, then
 * Decode calls that move PosBuffer forward in the order of the fields. The readers share one scan
 * for key notices, ExamineInput, and feed it bytes they pass over. The search opens one port after
 * another and settles on the first whose instrument identifies itself. Exchanges run under an
 * ExchangeScope; a refused one fails before it touches the port or the buffers.
 */
#include "QMTDevice.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Application.h"
#include "Config.h"
#include "ExchangeScope.h"
#include "Latin1.h"
#include "Numbers.h"
#include "SerialPort.h"
#include "WaitState.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text after the first ':' of a line, ':' included; empty without one.
std::string FromColon(const String& text) {
    size_t colon = text.find(':');
    return colon == String::npos ? std::string() : text.substr(colon);
}

}  // namespace

QMTDevice::QMTDevice() {
    AppConfig& config = AppConfig::Instance();
    MinimalTimeout = static_cast<int>(config.ReadLeadingInteger("Settings", "MinimalTimeout", "200"));
    // Written back so that the configuration holds the value in use, also when the default 200 was
    // taken.
    config.WriteKey("Settings", "MinimalTimeout", std::to_string(MinimalTimeout));
}

QMTDevice::~QMTDevice() = default;

// ---- frame building -------------------------------------------------------

void QMTDevice::StartCommand(char c) {
    // Cuts the buffer back to one character, so whatever an earlier command left is gone; the
    // Encode methods append from here.
    SendBuffer[0] = c;
    SendBuffer[1] = '\0';
}

bool QMTDevice::Append(const char* hex, int length) {
    // The terminator marks where the next piece goes, so no separate length is kept. A refused
    // piece leaves the buffer as it was, but pairs that a multi-byte encoder appended before it
    // remain: the frame is then incomplete until StartCommand begins a new one.
    size_t used = std::strlen(SendBuffer);
    // Keep room for the terminator; a frame that does not fit is refused.
    if (used + length >= sizeof SendBuffer) return false;
    std::memcpy(SendBuffer + used, hex, length);
    SendBuffer[used + length] = '\0';
    return true;
}

bool QMTDevice::EncodeByte(uint8_t value) {
    // The high digit comes first within a pair: 43 is 0x2B and becomes "2B".
    const char hex[2] = {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
    return Append(hex, 2);
}

bool QMTDevice::EncodeChar(char value) { return EncodeByte(static_cast<uint8_t>(value)); }

bool QMTDevice::EncodeBytes(const uint8_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!EncodeByte(values[i])) return false;
    return true;
}

bool QMTDevice::EncodeChars(const char* text, int count) {
    for (int i = 0; i < count; ++i)
        if (!EncodeChar(text[i])) return false;
    return true;
}

bool QMTDevice::EncodeWord(uint16_t value) {
    // Low byte first: 0x1234 goes out as "3412".
    return EncodeByte(static_cast<uint8_t>(value & 0xFF)) && EncodeByte(static_cast<uint8_t>(value >> 8));
}

bool QMTDevice::EncodeWords(const uint16_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!EncodeWord(values[i])) return false;
    return true;
}

bool QMTDevice::EncodeLong(int32_t value) {
    // Unsigned, so that the shifts bring in zeros for a negative value too: -2 is 0xFFFFFFFE and
    // goes out as "FEFFFFFF".
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        if (!EncodeByte(static_cast<uint8_t>(u >> (8 * i)))) return false;
    return true;
}

bool QMTDevice::EncodeFloat(float value) {
    int32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0 is 0x3F800000 and goes out as
    // "0000803F".
    std::memcpy(&bits, &value, sizeof bits);
    return EncodeLong(bits);
}

bool QMTDevice::EncodeFloats(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!EncodeFloat(values[i])) return false;
    return true;
}

// ---- reply decoding -------------------------------------------------------

bool QMTDevice::DecodeByte(uint8_t& value) {
    int result = 0;
    for (int i = 0; i < 2; ++i) {
        // Never step past the frame's terminator or the buffer.
        if (PosBuffer < 0 || PosBuffer >= BufferSize || ReceiveBuffer[PosBuffer] == '\0') return false;
        int digit = HexValue(ReceiveBuffer[PosBuffer++]);
        if (digit < 0) return false;
        // "1A" gives 1 after the first digit, then 1 * 16 + 10 = 26.
        result = result * 16 + digit;
    }
    // Reached only with two good digits. On failure value keeps what it had, though PosBuffer may
    // already have moved.
    value = static_cast<uint8_t>(result);
    return true;
}

bool QMTDevice::DecodeBytes(uint8_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!DecodeByte(values[i])) return false;
    return true;
}

bool QMTDevice::DecodeString(char* text, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t b;
        if (!DecodeByte(b)) return false;
        text[i] = static_cast<char>(b);
    }
    // Written only after count good bytes; after a failure text has no terminator from this call.
    text[count] = '\0';
    return true;
}

bool QMTDevice::DecodeWord(uint16_t& value) {
    uint8_t lo, hi;
    if (!DecodeByte(lo) || !DecodeByte(hi)) return false;
    value = static_cast<uint16_t>(lo | (hi << 8));
    return true;
}

bool QMTDevice::DecodeShort(int16_t& value) {
    uint16_t w;
    if (!DecodeWord(w)) return false;
    // The same 16 bits read as signed: "FEFF" is the word 0xFFFE, which gives -2.
    value = static_cast<int16_t>(w);
    return true;
}

bool QMTDevice::DecodeWords(uint16_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!DecodeWord(values[i])) return false;
    return true;
}

bool QMTDevice::DecodeShorts(int16_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!DecodeShort(values[i])) return false;
    return true;
}

bool QMTDevice::DecodeLong(int32_t& value) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b;
        if (!DecodeByte(b)) return false;
        // Widened before the shift, since a byte of 0x80 or more moved up by 24 bits would not fit
        // a signed int.
        u |= static_cast<uint32_t>(b) << (8 * i);
    }
    value = static_cast<int32_t>(u);
    return true;
}

bool QMTDevice::DecodeFloat(float& value) {
    int32_t bits;
    if (!DecodeLong(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool QMTDevice::DecodeFloats(float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!DecodeFloat(values[i])) return false;
    return true;
}

bool QMTDevice::IsEndOfReply() const {
    if (PosBuffer < 0 || PosBuffer >= BufferSize) return false;
    // The reply reader stores the line end with the frame, so this is true once the last field has
    // been decoded.
    return ReceiveBuffer[PosBuffer] == '\r' || ReceiveBuffer[PosBuffer] == '\n';
}

// ---- frames on the line ---------------------------------------------------

bool QMTDevice::SendCommand() { return WriteCommand(SendBuffer); }

bool QMTDevice::WriteCommand(const char* text) {
    ExchangeScope exchange("QMT write");
    if (exchange.Refused()) return false;
    // The reply reader depends on these two flags: the first lets a status frame pass as the
    // reply, the second a D182 frame.
    mLastCommandWas07 = std::strcmp(text, ";07") == 0;
    mLastCommandReadsKey = std::strcmp(text, ";D022") == 0 || std::strcmp(text, ";D023") == 0;
    if (!mPort) return false;

    size_t preamble = 0;
    // The number of 0xFF bytes sent ahead of the frame. Mode 1 depends on the baud rate: 9600 / 64
    // = 150 bytes, or 100 with a divisor of 96. Mode 2 sends ten and mode 0 none. A divisor of 0
    // gives no preamble instead of a division by zero.
    if (mWakeMode == 1)
        preamble = mWakeDivisor > 0 ? static_cast<size_t>(mPort->GetBaudRate() / mWakeDivisor) : 0;
    else if (mWakeMode == 2)
        preamble = 10;

    std::string frame(preamble, '\xFF');
    frame += text;
    frame += "\r\n";
    // A key notice may be among what waits: it is read before the clear.
    const String waiting = mPort->TakeWaitingInput();
    ExamineInput(waiting.data(), waiting.size());
    // What came in before the command must not be taken for its reply.
    mPort->ClearInput();
    return mPort->WriteString(frame.data(), static_cast<int>(frame.size()));
}

bool QMTDevice::ReceiveReply() {
    ExchangeScope exchange("QMT reply");
    if (exchange.Refused()) return false;
    // The frame is stored without its ':', so decoding starts at the two characters of its id.
    PosBuffer = 0;
    return ReadReply(ReceiveBuffer, true);
}

bool QMTDevice::ReadReply(char* buffer, bool wakeOnTimeout) {
    ExchangeScope exchange("QMT reply");
    if (exchange.Refused()) return false;
    buffer[0] = '\0';
    if (!mPort) return false;

    auto timedOut = [&] {
        // After a silence the next command goes out with the preamble that depends on the baud
        // rate. Callers that pass false keep their wake mode.
        if (wakeOnTimeout) mWakeMode = 1;
        return false;
    };
    char ch = 0;
    // Bytes read that belong to no returned frame. Each is examined for a
    // key notice, in the order read.
    int skipped = 0;
    // The outer loop looks for a ':', the inner one reads the frame behind it. A ':' within a
    // frame stays in the inner loop, because the start of the new frame has been read already; a
    // status frame or key notice goes back to the outer one.
    for (;;) {
        // Anything before the ':' is noise on the line, or the rest of a
        // notice whose start came before the command.
        do {
            if (mPort->ReadChar(ch, mCurrentTimeout, 0)) return timedOut();
            if (ch != ':') {
                ExamineInput(&ch, 1);
                if (++skipped > MaxSkippedBytes) return timedOut();
            }
        } while (ch != ':');

        for (;;) {
            char id[3] = {':', 0, 0};
            for (int i = 1; i < 3; ++i) {
                if (mPort->ReadChar(id[i], mCurrentTimeout, 0)) {
                    // Only what arrived is examined: the ':' and, if just the second character is
                    // missing, the first.
                    ExamineInput(id, static_cast<size_t>(i));
                    return timedOut();
                }
            }
            // The instrument sends status frames on its own; only the status
            // command itself may take one as its reply.
            if (id[1] == '1' && id[2] == '2' && !mLastCommandWas07) {
                ExamineInput(id, 3);
                skipped += 3;
                break;
            }

            int length = 0;
            buffer[length++] = id[1];
            buffer[length++] = id[2];
            bool restart = false;
            for (;;) {
                if (mPort->ReadChar(ch, mCurrentTimeout, 0)) {
                    buffer[length] = '\0';
                    // The ':' is not in buffer, so it is fed on its own first; without it the scan
                    // would not see a frame begin.
                    ExamineInput(id, 1);
                    ExamineInput(buffer, static_cast<size_t>(length));
                    return timedOut();
                }
                if (ch == ':') {
                    restart = true;
                    break;
                }
                if (length >= BufferSize - 1) {
                    // Longer than any reply of the protocol: not a frame.
                    buffer[length] = '\0';
                    // Unlike a time-out, this leaves the wake mode as it is.
                    return false;
                }
                buffer[length++] = ch;
                if (ch == '\r' || ch == '\n') break;
            }
            buffer[length] = '\0';
            // A key notice is never the reply: the reply comes after it.
            const bool notice = !restart && IsKeyNotice(buffer);
            if (!restart && !notice) {
                // The reply itself does not go through the scan. A frame the scan was still in has
                // ended at the reply's ':', so later bytes must not be added to it.
                mInInputFrame = false;
                return true;
            }
            ExamineInput(id, 1);
            ExamineInput(buffer, static_cast<size_t>(length));
            // The extra one counts the ':'.
            skipped += length + 1;
            if (skipped > MaxSkippedBytes) {
                buffer[0] = '\0';
                return timedOut();
            }
            if (notice) break;
        }
    }
}

bool QMTDevice::IsKeyNotice(const char* frame) const {
    return !mLastCommandReadsKey && std::strncmp(frame, "D182", 4) == 0;
}

// The scan's state outlasts the call, so a notice may arrive in pieces: ":D1" in one call and
// "8201" with its line end in the next make one press. A ':' drops an unfinished frame and starts
// a new one.
bool QMTDevice::ExamineInput(const char* data, size_t length) {
    bool ended = false;
    for (size_t i = 0; i < length; ++i) {
        const char ch = data[i];
        if (ch == ':') {
            mInputFrame.clear();
            mInInputFrame = true;
        } else if (!mInInputFrame) {
            continue;
        } else if (ch == '\x10' || ch == '\r' || ch == '\n') {
            mInInputFrame = false;
            if (mInputFrame.compare(0, 4, "D182") == 0) {
                ended = true;
                // Characters 4 and 5 are the pair after the id. In "D18201" the last is '1', 0x31,
                // whose low bit is set, so the press counts; "D18200" ends a notice without a
                // press.
                if (mInputFrame.size() > 5 && (static_cast<unsigned char>(mInputFrame[5]) & 1)) ++mKeyPresses;
            }
        } else if (mInputFrame.size() < static_cast<size_t>(BufferSize)) {
            mInputFrame += ch;
        } else {
            mInInputFrame = false;  // longer than any frame
        }
    }
    return ended;
}

bool QMTDevice::TakeKeyPress() {
    if (mKeyPresses == 0) return false;
    --mKeyPresses;
    return true;
}

// Returns the value before the change, which the caller can hand to RestoreTimeout. A time below
// the minimum is raised to it: with 200 as the minimum, 50 becomes 200. Nothing changes while an
// exchange would be refused.
int QMTDevice::SetTimeout(int ms) {
    int previous = mCurrentTimeout;
    if (ExchangeScope::WouldRefuse()) return previous;
    mCurrentTimeout = ms > MinimalTimeout ? ms : MinimalTimeout;
    return previous;
}

void QMTDevice::RestoreTimeout(int ms) {
    if (!ExchangeScope::WouldRefuse()) mCurrentTimeout = ms;
}

int QMTDevice::SetWakeMode(int mode) {
    int previous = mWakeMode;
    if (ExchangeScope::WouldRefuse()) return previous;
    mWakeMode = mode;
    return previous;
}

// Steps from no preamble (0) to ten bytes (2) to the one that depends on the baud rate (1). False
// in mode 1 says that no mode is left to try, so a loop of retries can end.
bool QMTDevice::NextWakeMode() {
    if (ExchangeScope::WouldRefuse()) return false;
    switch (mWakeMode) {
    case 0:
        mWakeMode = 2;
        return true;
    case 2:
        mWakeMode = 1;
        return true;
    default:
        return false;
    }
}

// ---- identification and search ---------------------------------------------

bool QMTDevice::ReadLine(String& text, int timeoutMs) {
    // Counts whole lines, so a line that sends nothing but key notices ends the loop with false.
    for (size_t read = 0; read <= static_cast<size_t>(MaxSkippedBytes);) {
        text.clear();
        if (mPort->ReadString(text, timeoutMs, '\r', 0)) {
            ExamineInput(text.data(), text.size());
            return false;
        }
        read += text.size();
        // The answer is the first frame that is no key notice.
        size_t answer = text.find(':');
        while (answer != String::npos && IsKeyNotice(text.c_str() + answer + 1)) answer = text.find(':', answer + 1);
        // Examines what lies ahead of the answer, or the whole line without one. When ":D18201",
        // 0x10 and ":26" come in one line, the press is kept and text begins with ":26".
        const bool notice = ExamineInput(text.data(), answer == String::npos ? text.size() : answer);
        if (answer != String::npos) {
            mInInputFrame = false;
            const size_t after = text.find(':', answer + 1);
            // A frame behind the answer may be a key notice too. It also stays in text, so callers
            // compare only the first characters.
            if (after != String::npos) ExamineInput(text.data() + after, text.size() - after);
            text.erase(0, answer);
            return true;
        }
        // Only key notices: the answer is still to come. A line without any
        // frame is the caller's to judge.
        if (!notice) return true;
    }
    return false;
}

bool QMTDevice::Identify() {
    ExchangeScope exchange("QMT identification");
    if (exchange.Refused()) return false;
    if (!mPort) return false;
    if (!WriteCommand(";D024")) return false;
    String text;
    if (!ReadLine(text, 2000)) {
        // The GUI queue is served once between the two attempts; a second silence is final.
        Application::Reschedule();
        if (!WriteCommand(";D024")) return false;
        if (!ReadLine(text, 2000)) return false;
    }
    // A line without ':' gives an empty head, which matches neither answer below.
    std::string head = FromColon(text).substr(0, 3);
    if (head == ":D1") {
        mScanTable = true;  // the instrument sits on a scanning table
        return true;
    }
    mScanTable = false;
    return head == ":26";
}

bool QMTDevice::ProbeAt9600() {
    ExchangeScope exchange("QMT probe");
    if (exchange.Refused()) return false;
    SetTimeout(2000);
    bool found = false;
    if (mPort && WriteCommand(";2B")) {
        String text;
        if (ReadLine(text, mProbeTimeout) && FromColon(text).compare(0, 3, ":36") == 0) {
            mScanTable = false;
            found = true;
        }
    }
    // Found or not, the device goes on with the time-out for commands.
    mCurrentTimeout = mCommandTimeout;
    return found;
}

std::shared_ptr<CommunicationPort> QMTDevice::CreatePort(int port, int baud) {
    return std::make_shared<SerialPort>(port, baud, mDataBits, mParity, mStopBits, mXonXoff, 2048);
}

void QMTDevice::Beep() {
    // Beeping needs a GUI application; with a plain QCoreApplication, or none, the cast gives null
    // and nothing sounds.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void QMTDevice::Pause(int ms) {
    // A pause between two commands belongs to the exchange that makes it.
    ExchangeScope exchange("QMT pause");
    if (exchange.Refused()) return;
    // A client may ask for a pause of seconds (message 36): the window keeps
    // being served between short sleeps.
    constexpr int kSliceMs = 50;
    Application::Reschedule();
    // 120 ms are slept as 50, 50 and 20. Only the sleeps are counted, so the time spent on the
    // queue comes on top.
    for (int left = ms; left > 0 && !Application::QuitRequested(); left -= kSliceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(left < kSliceMs ? left : kSliceMs));
        Application::Reschedule();
    }
}

bool QMTDevice::SearchPort(ConnectionParameters& params) {
    ExchangeScope exchange("QMT search");
    if (exchange.Refused()) return false;
    mWakeMode = 1;
    // Presses seen on an earlier connection are not this one's.
    mKeyPresses = 0;
    mInInputFrame = false;
    for (unsigned short port : params.GetPorts()) {
        for (unsigned baud : params.GetBaudRates()) {
            // Given up before the next one is opened, since the next baud rate uses the same
            // serial port, which may not open twice.
            ReleasePort();
            try {
                mPort = CreatePort(port, static_cast<int>(baud));
            } catch (const std::runtime_error&) {
                // A port that does not open is passed over and the search goes on.
                continue;
            }
            mCurrentTimeout = mProbeTimeout;
            Beep();
            if (Identify()) {
                // Records which port and rate answered, for GetSearchList; the port stays open for
                // the commands that follow.
                mSearchList.SetPort(port);
                mSearchList.SetBaudRate(baud);
                return true;
            }
        }
        // Early models answer only at 9600 baud and only to the probe.
        ReleasePort();
        try {
            mPort = CreatePort(port, 9600);
        } catch (const std::runtime_error&) {
            continue;
        }
        // Shortens the preamble to 9600 / 96 = 100 bytes. The divisor stays at 96 when the probe
        // is answered and goes back to 64 when it is not, before the next port is tried.
        mWakeDivisor = 96;
        if (ProbeAt9600()) {
            mSearchList.SetPort(port);
            mSearchList.SetBaudRate(9600);
            return true;
        }
        mWakeDivisor = 64;
    }
    return false;
}

bool QMTDevice::SearchPortWaiting(ConnectionParameters& params) {
    // Held until the search has returned, whatever its result.
    WaitState wait;
    return SearchPort(params);
}

// 0 means that no port is set.
int QMTDevice::GetBaudRate() { return mPort ? mPort->GetBaudRate() : 0; }

String QMTDevice::GetSendBuffer() const { return Latin1ToUtf8(SendBuffer, sizeof SendBuffer); }

String QMTDevice::GetReceiveBuffer() const { return Latin1ToUtf8(ReceiveBuffer, sizeof ReceiveBuffer); }
