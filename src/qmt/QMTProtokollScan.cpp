// Scanning-table commands: command 0xD0 with a sub-code, passed on by the
// instrument to the table and answered with reply 0xD1 and a kind byte.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "ExchangeScope.h"
#include "QMTProtokoll.h"
#include "TimeoutGuard.h"

namespace {

// The last error of a scanning-table failure that brought no error byte:
// the display shows the general scanning-table text for it.
constexpr int kGeneralScanError = 0x7F;

}  // namespace

// Core of most table commands: sends 0xD0 with the sub-code and expects reply 0xD1 whose first
// byte is kind. Wake mode and time-out are changed for this one attempt and restored on success
// and failure alike. The display argument decides what a failure records and shows; the return
// value is false in each case.
bool QMTProtokoll::ScanExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                                const std::function<bool()>& decode, int timeoutMs, Display display) {
    ExchangeScope exchange("QMT scanning-table command");
    if (exchange.Refused()) return false;
    // The table answers without the wake-up preamble; one attempt only.
    int previousWake = SetWakeMode(0);
    // A timeoutMs of 0 means keeping the current time-out. previousTimeout then holds that same
    // value, so the restore below needs no special case.
    int previousTimeout = timeoutMs > 0 ? SetTimeout(timeoutMs) : mCurrentTimeout;

    bool errorArrived = false;
    uint8_t error = 0xFF;
    StartCommand(';');
    EncodeByte(0xD0);
    EncodeByte(subCode);
    bool ok = (!encode || encode()) && SendCommand() && ReceiveReplyWithId(0xD1) && DecodeEcho(kind);
    if (ok) {
        // Kind 0x80 carries an error byte instead of data, and decode is not called for it.
        // errorArrived separates a refusal by the table from a reply that never came or broke off.
        if (kind == 0x80) {
            errorArrived = DecodeByte(error);
            ok = errorArrived && error == 0;
        } else {
            ok = !decode || decode();
        }
    }
    // Bytes left over after the expected content turn a good reply into a failure.
    ok = ok && IsEndOfReply();

    // Must precede the display below: the boxes may stay open for long, and the temporary settings
    // should not outlast the exchange.
    RestoreTimeout(previousTimeout);
    SetWakeMode(previousWake);
    if (ok) return true;

    switch (display) {
    case Display::RecordAndShow:
        // Adding 0x80 marks the error as the table's. Byte 5 becomes 0x85, and ShowLastError
        // subtracts 0x80 again and picks table text 5. Without a byte, 0x7F becomes -1 there,
        // which selects the general text.
        mLastError = errorArrived ? (error + 0x80) & 0xFF : kGeneralScanError;
        DebugMessage();
        ShowLastError();
        break;
    // This mode records nothing: ShowLastError works from the value mLastError already holds and
    // opens no box for 0.
    case Display::Show:
        DebugMessage();
        ShowLastError();
        break;
    case Display::None:
        DebugMessage();
        break;
    case Display::NoneNoDebug:
        break;
    }
    return false;
}

// Reads length characters and writes length + 1 to text, so the caller's array needs one more than
// the length: 18 goes with name[19]. After a failure the whole array is zero.
bool QMTProtokoll::ScanReadText(uint8_t subCode, uint8_t kind, char* text, int length) {
    std::vector<char> received(length + 1, '\0');
    bool ok = ScanExchange(subCode, nullptr, kind, [&] { return DecodeString(received.data(), length); }, 0,
                           Display::Show);
    if (ok)
        std::memcpy(text, received.data(), length + 1);
    else
        std::memset(text, 0, length + 1);
    return ok;
}

bool QMTProtokoll::ScanReadModelName(char name[19]) { return ScanReadText(0x30, 0x90, name, 18); }

// For commands whose only answer is the error byte of kind 0x80. ScanExchange evaluates that byte
// itself, hence no decoder.
bool QMTProtokoll::ScanSimple(uint8_t subCode, const std::function<bool()>& encode, int timeoutMs, Display display) {
    return ScanExchange(subCode, encode, 0x80, nullptr, timeoutMs, display);
}

bool QMTProtokoll::ScanByte(uint8_t subCode, uint8_t a, int timeoutMs, Display display) {
    return ScanSimple(subCode, [&] { return EncodeByte(a); }, timeoutMs, display);
}

// Sends the mode byte before the two coordinates. The 30000 time-out spans the wait for the reply,
// and a failure is both recorded and shown.
bool QMTProtokoll::ScanMoveTo(uint8_t mode, uint16_t x, uint16_t y) {
    return ScanSimple(
        0x00, [&] { return EncodeByte(mode) && EncodeWord(x) && EncodeWord(y); }, 30000, Display::RecordAndShow);
}

