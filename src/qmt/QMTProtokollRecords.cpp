// Stored records (filter, white base, date and time, name), instrument words
// and the further commands that clients relay unchanged.
#include <algorithm>
#include <cstring>

#include "QMTProtokoll.h"
#include "TimeoutGuard.h"

// The reply must repeat the source before its value counts. A failure stores 0 in the output,
// which may be null, so only the return value tells it from a stored 0.
bool QMTProtokoll::ReadFilter(uint8_t source, uint8_t* filter) {
    uint8_t v = 0;
    bool ok = Exchange([&] {
        return Transact(
            0x02, [&] { return EncodeByte(source); }, 0x0D,
            [&] { return DecodeEcho(source) && DecodeByte(v) && DecodeStatus(); });
    });
    if (filter) *filter = ok ? v : 0;
    return ok;
}

// Works like ReadFilter, but the record is addressed by two bytes and both must come back in the
// reply.
bool QMTProtokoll::ReadWhiteBase(uint8_t source, uint8_t index, uint8_t* whiteBase) {
    uint8_t v = 0;
    bool ok = Exchange([&] {
        return Transact(
            0x4E, [&] { return EncodeByte(source) && EncodeByte(index); }, 0x4F,
            [&] { return DecodeEcho(source) && DecodeEcho(index) && DecodeByte(v) && DecodeStatus(); });
    });
    if (whiteBase) *whiteBase = ok ? v : 0;
    return ok;
}

// Fills all seven values or, after a failure, sets all seven to 0. The output array is required
// here; there is no null check.
bool QMTProtokoll::ReadDateTime(uint8_t source, int16_t values[7]) {
    int16_t v[7] = {};
    bool ok = Exchange([&] {
        return Transact(
            0x68, [&] { return EncodeByte(source); }, 0x69,
            [&] { return DecodeEcho(source) && DecodeShorts(v, 7) && DecodeStatus(); });
    });
    if (!ok) std::fill(v, v + 7, 0);
    std::copy(v, v + 7, values);
    return ok;
}

// Takes unsigned words where ReadDateTime returns signed ones; the order of the seven values is
// passed on unchanged in both directions.
bool QMTProtokoll::WriteDateTime(uint8_t source, const uint16_t values[7]) {
    return Exchange([&] {
        return Transact(
            0x6A, [&] { return EncodeByte(source) && EncodeWords(values, 7); }, 0x1F, [&] { return DecodeStatus(); });
    });
}

// The name is 16 characters in the reply, and the 17th element leaves room for the terminator. A
// failure yields an empty string, since all 17 characters are cleared and copied.
bool QMTProtokoll::ReadName(uint8_t source, char name[17]) {
    char v[17] = {};
    bool ok = Exchange([&] {
        return Transact(
            0x44, [&] { return EncodeByte(source); }, 0x45,
            [&] { return DecodeEcho(source) && DecodeString(v, 16) && DecodeStatus(); });
    });
    if (!ok) std::fill(v, v + 17, '\0');
    std::memcpy(name, v, 17);
    return ok;
}

// Sends a field of exactly 16 characters without a terminator. Shorter text is padded with blanks,
// so "ABC" goes out followed by 13 of them; longer text is cut after 16.
bool QMTProtokoll::WriteName(uint8_t source, const char* text) {
    char field[16];
    size_t length = text ? strnlen(text, 16) : 0;
    std::fill(field, field + 16, ' ');
    std::memcpy(field, text, length);
    return Exchange([&] {
        return Transact(
            0x46, [&] { return EncodeByte(source) && EncodeChars(field, 16); }, 0x1F, [&] { return DecodeStatus(); });
    });
}

// Builds the command by hand instead of through Transact, because it needs three outcomes: a reply
// for another word ends either in GiveUp or in Failed, as the caller chooses.
bool QMTProtokoll::ReadWordExchange(int id, int16_t* value, bool giveUpOnOtherId) {
    int16_t v = 0;
    // Only the low byte of id travels, and the echo is compared with that same byte. An id of
    // 0x144 would therefore be sent, and accepted, as 0x44.
    const auto sent = static_cast<uint8_t>(id);
    bool ok = Exchange([&] {
        StartCommand(';');
        EncodeByte(0x47);
        EncodeByte(sent);
        if (!SendCommand() || !ReceiveReplyWithId(0x48)) return Outcome::Failed;
        uint8_t echo;
        if (!DecodeByte(echo)) return Outcome::Failed;
        // Another word's value: asking again would not make it ours.
        if (echo != sent) return giveUpOnOtherId ? Outcome::GiveUp : Outcome::Failed;
        // The end check belongs to success: bytes left over after the status make the attempt fail
        // even though the value was decoded.
        if (!DecodeShort(v) || !DecodeStatus() || !IsEndOfReply()) return Outcome::Failed;
        return Outcome::Ok;
    });
    // A value decoded before a bad status may still sit in v, so it is passed on only when ok is
    // set.
    if (value) *value = ok ? v : 0;
    return ok;
}

