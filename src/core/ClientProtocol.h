#pragma once
// Small rules of the client protocol, kept apart so they can be checked alone.
#include <cstdint>
#include <string>

// Message 8: the firmware version text as a number ("V2.15" gives 215);
// leading non-digits are skipped; 0 when nothing numeric is left.
int FirmwareVersionNumber(const std::string& text);

// A notice runs when its interval has passed since its last run, or when the
// tick count has wrapped since then; never twice in the same millisecond.
inline bool IntervalDue(uint32_t last, uint32_t interval, uint32_t now) {
    return static_cast<uint32_t>(now - last) >= interval || now < last;
}
