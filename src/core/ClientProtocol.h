#pragma once
// Small rules of the client protocol, kept apart so they can be checked alone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Message 8: the firmware version text as a number ("V2.15" gives 215);
// leading non-digits are skipped; 0 when nothing numeric is left.
int FirmwareVersionNumber(const std::string& text);

// A notice runs when its interval has passed since its last run, or when the
// tick count has wrapped since then; never twice in the same millisecond.
inline bool IntervalDue(uint32_t last, uint32_t interval, uint32_t now) {
    return static_cast<uint32_t>(now - last) >= interval || now < last;
}

// Calls notify once for each name that is in the list when the walk starts
// and still in it when its turn comes. notify may serve the event loop, and
// so change the list (a client registers, unregisters or goes away): the walk
// goes over a copy and asks the list again before each name.
template <typename List, typename F> void ForEachRegistered(const List& list, F notify) {
    const std::vector<typename List::value_type> snapshot(list.begin(), list.end());
    for (const auto& name : snapshot)
        if (std::find(list.begin(), list.end(), name) != list.end()) notify(name);
}
