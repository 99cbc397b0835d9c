#pragma once
// The data block of a post office message. Little-endian; int and long are
// 32 bits on the wire; String is a 32-bit byte count followed by UTF-8.
// Reads past the end yield zero (or the empty text) and mark the block short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MyMemoryBlock {
public:
    MyMemoryBlock() = default;
    explicit MyMemoryBlock(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}
    MyMemoryBlock(const void* data, size_t size);

    MyMemoryBlock& operator<<(char v);
    MyMemoryBlock& operator<<(unsigned char v);
    MyMemoryBlock& operator<<(short v);
    MyMemoryBlock& operator<<(unsigned short v);
    MyMemoryBlock& operator<<(int v);
    MyMemoryBlock& operator<<(long v);           // 32 bits on the wire
    MyMemoryBlock& operator<<(float v);
    MyMemoryBlock& operator<<(const std::string& v);  // String: count + bytes

    MyMemoryBlock& operator>>(char& v);
    MyMemoryBlock& operator>>(unsigned char& v);
    MyMemoryBlock& operator>>(short& v);
    MyMemoryBlock& operator>>(unsigned short& v);
    MyMemoryBlock& operator>>(int& v);
    MyMemoryBlock& operator>>(long& v);
    MyMemoryBlock& operator>>(float& v);
    MyMemoryBlock& operator>>(std::string& v);

    // Zero-terminated text.
    void PutText(const std::string& text);
    std::string GetText();

    // Raw bytes at the write end / from the read position. Get fills what the
    // block lacks with zeros and marks it short.
    void Put(const void* data, size_t size);
    void Get(void* data, size_t size);

    const uint8_t* Data() const { return mBytes.data(); }
    size_t Size() const { return mBytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }
    size_t ReadPos() const { return mReadPos; }
    size_t Remaining() const { return mBytes.size() - mReadPos; }
    void SeekRead(size_t pos) { mReadPos = pos <= mBytes.size() ? pos : mBytes.size(); }
    bool IsShort() const { return mShort; }
    void Clear() { mBytes.clear(); mReadPos = 0; mShort = false; }

    std::string ToHex() const;   // "00 04 01"

private:
    template <typename T> void PutLE(T v);
    template <typename T> T GetLE();

    std::vector<uint8_t> mBytes;
    size_t mReadPos = 0;
    bool mShort = false;
};