bool QMTProtokoll::ScanCommand01(uint16_t a, uint16_t b) {
    return ScanSimple(0x01, [&] { return EncodeWord(a) && EncodeWord(b); }, 30000, Display::RecordAndShow);
}

// Has the longest time-out of the table commands here, 60000; commands passing 0 run with the
// current one.
bool QMTProtokoll::ScanCommand02() { return ScanSimple(0x02, nullptr, 60000, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand03() { return ScanSimple(0x03, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand04() { return ScanSimple(0x04, nullptr, 0, Display::RecordAndShow); }

// Outputs may be null and are all 0 after a failure. No box is opened, only the debug message
// where that is enabled.
bool QMTProtokoll::ScanCommand05(uint8_t a, uint16_t* b, uint16_t* c, int* d) {
    uint16_t vb = 0, vc = 0;
    uint8_t vd = 0;
    bool ok = ScanExchange(
        0x05, [&] { return EncodeByte(a); }, 0x81,
        [&] {
            uint8_t unused, zero1, zero2;
            // The first byte is read just to get past it. The next two must be 0, otherwise the
            // reply is rejected before b, c and d are decoded.
            return DecodeByte(unused) && DecodeByte(zero1) && zero1 == 0 && DecodeByte(zero2) && zero2 == 0 &&
                   DecodeWord(vb) && DecodeWord(vc) && DecodeByte(vd);
        },
        0, Display::None);
    if (!ok) vb = vc = 0, vd = 0;
    if (b) *b = vb;
    if (c) *c = vc;
    if (d) *d = vd;
    return ok;
}

bool QMTProtokoll::ScanCommand06(uint8_t a) { return ScanByte(0x06, a, 30000, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand0A() { return ScanSimple(0x0A, nullptr, 18000, Display::RecordAndShow); }

// Device type 2 reports success without anything being sent. For the others, Init runs only after
// the table has accepted the command.
bool QMTProtokoll::ScanCommand0B() {
    if (IsDeviceType2()) return true;
    if (!ScanSimple(0x0B, nullptr, 18000, Display::RecordAndShow)) return false;
    // The table restarted the instrument; its wake mode stays the caller's.
    int previousWake = GetWakeMode();
    Init();
    SetWakeMode(previousWake);
    return true;
}

// With NoneNoDebug a failure shows nothing and leaves mLastError alone, so the return value is the
// caller's only sign of it.
bool QMTProtokoll::ScanCommand0D(uint8_t a) { return ScanByte(0x0D, a, 30000, Display::NoneNoDebug); }
bool QMTProtokoll::ScanCommand0E(uint8_t a) { return ScanByte(0x0E, a, 0, Display::NoneNoDebug); }

bool QMTProtokoll::ScanCommand0F(uint8_t a, uint16_t b, uint16_t c) {
    return ScanSimple(
        0x0F, [&] { return EncodeByte(a) && EncodeWord(b) && EncodeWord(c); }, 0, Display::NoneNoDebug);
}

bool QMTProtokoll::ScanCommand10() { return ScanSimple(0x10, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand11() { return ScanSimple(0x11, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand12() { return ScanSimple(0x12, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand13() { return ScanSimple(0x13, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand14() { return ScanSimple(0x14, nullptr, 0, Display::RecordAndShow); }

// Shares reply kind 0x81 with ScanCommand05 but reads it differently: the first byte must repeat
// a, and three words follow instead of two fixed zeros and two words.
bool QMTProtokoll::ScanCommand15(uint8_t a, uint16_t* w, uint16_t* b, uint16_t* c, int* d) {
    uint16_t vw = 0, vb = 0, vc = 0;
    uint8_t vd = 0;
    bool ok = ScanExchange(
        0x15, [&] { return EncodeByte(a); }, 0x81,
        [&] { return DecodeEcho(a) && DecodeWord(vw) && DecodeWord(vb) && DecodeWord(vc) && DecodeByte(vd); }, 0,
        Display::None);
    if (!ok) vw = vb = vc = 0, vd = 0;
    if (w) *w = vw;
    if (b) *b = vb;
    if (c) *c = vc;
    if (d) *d = vd;
    return ok;
}

bool QMTProtokoll::ScanCommand16() { return ScanSimple(0x16, nullptr, 0, Display::RecordAndShow); }
bool QMTProtokoll::ScanCommand17() { return ScanSimple(0x17, nullptr, 0, Display::RecordAndShow); }

// Shared reader for the two sub-codes answered with kind 0x82. The second byte is widened to int,
// so it arrives as 0 to 255 and is never negative.
bool QMTProtokoll::ScanKind82(uint8_t subCode, uint8_t* a, int* b) {
    uint8_t va = 0, vb = 0;
    bool ok = ScanExchange(subCode, nullptr, 0x82, [&] { return DecodeByte(va) && DecodeByte(vb); }, 0, Display::None);
    if (a) *a = ok ? va : 0;
    if (b) *b = ok ? vb : 0;
    return ok;
}

bool QMTProtokoll::ScanCommand22(uint8_t* a, int* b) { return ScanKind82(0x22, a, b); }
bool QMTProtokoll::ScanCommand23(uint8_t* a, int* b) { return ScanKind82(0x23, a, b); }

bool QMTProtokoll::ScanCommand24(uint8_t* a) {
    uint8_t v = 0;
    bool ok = ScanExchange(0x24, nullptr, 0x83, [&] { return DecodeByte(v); }, 0, Display::None);
    if (a) *a = ok ? v : 0;
    return ok;
}

bool QMTProtokoll::ScanCommand25(uint8_t a) { return ScanByte(0x25, a, 0, Display::None); }
bool QMTProtokoll::ScanCommand26(uint8_t a) { return ScanByte(0x26, a, 0, Display::Show); }
bool QMTProtokoll::ScanCommand27(uint8_t a) { return ScanByte(0x27, a, 0, Display::Show); }

// Both elements are written in either case, as zeros after a failure, so values must not be null.
bool QMTProtokoll::ScanCommand31(uint16_t values[2]) {
    uint16_t v[2] = {};
    bool ok = ScanExchange(0x31, nullptr, 0x91, [&] { return DecodeWords(v, 2); }, 0, Display::Show);
    values[0] = ok ? v[0] : 0;
    values[1] = ok ? v[1] : 0;
    return ok;
}

bool QMTProtokoll::ScanCommand32(char text[9]) { return ScanReadText(0x32, 0x92, text, 8); }

// The three values are signed, unlike the words of ScanCommand31; a failure sets all three to 0.
bool QMTProtokoll::ScanCommand33(int16_t values[3]) {
    int16_t v[3] = {};
    bool ok = ScanExchange(0x33, nullptr, 0x93, [&] { return DecodeShorts(v, 3); }, 0, Display::Show);
    for (int i = 0; i < 3; ++i) values[i] = ok ? v[i] : 0;
    return ok;
}

bool QMTProtokoll::ScanReadVersion(char text[13]) { return ScanReadText(0x34, 0x94, text, 12); }

bool QMTProtokoll::ScanCommandFB(uint8_t a, uint16_t b, uint16_t c) {
    return ScanSimple(
        0xFB, [&] { return EncodeByte(a) && EncodeWord(b) && EncodeWord(c); }, 0, Display::NoneNoDebug);
}

bool QMTProtokoll::ScanCommandFC(uint8_t a, uint16_t b, uint16_t c) {
    return ScanSimple(
        0xFC, [&] { return EncodeByte(a) && EncodeWord(b) && EncodeWord(c); }, 0, Display::NoneNoDebug);
}

// Goes through Transact because the opcode is 0x26 itself, not 0xD0 with a sub-code. The reply
// still has the table's form: DecodeEcho consumes the kind byte 0x80 before the value is read.
bool QMTProtokoll::Command26(uint8_t* value) {
    // The instrument's own command, answered like a table command.
    int previousWake = SetWakeMode(0);
    uint8_t v = 0;
    bool ok = Transact(0x26, nullptr, 0xD1, [&] { return DecodeEcho(0x80) && DecodeByte(v); }) == Outcome::Ok;
    SetWakeMode(previousWake);
    if (value) *value = ok ? v : 0;
    if (ok) return true;
    DebugMessage();
    // ShowLastError returns false on each path, which makes it the failure result here.
    return ShowLastError();
}

// ---- move and measure ------------------------------------------------------------

bool QMTProtokoll::ScanKind80Inline(uint8_t subCode, const std::function<bool()>& encode, int timeoutMs) {
    // A variant of ScanExchange for the steps of ScanMeasure. It leaves the wake mode to the
    // caller, which has already set it to 0, and opens no box, so that a failed first pass stays
    // silent and the second can still succeed.
    int previous = timeoutMs > 0 ? SetTimeout(timeoutMs) : mCurrentTimeout;
    bool arrived = false;
    uint8_t error = 0xFF;
    StartCommand(';');
    // The order matters: arrived is set just before the error byte is compared with 0, so a
    // refusal by the table is told from a reply that failed earlier.
    bool ok = EncodeByte(0xD0) && EncodeByte(subCode) && (!encode || encode()) && SendCommand() &&
              ReceiveReplyWithId(0xD1) && DecodeEcho(0x80) && (arrived = DecodeByte(error)) && error == 0 &&
              IsEndOfReply();
    RestoreTimeout(previous);
    // Uses the same coding as ScanExchange: the table's byte plus 0x80, or 0x7F when none arrived.
    if (!ok) mLastError = arrived ? (error + 0x80) & 0xFF : kGeneralScanError;
    return ok;
}

// Expects 9 and 0, the two bytes that ScanMeasure sends with command 0x05; the combined command's
// reply must start with them too. A spectrum counts only if the byte after it is 1. It may be
// partly written on failure, so callers pass a local array.
bool QMTProtokoll::DecodeMeasuredSpectrum(float spectrum[36]) {
    uint8_t valid;
    return DecodeEcho(9) && DecodeEcho(0) && DecodeFloats(spectrum, 36) && DecodeByte(valid) && valid == 1 &&
           DecodeStatus();
}

namespace {

// Parses the leading number and ignores what follows it: "1.23A" gives 1.23. Text that does not
// start with a number, even because of a leading blank, gives 0. strnlen bounds the scan to 12
// characters.
double VersionNumber(const char* text) {
    double value = 0;
    const char* end = text + strnlen(text, 12);
    if (std::from_chars(text, end, value).ec != std::errc()) return 0;
    return value;
}

}  // namespace

// Moves the table to x, y and reads the spectrum there, in one command or as separate steps
// depending on the versions. Errors are collected in mLastError on the way and shown once at the
// end. After a failure the 36 floats are 0.
bool QMTProtokoll::ScanMeasure(uint16_t x, uint16_t y, float spectrum[36]) {
    int previousWake = SetWakeMode(0);
    // A negative version means not asked yet. A failed read stores 0, so the table is not asked
    // again and the separate steps are used from then on.
    if (mScanTableVersion < 0) {
        char version[13] = {};
        mScanTableVersion = ScanReadVersion(version) ? VersionNumber(version) : 0;
    }

    float values[36] = {};
    bool ok = false;
    // Both conditions must hold. A table version of 1.22 takes the other branch whatever the
    // firmware.
    if (mFirmwareVersion >= 115 && mScanTableVersion >= 1.23) {
        // The table moves and measures in one command.
        int previous = SetTimeout(30000);
        ok = Transact(
                 0xD0, [&] { return EncodeByte(0x07) && EncodeWord(x) && EncodeWord(y); }, 0x10,
                 [&] { return DecodeMeasuredSpectrum(values); }) == Outcome::Ok;
        RestoreTimeout(previous);
        // No error byte tells why: the general scanning-table error.
        if (!ok) mLastError = kGeneralScanError;
    } else {
        // At most two passes. Each continue abandons the current pass, so the second starts again
        // with the move rather than at the step that failed.
        for (int pass = 0; pass < 2 && !ok; ++pass) {
            if (!ScanKind80Inline(
                    0x00, [&] { return EncodeByte(0) && EncodeWord(x) && EncodeWord(y); }, 30000))
                continue;
            if (!ScanKind80Inline(0x04, nullptr, 0)) continue;
            SetStateB1Off();
            int error = -1;  // none arrived: the general instrument box
            bool triggered;
            {
                TimeoutGuard guard(*this, 5000);
                triggered = Transact(0x20, nullptr, 0x25, [&] {
                    uint8_t e;
                    if (!DecodeByte(e)) return false;
                    // Kept outside the lambda because a non-zero byte also fails the Transact.
                    // Byte 5 then goes into mLastError without the 0x80, which makes ShowLastError
                    // choose the instrument's texts instead of the table's.
                    error = e;
                    return e == 0;
                }) == Outcome::Ok;
            }
            if (!triggered) mLastError = error;
            // Has to come before the continue, or a failed trigger would leave the state switched
            // off.
            SetStateB1On();
            if (!triggered) continue;
            TimeoutGuard guard(*this, 3000);
            // Asks for the spectrum with 9 and 0, exactly the pair that DecodeMeasuredSpectrum
            // demands back.
            ok = Transact(
                     0x05, [&] { return EncodeByte(9) && EncodeByte(0); }, 0x10,
                     [&] { return DecodeMeasuredSpectrum(values); }) == Outcome::Ok;
            if (!ok) mLastError = kGeneralScanError;
        }
    }
    // Restored on the common path of both branches and before any box opens, so the caller's wake
    // mode is back whatever happened.
    SetWakeMode(previousWake);
    if (ok) {
        std::copy(values, values + 36, spectrum);
        return true;
    }
    std::fill(spectrum, spectrum + 36, 0.0f);
    DebugMessage();
    return ShowLastError();
}
