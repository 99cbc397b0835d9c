#pragma once
// The post office's frames on the socket (docs/post-office-protocol.md).
// Shared by the post office, its tests and the benchmark's bare ping-pong.
//
//   u32 length of the body, then the body: u8 type, then
//     hello    u8 version, name (1..255 bytes of UTF-8)
//     request  u32 id (not 0), i32 number, block
//     answer   u32 id, block
//     notice   i32 number, block
//   All integers little-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "String.h"

namespace postoffice_wire {

constexpr uint8_t kHello = 1;
constexpr uint8_t kRequest = 2;
constexpr uint8_t kAnswer = 3;
constexpr uint8_t kNotice = 4;
constexpr uint8_t kVersion = 1;

constexpr size_t kLengthSize = 4;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxBlock = size_t{16} << 20;
// type + id + number: the largest head in front of a block.
constexpr size_t kMaxHead = kLengthSize + 9;
constexpr size_t kMaxBody = 9 + kMaxBlock;

inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Whole frames, for tests and tools that speak the wire directly.
inline std::vector<uint8_t> EncodeHello(const String& name) {
    std::vector<uint8_t> f;
    AppendU32(f, static_cast<uint32_t>(2 + name.size()));
    f.push_back(kHello);
    f.push_back(kVersion);
    f.insert(f.end(), name.begin(), name.end());
    return f;
}

inline std::vector<uint8_t> EncodeRequest(uint32_t id, int32_t number, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> f;
    AppendU32(f, static_cast<uint32_t>(9 + block.size()));
    f.push_back(kRequest);
    AppendU32(f, id);
    AppendU32(f, static_cast<uint32_t>(number));
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

inline std::vector<uint8_t> EncodeAnswer(uint32_t id, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> f;
    AppendU32(f, static_cast<uint32_t>(5 + block.size()));
    f.push_back(kAnswer);
    AppendU32(f, id);
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

inline std::vector<uint8_t> EncodeNotice(int32_t number, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> f;
    AppendU32(f, static_cast<uint32_t>(5 + block.size()));
    f.push_back(kNotice);
    AppendU32(f, static_cast<uint32_t>(number));
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

// The runtime folder must be a real folder of ours, closed to group and
// others; otherwise why says what is wrong.
bool CheckRuntimeDir(const String& dir, String& why);

}  // namespace postoffice_wire
