// Identification, initialisation, capabilities and control codes, and the
// exchange skeleton that every command runs.
#include "QMTProtokoll.h"

#include <cstring>
#include <stdexcept>

#include "Application.h"
#include "ExchangeScope.h"
#include "Latin1.h"
#include "SerialPort.h"
#include "WaitState.h"

namespace {

// The baud rate that a control code selects; 0 for the other codes.
int BaudRateOfCode(int code) {
    // Codes are hexadecimal here, while some callers pass decimals: 30 from SwitchControlCode30 is
    // 0x1E and falls to the default, but a decimal 40 would be 0x28 and select 19200 baud.
    // SendControlCode takes the result 0 to mean that the instrument will answer.
    switch (code) {
    case 0x20: return 110;
    case 0x21: return 150;
    case 0x22: return 300;
    case 0x23: return 600;
    case 0x24: return 1200;
    case 0x25: return 2400;
    case 0x26: return 4800;
    case 0x27: return 9600;
    case 0x28: return 19200;
    case 0x98: return 28800;
    case 0x99: return 57600;
    default: return 0;
    }
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The name up to its terminator, at most max characters.
std::string NamePrefix(const char* name, size_t max) { return std::string(name, strnlen(name, max)); }

}  // namespace

// No exchange happens here. The device type stays 1000 until Init runs, so destroying an object
// that was never initialised sends nothing, because SetStateB1Off acts on types 1 and 2 only.
QMTProtokoll::QMTProtokoll(bool debug) : mDebug(debug) {}

QMTProtokoll::~QMTProtokoll() {
    // Never let an exchange failure escape a destructor.
    try {
        // This still talks to the instrument, which works because the base class that holds the
        // port is destroyed only after this body.
        SetStateB1Off();
    } catch (...) {
    }
}

// ---- exchange skeleton --------------------------------------------------------

bool QMTProtokoll::Exchange(const Attempt& attempt, int triesPerStep, bool debugOnFailure) {
    // Runs attempt() triesPerStep times, then again after each successful NextWakeMode. With two
    // tries and two further wake modes, a dead line sees six attempts. The attempt must therefore
    // build its frame from the start each time and should decode into locals, since a failed try
    // may leave them half filled.
    ExchangeScope exchange("QMT command");
    if (exchange.Refused()) return false;
    for (;;) {
        for (int i = 0; i < triesPerStep; ++i) {
            Outcome outcome = attempt();
            if (outcome == Outcome::Ok) return true;
            // GiveUp ends the whole exchange at once, without the remaining tries or wake modes.
            if (outcome == Outcome::GiveUp) {
                if (debugOnFailure) DebugMessage();
                return false;
            }
        }
        if (!NextWakeMode()) break;
    }
    if (debugOnFailure) DebugMessage();
    return false;
}

QMTProtokoll::Outcome QMTProtokoll::Transact(uint8_t opcode, const std::function<bool()>& encode, uint8_t replyId,
                                             const std::function<bool()>& decode) {
    // Either callback may be empty when the frame or the reply has no fields. The result is Ok or
    // Failed, never GiveUp, so a caller that needs GiveUp has to build its own attempt.
    StartCommand(';');
    if (!EncodeByte(opcode) || (encode && !encode())) return Outcome::Failed;
    if (!SendCommand() || !ReceiveReplyWithId(replyId)) return Outcome::Failed;
    if (decode && !decode()) return Outcome::Failed;
    // Bytes left over after decode() also fail the frame, which catches a reply longer than the
    // fields expected.
    return IsEndOfReply() ? Outcome::Ok : Outcome::Failed;
}

bool QMTProtokoll::ReceiveReplyWithId(uint8_t id) {
    // The id byte is consumed here, so the caller's next decode starts at the first field of the
    // reply.
    uint8_t got;
    return ReceiveReply() && DecodeByte(got) && got == id;
}

bool QMTProtokoll::DecodeStatus() {
    uint16_t status;
    if (!DecodeWord(status)) return false;
    // Stored before the test, so after a refused command GetLastStatus still gives the
    // instrument's code. If the word cannot be decoded, the previous status stays.
    mLastStatus = status;
    return status == 0;
}

bool QMTProtokoll::DecodeEcho(uint8_t sent) {
    uint8_t got;
    return DecodeByte(got) && got == sent;
}

// ---- identity --------------------------------------------------------------------

String QMTProtokoll::GetFirmwareVersion() const {
    // Integer arithmetic: the text must not depend on the locale's decimal point.
    char text[16];
    // The version is held in hundredths: 311 gives "3.11" and 205 gives "2.05", where the %02u
    // keeps the zero.
    std::snprintf(text, sizeof text, "%u.%02u", mFirmwareVersion / 100u, mFirmwareVersion % 100u);
    return text;
}

String QMTProtokoll::GetSerialNumber() const { return std::to_string(mSerialNumber); }

String QMTProtokoll::GetRawDeviceName() const { return Latin1ToUtf8(mDeviceName, sizeof mDeviceName); }

String QMTProtokoll::GetDeviceName() const {
    size_t length = (mDeviceType == 2 || mDeviceType == 3) ? 18 : 10;
    return Latin1ToUtf8(mDeviceName, length);
}

String QMTProtokoll::GetVendorName() const { return "Malvenhof"; }

bool QMTProtokoll::IsRavoscanT() {
    // Zero-filled with one byte beyond the 18 characters, so strcmp finds a terminator.
    char name[19] = {};
    return ScanReadModelName(name) && std::strcmp(name, "RavoscanT") == 0;
}

// The cast of an empty port gives null, so the answer is also false while no port is held.
bool QMTProtokoll::IsSerialPort() const { return dynamic_cast<SerialPort*>(mPort.get()) != nullptr; }

uint32_t QMTProtokoll::GetCapabilities() const {
    // The device type decides first; the name matters only for type 1 and for the types not listed
    // here.
    if (mDeviceType == 2) return 0x400000;
    if (mDeviceType == 3) return 0x800000;
    if (mDeviceType == 6) return 0x1;
    if (mDeviceType == 1) {
        std::string head = NamePrefix(mDeviceName, 4);
        if (head == "N31C") return 0x1000000;
        if (head == "N316" || head == "N218") return 0x10000000;
        if (head == "NM-4") return 0x2000000;
        return 0;
    }
    std::string name = TrimRight(NamePrefix(mDeviceName, 10));
    // Tested before the names, so firmware 1.00 or lower wins over any table entry. The early
    // model that Init sets up with version 100 gets its value here.
    if (mFirmwareVersion <= 100) return 0x10000;

    static const struct {
        const char* name;
        uint32_t capability;
    } exact[] = {{"QMT 100-II", 0x1}, {"QMT 55", 0x100}, {"QMT 50", 0x1000},     {"QMT 60", 0x10},
                 {"QMT 10", 0x100000}, {"QMT100", 0x10000}, {"QMT 100", 0x10000}, {"QMT 10 Pol", 0x200000}};
    // Whole names must be tried before prefixes: "QMT 100" gives 0x10000 here, but as a prefix it
    // would give 0x1. Names were cut to 10 characters above, so "QMT 10 Pol" also matches a longer
    // name that starts that way.
    for (const auto& entry : exact)
        if (name == entry.name) return entry.capability;

    // A longer name of a known line counts as that line.
    static const struct {
        const char* prefix;
        uint32_t capability;
    } lines[] = {{"QMT 100", 0x1}, {"QMT 60", 0x10}, {"QMT 55", 0x100}, {"QMT 50", 0x1000}, {"QMT 10", 0x100000}};
    // The order of the table matters: "QMT 100" stands before "QMT 10", which is a prefix of it
    // and would otherwise claim its names.
    for (const auto& entry : lines)
        if (name.compare(0, std::strlen(entry.prefix), entry.prefix) == 0) return entry.capability;
    return 0;
}

// ---- identification and initialisation -------------------------------------------

bool QMTProtokoll::ReadIdentification() {
    ExchangeScope exchange("QMT identification");
    if (exchange.Refused()) return false;
    // Everything is decoded into locals, and the members change only once a complete reply has
    // been accepted.
    char name[19] = {};
    uint16_t words[7] = {};
    uint8_t type = 0;
    int16_t values[3] = {};
    bool ok = Exchange([&] {
        StartCommand(';');
        EncodeByte(0x2B);
        if (!SendCommand() || !ReceiveReplyWithId(0x31)) return Outcome::Failed;
        if (!DecodeString(name, 18) || !DecodeWords(words, 7) || !DecodeByte(type) || !DecodeShorts(values, 3) ||
            !IsEndOfReply())
            return Outcome::Failed;
        return Outcome::Ok;
    });
    if (!ok) {
        // Leave no half-read identity behind; the device type keeps its value.
        std::memset(mDeviceName, 0, sizeof mDeviceName);
        mSerialNumber = mFirmwareVersion = 0;
        std::memset(mIdentWords, 0, sizeof mIdentWords);
        std::memset(mIdentValues, 0, sizeof mIdentValues);
        return false;
    }
    // The name stays in the instrument's character set; the accessors convert.
    std::memcpy(mDeviceName, name, sizeof mDeviceName);
    mDeviceName[18] = '\0';
    // Has to run before the two assignments below, as it compares the new serial number and
    // firmware with the old ones. A different instrument makes the cached table version invalid.
    if (words[0] != mSerialNumber || words[1] != mFirmwareVersion) mScanTableVersion = -1;
    mSerialNumber = words[0];
    mFirmwareVersion = words[1];
    std::memcpy(mIdentWords, words + 2, sizeof mIdentWords);
    mDeviceType = type;
    std::memcpy(mIdentValues, values, sizeof mIdentValues);
    return true;
}

// Probes for an instrument that can identify itself, reads its identity, brings it to a known
// state and restores its baud rate if that was changed. The later steps branch on the name, type
// and firmware set by the earlier ones, so their order matters.
void QMTProtokoll::Init() {
    ExchangeScope exchange("QMT initialisation");
    if (exchange.Refused()) return;
    std::memset(mDeviceName, 0, sizeof mDeviceName);
    mFirmwareVersion = 0;
    mScanTableVersion = -1;
    mSerialNumber = 0;
    mDeviceType = 4;
    // The short timeout applies to the probe only, so a silent early model costs little time. The
    // exchanges after it get 5000, and the caller's value returns at the end.
    int previousTimeout = SetTimeout(2000);

    // Only a stand-alone instrument of the later lines answers the bare ';'.
    bool answers260 = false;
    if (WriteCommand(";")) {
        PosBuffer = 0;
        answers260 = ReadReply(ReceiveBuffer, false) && std::strncmp(ReceiveBuffer, "260", 3) == 0;
    }
    SetTimeout(5000);

    if (answers260) {
        ReadIdentification();
        std::string name = TrimRight(NamePrefix(mDeviceName, 18));
        std::memset(mDeviceName, 0, sizeof mDeviceName);
        // At most 18 characters are copied into the cleared 19, so the terminator survives. After
        // a failed identification the name is empty.
        std::memcpy(mDeviceName, name.data(), name.size());

        if (name == "QMT 10" || (mDeviceType == 2 && !HasScanTable()) || mDeviceType == 3) {
            // Read before the reset, because Command5A may search the port again at the default
            // rates and lose the old one.
            int baud = GetBaudRate();
            if (mDeviceType != 2 && mDeviceType != 3)
                Command5A(1, 4, 0, 5);
            else
                Command5A(1, 4, 5, 1);
            int code = 0;
            switch (baud) {
            case 28800: code = 0x98; break;
            case 57600: code = 0x99; break;
            case 19200: code = 0x28; break;
            case 1200: code = 0x24; break;
            case 4800: code = 0x26; break;
            default: break;
            }
            // Returns to the rate used before the reset: 19200 gives 0x28. Rates without a case,
            // such as 9600, leave code at 0 and nothing is sent.
            if (code) SendControlCode(code, 1);
        } else if (!(name == "QMT 100" || name == "QMT100" || name == "Tessaro" || HasScanTable())) {
            for (int code : {1, 3, 9, 23}) SendControlCode(code, 2);
        }
    }

    if (!answers260 && !HasScanTable()) {
        // An early model: it has no identification command.
        mSerialNumber = 0;
        mFirmwareVersion = 100;
        mDeviceType = 0;
        std::memset(mDeviceName, 0, sizeof mDeviceName);
        std::memcpy(mDeviceName, "QMT 100 ", 8);
    }
    // Needs the final type and firmware: for the early model, type 0 with version 100,
    // SwitchControlCode30 sends nothing.
    if (!HasScanTable()) SwitchControlCode30(true);
    SetStateB1On();
    if (mDeviceType != 0 && mDeviceType != 1 && mDeviceType != 6) mWakeMode = 3;
    RestoreTimeout(previousTimeout);
}

// ---- control codes ----------------------------------------------------------------

bool QMTProtokoll::SendControlCode(int code, int waitSeconds) {
    ExchangeScope exchange("QMT control code");
    if (exchange.Refused()) return false;
    // Splits two protocols: ordinary codes wait for a status reply and ignore waitSeconds, whereas
    // rate codes get no reply and are confirmed by Identify at the new rate.
    int newBaud = BaudRateOfCode(code);
    if (newBaud == 0) {
        return Exchange([&] {
            StartCommand(';');
            EncodeByte(0x4D);
            EncodeByte(static_cast<uint8_t>(code));
            if (!SendCommand() || !ReceiveReplyWithId(0x1F) || !DecodeStatus() || !IsEndOfReply())
                return Outcome::Failed;
            return Outcome::Ok;
        });
    }

    // The instrument switches its rate without a reply; the port follows.
    WaitState wait(Application::IsInExecute());
    return Exchange([&] {
        int oldBaud = GetBaudRate();
        StartCommand(';');
        EncodeByte(0x4D);
        EncodeByte(static_cast<uint8_t>(code));
        if (!SendCommand()) return Outcome::Failed;
        // A negative wait sends the code and leaves the port at its old rate; the caller has to
        // follow the change.
        if (waitSeconds < 0) return Outcome::Ok;

        // The number must be fetched before ReleasePort gives up the object that knows it.
        int port = mPort->GetPortNumber();
        Pause(waitSeconds * 1000);
        ReleasePort();
        try {
            mPort = CreatePort(port, newBaud);
        } catch (const std::runtime_error&) {
        }
        // The port is empty if it could not be opened. Otherwise Identify has to succeed at the
        // new rate, or the old rate is reopened so that the next attempt can reach the instrument.
        if (mPort && Identify()) return Outcome::Ok;
        ReleasePort();
        try {
            mPort = CreatePort(port, oldBaud);
        } catch (const std::runtime_error&) {
            // The port is gone; the device holds none and later commands fail
            // at their write instead of throwing into the caller.
        }
        return Outcome::Failed;
    });
}

bool QMTProtokoll::Command5A(uint8_t a, uint8_t b, uint8_t c, int waitSeconds) {
    ExchangeScope exchange("QMT command");
    if (exchange.Refused()) return false;
    // For example, (1, 4, 5) is a reset because b is 4, and (1, 2, 0) because c is 0, while (1, 2,
    // 3) takes the answered path below.
    if (a == 1 && (c == 0 || c == 1 || b == 4)) {
        // The reset form: the instrument restarts and sends no reply.
        StartCommand(';');
        EncodeByte(0x5A);
        EncodeByte(a);
        EncodeByte(b);
        EncodeByte(c);
        bool written = SendCommand();
        // A negative wait reports only whether the frame was written, without waiting for the
        // restart.
        if (!written || waitSeconds < 0) return written;
        Pause(waitSeconds * 1000);
        // A pause cut short by a quit request is no restart waited for.
        if (Application::QuitRequested()) return false;
        if (c == 5) return true;
        ConnectionParameters params;
        params.SetPort(static_cast<unsigned short>(mPort ? mPort->GetPortNumber() : 0));
        params.SetDefaultBaudRates();
        return SearchPort(params);
    }
    return Exchange([&] {
        StartCommand(';');
        EncodeByte(0x5A);
        EncodeByte(a);
        EncodeByte(b);
        EncodeByte(c);
        if (!SendCommand() || !ReceiveReplyWithId(0x1F) || !DecodeStatus() || !IsEndOfReply()) return Outcome::Failed;
        return Outcome::Ok;
    });
}

bool QMTProtokoll::CommandB1(uint16_t word, uint8_t value) {
    ExchangeScope exchange("QMT command");
    if (exchange.Refused()) return false;
    // One frame without Exchange, so there are no repeats in other wake modes.
    StartCommand(';');
    EncodeByte(0xB1);
    EncodeByte(static_cast<uint8_t>(word & 0xFF));
    EncodeByte(value);
    if (SendCommand() && ReceiveReplyWithId(0x1F) && DecodeStatus() && IsEndOfReply()) return true;
    return DebugMessage();
}

void QMTProtokoll::SwitchControlCode30(bool on) {
    if (mFirmwareVersion >= 311 || mDeviceType != 0) SendControlCode(on ? 30 : 31, 2);
}

void QMTProtokoll::SetStateB1On() {
    if (mDeviceType == 1) {
        SendControlCode(225, 2);
    } else if (mDeviceType == 2) {
        // HasScanTable comes first, so the model name is asked for only when no table was found.
        if (HasScanTable() || IsRavoscanT()) CommandB1(0, 1);
    }
}

void QMTProtokoll::SetStateB1Off() {
    if (mDeviceType == 1)
        SendControlCode(225, 2);
    else if (mDeviceType == 2)
        CommandB1(0, 0);
}
