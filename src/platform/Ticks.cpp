/*
 * Asks the replaceable source if one is set, else the steady clock cut to 32 bits, so the count
 * wraps to 0 about every 49.7 days.
 */
#include "Ticks.h"

#include <chrono>

namespace {
std::function<uint32_t()>& Source() {
    static std::function<uint32_t()> source;
    return source;
}
}  // namespace

namespace Ticks {
uint32_t Now() {
    if (Source()) return Source()();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}
void SetSource(std::function<uint32_t()> source) { Source() = std::move(source); }
}  // namespace Ticks
