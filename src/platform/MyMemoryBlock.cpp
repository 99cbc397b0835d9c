/*
 * A growing byte buffer that values are written to and read back from in little-endian order.
 * Writes append at the end, while reads advance mReadPos separately. No type marks are stored, so
 * reads must follow the order and types of the writes. A read that runs past the end yields zeros
 * or an empty string, leaves mReadPos at the end and sets mShort.
 */
#include "MyMemoryBlock.h"

#include <cstring>
#include <type_traits>

MyMemoryBlock::MyMemoryBlock(const void* data, size_t size)
    : mBytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

// Lowest byte first, whatever the host's byte order: int16_t -2 becomes 0xfffe and is stored as fe
// ff.
template <typename T> void MyMemoryBlock::PutLE(T v) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i)
        mBytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// All or nothing: with 3 bytes left, a 4-byte read returns 0 and uses up those 3, so later reads
// come up short too.
template <typename T> T MyMemoryBlock::GetLE() {
    using U = std::make_unsigned_t<T>;
    if (Remaining() < sizeof(T)) {
        mReadPos = mBytes.size();
        mShort = true;
        return T{};
    }
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(static_cast<U>(mBytes[mReadPos + i]) << (8 * i));
    mReadPos += sizeof(T);
    return static_cast<T>(u);
}

MyMemoryBlock& MyMemoryBlock::operator<<(char v) { mBytes.push_back(static_cast<uint8_t>(v)); return *this; }
MyMemoryBlock& MyMemoryBlock::operator<<(unsigned char v) { mBytes.push_back(v); return *this; }
MyMemoryBlock& MyMemoryBlock::operator<<(short v) { PutLE<int16_t>(v); return *this; }
MyMemoryBlock& MyMemoryBlock::operator<<(unsigned short v) { PutLE<uint16_t>(v); return *this; }
MyMemoryBlock& MyMemoryBlock::operator<<(int v) { PutLE<int32_t>(v); return *this; }
// A long takes four bytes like an int, so the layout does not depend on the platform's width of
// long; only the low 32 bits are kept.
MyMemoryBlock& MyMemoryBlock::operator<<(long v) { PutLE<int32_t>(static_cast<int32_t>(v)); return *this; }
MyMemoryBlock& MyMemoryBlock::operator<<(float v) {
    uint32_t u;
    // Copies the bit pattern rather than converting the value: 1.0f is stored as 00 00 80 3f.
    std::memcpy(&u, &v, 4);
    PutLE<uint32_t>(u);
    return *this;
}
// The length prefix lets zero bytes survive, unlike PutText: "AB" becomes 02 00 00 00 41 42.
MyMemoryBlock& MyMemoryBlock::operator<<(const std::string& v) {
    PutLE<uint32_t>(static_cast<uint32_t>(v.size()));
    Put(v.data(), v.size());
    return *this;
}

MyMemoryBlock& MyMemoryBlock::operator>>(char& v) { v = static_cast<char>(GetLE<uint8_t>()); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(unsigned char& v) { v = GetLE<uint8_t>(); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(short& v) { v = GetLE<int16_t>(); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(unsigned short& v) { v = GetLE<uint16_t>(); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(int& v) { v = GetLE<int32_t>(); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(long& v) { v = GetLE<int32_t>(); return *this; }
MyMemoryBlock& MyMemoryBlock::operator>>(float& v) {
    uint32_t u = GetLE<uint32_t>();
    std::memcpy(&v, &u, 4);
    return *this;
}
MyMemoryBlock& MyMemoryBlock::operator>>(std::string& v) {
    v.clear();
    uint32_t count = GetLE<uint32_t>();
    // GetLE returns 0 for a count it could not read. A genuine 0 after an earlier short read
    // leaves here as well, with the same empty result.
    if (mShort && count == 0) return *this;
    if (count > Remaining()) {
        // A count that runs past the end is read as empty.
        mReadPos = mBytes.size();
        mShort = true;
        return *this;
    }
    v.assign(reinterpret_cast<const char*>(mBytes.data() + mReadPos), count);
    mReadPos += count;
    return *this;
}

void MyMemoryBlock::PutText(const std::string& text) {
    Put(text.data(), text.size());
    mBytes.push_back(0);
}

// Without a terminating zero the rest is skipped and nothing of it returned.
std::string MyMemoryBlock::GetText() {
    // An empty block has no data pointer to search.
    const uint8_t* begin = Remaining() ? mBytes.data() + mReadPos : nullptr;
    const void* end = begin ? std::memchr(begin, 0, Remaining()) : nullptr;
    if (!end) {
        mReadPos = mBytes.size();
        mShort = true;
        return {};
    }
    size_t len = static_cast<const uint8_t*>(end) - begin;
    std::string s(reinterpret_cast<const char*>(begin), len);
    mReadPos += len + 1;
    return s;
}

void MyMemoryBlock::Put(const void* data, size_t size) {
    if (size == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    mBytes.insert(mBytes.end(), p, p + size);
}

// Unlike GetLE this hands out what there is: with 3 bytes left and 5 wanted, it copies 3 and
// zeroes 2.
void MyMemoryBlock::Get(void* data, size_t size) {
    size_t n = size <= Remaining() ? size : Remaining();
    if (n) std::memcpy(data, mBytes.data() + mReadPos, n);
    if (n < size) {
        std::memset(static_cast<uint8_t*>(data) + n, 0, size - n);
        mShort = true;
    }
    mReadPos += n;
}

// Covers the whole block regardless of mReadPos; bytes 10 and 255 give "0a ff".
std::string MyMemoryBlock::ToHex() const {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(mBytes.size() * 3);
    for (size_t i = 0; i < mBytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[mBytes[i] >> 4];
        s += digits[mBytes[i] & 15];
    }
    return s;
}
