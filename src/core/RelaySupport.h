#pragma once
// Shared pieces of the QMT relay handlers: reading fixed-size request
// fields and the answer of the relay pattern.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MyMemoryBlock.h"
#include "PostOffice.h"
#include "TALVEXEvent.h"

class QMTxx;

namespace relays {

inline long AnswerStatus(TALVEXEvent& event, unsigned char status) {
    MyMemoryBlock block;
    block << status;
    PostOffice::Instance().Answer(event, block);
    return 0;
}

inline long AnswerBlock(TALVEXEvent& event, const MyMemoryBlock& block) {
    PostOffice::Instance().Answer(event, block);
    return 0;
}

// The client's int fields narrowed to the command's 16-bit or byte values by
// truncation.
inline uint16_t Word(int value) { return static_cast<uint16_t>(value); }
inline uint8_t Byte(int value) { return static_cast<uint8_t>(value); }

// Reads size bytes of a fixed-size field into buffer. A short request fills
// the rest with zeros.
inline void GetBytes(MyMemoryBlock& request, void* buffer, size_t size) { request.Get(buffer, size); }

// A client text in a fixed buffer: read size bytes and keep the last one a
// terminator, so no command reads past the buffer whatever the client sent.
inline void GetTerminated(MyMemoryBlock& request, char* buffer, size_t size) {
    request.Get(buffer, size);
    buffer[size - 1] = '\0';
}

inline void PutFloats(MyMemoryBlock& answer, const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) answer << values[i];
}

inline void PutBytes(MyMemoryBlock& answer, const void* data, size_t size) { answer.Put(data, size); }

// Each byte as a char field of its own.
inline void PutChars(MyMemoryBlock& answer, const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) answer << text[i];
}

struct NoReply {
    void operator()(MyMemoryBlock&) const {}
};

// The relay pattern: the status byte 1 alone without a QMT device or when
// the command fails; otherwise 0 followed by what reply writes.
template <typename Command, typename Reply = NoReply>
long Relay(TALVEXEvent& event, QMTxx* device, Command command, Reply reply = {}) {
    if (!device || !command(*device)) return AnswerStatus(event, 1);
    MyMemoryBlock answer;
    answer << static_cast<char>(0);
    reply(answer);
    return AnswerBlock(event, answer);
}

}  // namespace relays
