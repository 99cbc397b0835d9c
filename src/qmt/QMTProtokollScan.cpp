// Scanning-table commands: command 0xD0 with a sub-code, passed on by the
// instrument to the table and answered with reply 0xD1 and a kind byte.
#include <cstring>
#include <vector>

#include "QMTProtokoll.h"

bool QMTProtokoll::ScanExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                                const std::function<bool()>& decode, int timeoutMs, Display display) {
    // The table answers without the wake-up preamble; one attempt only.
    int previousWake = SetWakeMode(0);
    int previousTimeout = timeoutMs > 0 ? SetTimeout(timeoutMs) : mCurrentTimeout;

    bool errorArrived = false;
    uint8_t error = 0xFF;
    StartCommand(';');
    EncodeByte(0xD0);
    EncodeByte(subCode);
    bool ok = (!encode || encode()) && SendCommand() && ReceiveReplyWithId(0xD1) && DecodeEcho(kind);
    if (ok) {
        if (kind == 0x80) {
            errorArrived = DecodeByte(error);
            ok = errorArrived && error == 0;
        } else {
            ok = !decode || decode();
        }
    }
    ok = ok && IsEndOfReply();

    RestoreTimeout(previousTimeout);
    SetWakeMode(previousWake);
    if (ok) return true;

    switch (display) {
    case Display::RecordAndShow:
        mLastError = errorArrived ? (error + 0x80) & 0xFF : 0x7F;
        DebugMessage();
        ShowLastError();
        break;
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
