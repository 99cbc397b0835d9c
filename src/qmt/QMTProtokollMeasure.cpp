// Measurement and parameter commands: calibration, the measurement trigger,
// spectra, the measurement status, the measuring condition and mode, and the
// raw measurement-data commands that clients relay.
#include <algorithm>
#include <cstring>

#include "ExchangeScope.h"
#include "QMTProtokoll.h"
#include "TimeoutGuard.h"

namespace {

// Null is accepted and skipped, so callers can hand over optional outputs unchecked. T {} gives 0
// for bytes and 0.0f for floats.
template <typename T> void Zero(T* out, size_t count = 1) {
    if (out) std::fill(out, out + count, T {});
}

}  // namespace

// Decodes into locals and touches the caller's memory only once the outcome is known, so a broken
// reply never leaves a half-filled spectrum. On failure the 36 floats and the flag become 0. The
// flag may be null, but a successful read needs room for 36 floats.
bool QMTProtokoll::ReadSpectrum(uint8_t source, uint8_t index, float spectrum[36], uint8_t* flag) {
    float values[36];
    uint8_t validity = 0;
    bool ok;
    {
        // The inner block ends the guard's life right after the exchange, so the 3000 does not
        // cover the code that hands out the results.
        TimeoutGuard guard(*this, 3000);
        // The spectrum is the longest reply; each wake step gets two tries.
        ok = Exchange(
            [&] {
                return Transact(
                    0x05, [&] { return EncodeByte(source) && EncodeByte(index); }, 0x10,
                    [&] {
                        // The reply has to repeat source and index before its values count. The &&
                        // chain stops at the first decoder that fails, and the attempt fails with
                        // it.
                        return DecodeEcho(source) && DecodeEcho(index) && DecodeFloats(values, 36) &&
                               DecodeByte(validity) && DecodeStatus();
                    });
            },
            2);
    }
    if (!ok) {
        Zero(spectrum, 36);
        Zero(flag);
        return false;
    }
    std::copy(values, values + 36, spectrum);
    if (flag) *flag = validity;
    return true;
}

// Sends two bytes and then 36 floats; the reply 0x1F brings back only a status. The array is read
// inside the lambda, so it must stay valid until the call returns.
bool QMTProtokoll::WriteSpectrum(uint8_t a, uint8_t b, const float values[36]) {
    return Exchange([&] {
        return Transact(
            0x1A, [&] { return EncodeByte(a) && EncodeByte(b) && EncodeFloats(values, 36); }, 0x1F,
            [&] { return DecodeStatus(); });
    });
}

bool QMTProtokoll::Command1B(uint8_t a, uint8_t b, const float values[3]) {
    return Exchange([&] {
        return Transact(
            0x1B, [&] { return EncodeByte(a) && EncodeByte(b) && EncodeFloats(values, 3); }, 0x1F,
            [&] { return DecodeStatus(); });
    });
}

bool QMTProtokoll::Command50(uint8_t a, uint8_t b, float* value, uint8_t* flag) {
    float v = 0;
    uint8_t f = 0;
    bool ok = Exchange([&] {
        return Transact(
            0x50, [&] { return EncodeByte(a) && EncodeByte(b); }, 0x51,
            [&] { return DecodeEcho(a) && DecodeEcho(b) && DecodeFloat(v) && DecodeByte(f) && DecodeStatus(); });
    });
    // An attempt can fail after v or f was already decoded, for example at the status, so both are
    // cleared before they are handed out.
    if (!ok) v = 0, f = 0;
    if (value) *value = v;
    if (flag) *flag = f;
    return ok;
}

// This reply is 108 floats with neither echo nor status, so success rests on the decoding and on
// the checks of Transact and Exchange.
bool QMTProtokoll::Command28(float values[108]) {
    float v[108];
    bool ok = Exchange([&] { return Transact(0x28, nullptr, 0x2E, [&] { return DecodeFloats(v, 108); }); });
    if (ok)
        std::copy(v, v + 108, values);
    else
        Zero(values, 108);
    return ok;
}

bool QMTProtokoll::Command3E(uint8_t* a, uint8_t b[4], uint8_t* c) {
    uint8_t va = 0, vb[4] = {}, vc = 0;
    bool ok = Exchange([&] {
        return Transact(0x3E, nullptr, 0x3F, [&] { return DecodeByte(va) && DecodeBytes(vb, 4) && DecodeByte(vc); });
    });
    // Clears what a partly decoded reply may have left, so that the caller sees either the
    // complete answer or zeros.
    if (!ok) va = vc = 0, std::fill(vb, vb + 4, 0);
    if (a) *a = va;
    if (b) std::copy(vb, vb + 4, b);
    if (c) *c = vc;
    return ok;
}

