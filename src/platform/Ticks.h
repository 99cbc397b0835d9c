#pragma once
// The 32-bit millisecond tick count that the idle handler compares.
// Tests may replace the source.
#include <cstdint>
#include <functional>

namespace Ticks {
uint32_t Now();
void SetSource(std::function<uint32_t()> source);  // empty: the monotonic clock
}
