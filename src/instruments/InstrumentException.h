#pragma once
// The failure of an instrument operation, carrying a code:
// 0 calibration, 1 measurement, 2 spectrum, 3 measuring condition,
// 4 no instrument or no communication, 5 second calibration step,
// 6 unexpected instrument reply.
// Handlers tell failures apart by the code; the message says in words what
// failed, for the log of whoever catches it without knowing the code.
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

    explicit InstrumentException(int code) : std::runtime_error(Describe(code)), mCode(code) {}
    InstrumentException(const InstrumentException&) = default;
    ~InstrumentException() override = default;

    int GetErrorCode() const { return mCode; }

    // "instrument error <code>: " and what failed.
    static std::string Describe(int code) {
        const char* what = "the instrument operation failed";
        switch (code) {
        case kCalibration: what = "the calibration failed"; break;
        case kMeasurement: what = "the measurement failed"; break;
        case kSpectrum: what = "no spectrum to hand out"; break;
        case kMeasuringCondition: what = "the measuring condition could not be read"; break;
        case kNoCommunication: what = "no instrument or no communication with it"; break;
        case kSecondCalibrationStep: what = "the second calibration step failed"; break;
        case kUnexpectedReply: what = "the instrument replied unexpectedly"; break;
        default: break;
        }
        return "instrument error " + std::to_string(code) + ": " + what;
    }

private:
    int mCode;
};
