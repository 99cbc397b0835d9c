#pragma once
// A set of flags of a fixed width, bit i standing for flag i. Published
// objects are asked whether they match a set (object service).
#include <cstdint>

class FlagSet {
public:
    FlagSet() = default;
    // The value's bits cut to width bits; a negative value sets every bit
    // above its own, so -1 is the full set and -2 the full set without bit 0.
    FlagSet(int64_t value, int width)
        : mWidth(width < 0 ? 0 : width > 64 ? 64 : width),
          mBits(static_cast<uint64_t>(value) & (mWidth == 64 ? ~uint64_t(0) : (uint64_t(1) << mWidth) - 1)) {}

    // True when the set shares a bit with the mask.
    bool operator&(uint64_t mask) const { return (mBits & mask) != 0; }
    uint64_t Bits() const { return mBits; }
    int Width() const { return mWidth; }
    bool operator==(const FlagSet&) const = default;

private:
    int mWidth = 0;
    uint64_t mBits = 0;
};
