// Data-store commands: command 0xC8 with a sub-code, answered by reply 0xC9
// with a kind byte, the kind's fields and a result byte. One attempt each.
#include <algorithm>
#include <cstring>

#include "ExchangeScope.h"
#include "QMTProtokoll.h"
#include "TimeoutGuard.h"

// Wraps one Transact call for the 0xC8 commands. The caller's encode() adds the fields after the
// sub-code, and its decode() reads those between the kind and the result byte. As there is no
// retry, a failed command is not sent a second time.
bool QMTProtokoll::DataStoreExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                                     const std::function<bool()>& decode, int timeoutMs) {
    ExchangeScope exchange("QMT data-store command");
    if (exchange.Refused()) return false;
    auto attempt = [&] {
        return Transact(
            0xC8, [&] { return EncodeByte(subCode) && (!encode || encode()); }, 0xC9,
            [&] {
                uint8_t result;
                // The order follows the reply: kind, fields, then a result that must be 0.
                // DecodeEcho serves here to compare the kind expected, which was not itself sent.
                return DecodeEcho(kind) && (!decode || decode()) && DecodeByte(result) && result == 0;
            });
    };
    bool ok;
    if (timeoutMs > 0) {
        // The guard lives only for this block, so it is gone before DebugMessage runs.
        TimeoutGuard guard(*this, timeoutMs);
        ok = attempt() == Outcome::Ok;
    } else {
        ok = attempt() == Outcome::Ok;
    }
    return ok || DebugMessage();
}

uint16_t QMTProtokoll::BlockSum(const uint8_t block[512]) {
    uint16_t sum = 0;
    // The sum wraps at 65536: 512 bytes of 255 add up to 130560 and give 65024, while 512 bytes of
    // 128 give exactly 0 and are reported as 1.
    for (int i = 0; i < 512; ++i) sum = static_cast<uint16_t>(sum + block[i]);
    return sum == 0 ? 1 : sum;
}

bool QMTProtokoll::DataStoreReadText(uint8_t subCode, char text[129]) {
    // The length byte can announce up to 255 characters, more than the caller's buffer holds, so
    // the text is received in full here first.
    char received[256] = {};
    uint8_t length = 0;
    bool ok = DataStoreExchange(subCode, nullptr, 0, [&] {
        uint8_t further;
        // The further byte is read only to reach the result byte behind it; its value is dropped.
        return DecodeByte(length) && DecodeString(received, length) && DecodeByte(further);
    });
    std::fill(text, text + 129, '\0');
    // The callers' buffers hold 128 characters and the terminator.
    if (ok) std::memcpy(text, received, std::min<size_t>(length, 128));
    return ok;
}

bool QMTProtokoll::DataStoreText(uint8_t subCode, const char* text) {
    // A null text is sent as length 0.
    size_t length = text ? std::strlen(text) : 0;
    // The length travels in one byte; a longer text cannot be sent whole.
    if (length > 255) return DebugMessage();
    return DataStoreExchange(
        subCode,
        [&] { return EncodeByte(static_cast<uint8_t>(length)) && EncodeChars(text, static_cast<int>(length)); }, 1,
        nullptr);
}

bool QMTProtokoll::CommandC8_00(char text[129]) { return DataStoreReadText(0x00, text); }

bool QMTProtokoll::CommandC8_01(const char* text) { return DataStoreText(0x01, text); }

bool QMTProtokoll::CommandC8_0A(char text[129]) { return DataStoreReadText(0x0A, text); }

bool QMTProtokoll::CommandC8_0B(const char* text) { return DataStoreText(0x0B, text); }

bool QMTProtokoll::CommandC8_15(const char name1[12], const char name2[12]) {
    // Both names are fixed fields of 12 characters without a length, so the caller must supply all
    // 12. Reply kind 1 carries no fields of its own, hence the null decode.
    return DataStoreExchange(0x15, [&] { return EncodeChars(name1, 12) && EncodeChars(name2, 12); }, 1, nullptr);
}

