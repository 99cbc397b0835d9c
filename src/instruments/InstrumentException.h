#pragma once
// The failure of an instrument operation, carrying a code:
// 0 calibration, 1 measurement, 2 spectrum, 3 measuring condition,
// 4 no instrument or no communication, 5 second calibration step,
// 6 unexpected instrument reply.
// Handlers tell failures apart by the code only; the message, empty unless
// the thrower says what failed, is for the log.
#include <stdexcept>
#include <string>

class InstrumentException : public std::runtime_error {
public:
    // The established codes; their values never change.
    static constexpr int kCalibration = 0;
    static constexpr int kMeasurement = 1;
    static constexpr int kSpectrum = 2;
    static constexpr int kMeasuringCondition = 3;
    static constexpr int kNoCommunication = 4;
    static constexpr int kSecondCalibrationStep = 5;
    static constexpr int kUnexpectedReply = 6;

    explicit InstrumentException(int code) : std::runtime_error(""), mCode(code) {}
    InstrumentException(int code, const std::string& what) : std::runtime_error(what), mCode(code) {}
    InstrumentException(const InstrumentException&) = default;
    ~InstrumentException() override = default;

    int GetErrorCode() const { return mCode; }

private:
    int mCode;
};