// Gives up as soon as the reply names another word.
bool QMTProtokoll::ReadWord(int id, int16_t* value) { return ReadWordExchange(id, value, true); }

// Treats a reply for another word as an ordinary failed attempt, which leaves any repetition to
// Exchange.
bool QMTProtokoll::QueryWord(int id, int16_t* value) { return ReadWordExchange(id, value, false); }

// The cast to an unsigned word keeps the bit pattern, so -1 is sent as 0xFFFF and a signed value
// survives the trip.
bool QMTProtokoll::WriteWordExchange(int id, int16_t value) {
    return Exchange([&] {
        return Transact(
            0x49, [&] { return EncodeByte(static_cast<uint8_t>(id)) && EncodeWord(static_cast<uint16_t>(value)); },
            0x1F, [&] { return DecodeStatus(); });
    });
}

bool QMTProtokoll::WriteWord(int id, int16_t value) {
    if (id == 0x44) {
        // Word 0x44 is the record count: changing it reorganises the memory.
        TimeoutGuard guard(*this, 60000);
        // The guard lives until this call has returned, so the long time-out covers the whole
        // exchange.
        return WriteWordExchange(id, value);
    }
    return WriteWordExchange(id, value);
}

// Unlike WriteWord, this gives word 0x44 no longer time-out; it runs with whatever is currently
// set.
bool QMTProtokoll::StoreWord(int id, int16_t value) { return WriteWordExchange(id, value); }

bool QMTProtokoll::Command4C(uint8_t a) {
    return Exchange(
        [&] { return Transact(0x4C, [&] { return EncodeByte(a); }, 0x1F, [&] { return DecodeStatus(); }); });
}

// The same command as Command4C under a 15000 time-out, which applies until the function returns.
bool QMTProtokoll::Command4CWait(uint8_t a) {
    TimeoutGuard guard(*this, 15000);
    return Command4C(a);
}

// Text of 18 characters plus room for the terminator, so the caller must provide 19. A failure
// clears all of them.
bool QMTProtokoll::Command71(uint8_t id, char text[19]) {
    char v[19] = {};
    bool ok = Exchange([&] {
        return Transact(
            0x71, [&] { return EncodeByte(id); }, 0x72,
            [&] { return DecodeEcho(id) && DecodeString(v, 18) && DecodeStatus(); });
    });
    if (!ok) std::fill(v, v + 19, '\0');
    std::memcpy(text, v, 19);
    return ok;
}

// The reply must repeat a before the value is taken; a null pointer just drops the value.
bool QMTProtokoll::Command5B(uint8_t a, uint8_t* value) {
    uint8_t v = 0;
    bool ok = Exchange([&] {
        return Transact(
            0x5B, [&] { return EncodeByte(a); }, 0x5C, [&] { return DecodeEcho(a) && DecodeByte(v) && DecodeStatus(); });
    });
    if (value) *value = ok ? v : 0;
    return ok;
}

// The three outputs are optional and are all 0 after a failure.
bool QMTProtokoll::Command6B(uint16_t a, const uint16_t b[2], uint8_t c[2], int16_t* d, uint16_t* status) {
    uint8_t vc[2] = {};
    int16_t vd = 0;
    uint16_t vs = 0;
    bool ok = Exchange([&] {
        // The instrument needs long for this one; the time-out is its own
        // for every attempt.
        TimeoutGuard guard(*this, 15000);
        // The reply ends in a status word rather than the status that DecodeStatus reads. It is
        // stored in mLastStatus before the comparison, so a non-zero word fails the attempt but is
        // still recorded there.
        return Transact(
            0x6B, [&] { return EncodeWord(a) && EncodeWords(b, 2); }, 0x6C,
            [&] { return DecodeBytes(vc, 2) && DecodeShort(vd) && DecodeWord(vs) && (mLastStatus = vs) == 0; });
    });
    if (!ok) vc[0] = vc[1] = 0, vd = 0, vs = 0;
    if (c) std::copy(vc, vc + 2, c);
    if (d) *d = vd;
    if (status) *status = vs;
    return ok;
}

// Sends three words followed by a block of exactly 512 bytes; data must hold that many, because no
// length is passed. As in Command6B, the status word goes to mLastStatus and must be 0 for
// success.
bool QMTProtokoll::Command6D(uint16_t a, const uint16_t b[2], const uint8_t data[512], uint16_t* status) {
    uint16_t vs = 0;
    bool ok = Exchange([&] {
        return Transact(
            0x6D, [&] { return EncodeWord(a) && EncodeWords(b, 2) && EncodeBytes(data, 512); }, 0x1F,
            [&] { return DecodeWord(vs) && (mLastStatus = vs) == 0; });
    });
    if (status) *status = ok ? vs : 0;
    return ok;
}

// Three bytes out, a status back. QMTxx::SwitchWakeMode uses this to change the instrument's
// wake-up behaviour.
bool QMTProtokoll::Command33(const uint8_t values[3]) {
    return Exchange([&] {
        return Transact(0x33, [&] { return EncodeBytes(values, 3); }, 0x1F, [&] { return DecodeStatus(); });
    });
}