// The five reply bytes are assigned strictly in the order of the parameters: v[0] is the density
// standard, v[4] the filter. Any pointer may be null. After a failure the others receive 0, so the
// return value is needed to tell a real 0 from a missing answer.
bool QMTProtokoll::ParameterRequest(uint8_t* densityStandard, uint8_t* whiteBase, uint8_t* illuminant,
                                    uint8_t* observer, uint8_t* filter) {
    uint8_t v[5] = {};
    bool ok;
    {
        TimeoutGuard guard(*this, 3000);
        ok = Exchange([&] { return Transact(0x00, nullptr, 0x0B, [&] { return DecodeBytes(v, 5); }); });
    }
    if (!ok) std::fill(v, v + 5, 0);
    uint8_t* out[5] = {densityStandard, whiteBase, illuminant, observer, filter};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = v[i];
    return ok;
}

bool QMTProtokoll::SetParameters(uint8_t densityStandard, uint8_t whiteBase, uint8_t illuminant, uint8_t observer) {
    return Exchange([&] {
        return Transact(
            0x16,
            [&] {
                return EncodeByte(densityStandard) && EncodeByte(whiteBase) && EncodeByte(illuminant) &&
                       EncodeByte(observer);
            },
            0x1F, [&] { return DecodeStatus(); });
    });
}

// Common path of the commands answered by one error byte in reply 0x25. A byte in the accepted
// list is success: Calibrate takes 0 and 0x13. With any other, say 5, the decoder returns false,
// lastByte keeps 5, and mLastError becomes 5 for ShowLastError to look up.
bool QMTProtokoll::ExecutionCommand(uint8_t opcode, const std::function<bool()>& encode, int timeoutMs, bool atLeast,
                                    std::initializer_list<uint8_t> accepted, bool showError) {
    // The states before and after and the error box belong to the command.
    ExchangeScope exchange("QMT command");
    if (exchange.Refused()) return false;
    SetStateB1Off();
    int lastByte = 0;  // the last error byte received; 0 when none arrived
    // With atLeast the time-out is only ever raised: 20000 against a current 30000 stays 30000.
    // Without it the given value replaces the current one, even a longer one.
    int previous = SetTimeout(atLeast ? std::max(timeoutMs, mCurrentTimeout) : timeoutMs);
    bool ok = Exchange(
        [&] {
            return Transact(opcode, encode, 0x25, [&] {
                uint8_t error;
                if (!DecodeByte(error)) return false;
                // Stored before the check, because a refused byte makes this decoder return false
                // and would otherwise be lost to the error display.
                lastByte = error;
                return std::find(accepted.begin(), accepted.end(), error) != accepted.end();
            });
        },
        1, false);
    // Time-out and state are put back before the outcome is examined, so this also happens on
    // failure and before an error box can open.
    RestoreTimeout(previous);
    SetStateB1On();
    if (ok) return true;
    // If no byte arrived this stores 0, for which ShowLastError opens no box.
    mLastError = lastByte;
    if (showError) ShowLastError();
    // DebugMessage returns false on each of its paths and so supplies the failure result.
    return DebugMessage();
}

bool QMTProtokoll::TriggerMeasurement() { return ExecutionCommand(0x20, nullptr, 5000, false, {0}, true); }

bool QMTProtokoll::Calibrate() { return ExecutionCommand(0x21, nullptr, 20000, true, {0, 0x13}, true); }

bool QMTProtokoll::Command22(uint8_t a, uint8_t b, bool showError) {
    return ExecutionCommand(
        0x22, [&] { return EncodeByte(a) && EncodeByte(b); }, 15000, true, {0, 0x13, 0x34}, showError);
}

bool QMTProtokoll::ReadMeasurementStatus(int* first, int* second) {
    if (first) *first = 0;
    uint8_t v1 = 0, v2 = 0;
    // The status reply has the id of the frames that the reader otherwise
    // skips; the frame ";07" itself lets it through.
    bool ok = Exchange([&] { return Transact(0x07, nullptr, 0x12, [&] { return DecodeByte(v1) && DecodeByte(v2); }); });
    if (!ok) v1 = v2 = 0;
    if (first) *first = v1;
    if (second) *second = v2;
    return ok;
}

// Makes a single Transact without the Exchange wrapper that the other commands here use. The
// device type is tested after Init and before the time-out is changed, so the early return has
// nothing to restore.
bool QMTProtokoll::SetMeasurementMode(uint8_t mode) {
    Init();
    if (!IsDeviceType6()) return false;
    int previous = SetTimeout(std::max(30000, mCurrentTimeout));
    bool ok = Transact(0xB2, [&] { return EncodeByte(mode); }, 0x1F, [&] { return DecodeStatus(); }) == Outcome::Ok;
    RestoreTimeout(previous);
    return ok || DebugMessage();
}