bool QMTProtokoll::CommandC8_16(const char name[12], int32_t* a, uint8_t b[4], uint8_t c[3], uint8_t* d) {
    int32_t va = 0;
    uint8_t vb[4] = {}, vc[3] = {}, vd = 0;
    bool ok = DataStoreExchange(
        0x16, [&] { return EncodeChars(name, 12); }, 2,
        [&] { return DecodeLong(va) && DecodeBytes(vb, 4) && DecodeBytes(vc, 3) && DecodeByte(vd); });
    // A reply can fail after some fields were decoded, so all of them are cleared before they are
    // handed out. Each output pointer may be null.
    if (!ok) va = 0, vd = 0, std::fill(vb, vb + 4, 0), std::fill(vc, vc + 3, 0);
    if (a) *a = va;
    if (b) std::copy(vb, vb + 4, b);
    if (c) std::copy(vc, vc + 3, c);
    if (d) *d = vd;
    return ok;
}

bool QMTProtokoll::CommandC8_17(uint16_t* value) {
    uint16_t v = 0;
    bool ok = DataStoreExchange(0x17, nullptr, 3, [&] { return DecodeWord(v); });
    if (value) *value = ok ? v : 0;
    return ok;
}

bool QMTProtokoll::CommandC8_18(const uint16_t* index, char text[13], int* value) {
    char received[256] = {};
    uint8_t length = 0, further = 0;
    bool ok = DataStoreExchange(
        0x18, [&] { return EncodeWord(index ? *index : 0); }, 0,
        [&] { return DecodeByte(length) && DecodeString(received, length) && DecodeByte(further); });
    std::fill(text, text + 13, '\0');
    // At most 12 characters are kept, so text[12] remains the terminator. Unlike value, text must
    // not be null.
    if (ok) std::memcpy(text, received, std::min<size_t>(length, 12));
    if (value) *value = ok ? further : 0;
    return ok;
}

bool QMTProtokoll::CommandC8_19(const char name[12], char a, int32_t b) {
    return DataStoreExchange(
        0x19, [&] { return EncodeChars(name, 12) && EncodeChar(a) && EncodeLong(b); }, 1, nullptr);
}

bool QMTProtokoll::CommandC8_1E(const char name[12], char a) {
    // The one command here with its own timeout, 3000.
    return DataStoreExchange(0x1E, [&] { return EncodeChars(name, 12) && EncodeChar(a); }, 1, nullptr, 3000);
}

bool QMTProtokoll::CommandC8_1F(const char name[12]) {
    return DataStoreExchange(0x1F, [&] { return EncodeChars(name, 12); }, 1, nullptr);
}

bool QMTProtokoll::CommandC8_20(const char name[12], int32_t offset, const uint8_t block[512]) {
    // The sum travels behind the block, computed by the same rule that CommandC8_21 applies when
    // reading.
    const uint16_t sum = BlockSum(block);
    return DataStoreExchange(
        0x20,
        [&] { return EncodeChars(name, 12) && EncodeLong(offset) && EncodeBytes(block, 512) && EncodeWord(sum); }, 1,
        nullptr);
}

bool QMTProtokoll::CommandC8_21(const char name[12], int32_t offset, uint8_t block[512], uint8_t* flag) {
    uint8_t received[512] = {};
    uint16_t sum = 0;
    uint8_t further = 0;
    bool ok = DataStoreExchange(
        0x21, [&] { return EncodeChars(name, 12) && EncodeLong(offset); }, 4,
        [&] { return DecodeBytes(received, 512) && DecodeWord(sum) && DecodeByte(further); });
    // A block that does not match its sum was damaged on the way.
    if (ok && BlockSum(received) != sum) ok = false;
    if (!ok) std::fill(received, received + 512, 0), further = 0;
    // The block is written even on failure, then as zeros, so it must not be null; flag may be.
    std::copy(received, received + 512, block);
    if (flag) *flag = further;
    return ok;
}
