/*
 * Puts the profiler's queries and its switch on the device as single command and reply exchanges.
 * They all go through Exchange, which repeats the whole exchange while the device has another wake
 * mode to offer. No status is kept, so IsSupported, IsEnabled and GetStatus each ask the device
 * again and differ only in how they map the character from ReadStatus.
 */
#include "TalvexTunevia.h"

#include <functional>

#include "QMTDevice.h"

namespace {

constexpr uint8_t kCommand = 0xCA;
constexpr uint8_t kReply = 0xCB;
constexpr uint8_t kStatus = 0x10;
constexpr uint8_t kEnable = 0x11;

// One profiler exchange with the wake-mode escalation of the framing layer.
// decode reads the reply's data after the echoed sub-code.
bool Exchange(QMTDevice& device, uint8_t subCode, std::optional<uint8_t> data, const std::function<bool()>& decode) {
    for (;;) {
        device.StartCommand(';');
        bool ok = device.EncodeByte(kCommand) && device.EncodeByte(subCode) &&
                  (!data || device.EncodeByte(*data)) && device.SendCommand() &&
                  device.ReceiveReply();
        uint8_t reply = 0, echo = 0;
        // The order matters: decode runs only once the reply code and the echoed sub-code match,
        // and it must consume all the data or the end-of-reply check fails the attempt.
        ok = ok && device.DecodeByte(reply) && reply == kReply && device.DecodeByte(echo) && echo == subCode &&
             decode() && device.IsEndOfReply();
        if (ok) return true;
        if (!device.NextWakeMode()) return false;
    }
}

}  // namespace

std::optional<char> TalvexTunevia::ReadStatus() {
    uint8_t status = 0;
    if (!Exchange(*mDevice, kStatus, std::nullopt, [&] { return mDevice->DecodeByte(status); })) return std::nullopt;
    return static_cast<char>(status);
}

bool TalvexTunevia::IsSupported() {
    std::optional<char> status = ReadStatus();
    // Any answer but '0' counts, so '8' is supported here yet not enabled in IsEnabled.
    return status && *status != '0';
}

void TalvexTunevia::Enable(bool on) {
    uint8_t answer = 0;
    Exchange(*mDevice, kEnable, static_cast<uint8_t>(on ? 1 : 0), [&] { return mDevice->DecodeByte(answer); });
}

bool TalvexTunevia::IsEnabled() {
    std::optional<char> status = ReadStatus();
    return status && (*status == '1' || *status == '2');
}

int TalvexTunevia::GetStatus() {
    std::optional<char> status = ReadStatus();
    if (!status) return 0;
    switch (*status) {
    case '1': return 1;
    case '2': return 2;
    case '8': return 3;
    case '9': return 4;
    default: return 0;
    }
}

std::string TalvexTunevia::ReadProfileText(unsigned char variant) {
    std::string text;
    bool ok = Exchange(*mDevice, variant, std::nullopt, [&] {
        uint8_t length = 0;
        // A refused length fails the attempt, so Exchange goes on to the next wake mode.
        if (!mDevice->DecodeByte(length) || length == 255) return false;
        char buffer[256] = {};
        if (!mDevice->DecodeString(buffer, length)) return false;
        text.assign(buffer, length);
        return true;
    });
    // An attempt can fill text and still fail at the end-of-reply check, so ok decides, not text.
    return ok ? text : std::string();
}
