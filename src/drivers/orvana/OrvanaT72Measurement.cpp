#include "OrvanaT72Measurement.h"

#include "CriticalSection.h"
#include "InstrumentException.h"
#include "LogFile.h"
#include "OrvanaProtocol.h"
#include "OrvanaSerialPort.h"

using namespace OrvanaProtocol;

namespace {

void LogLine(const std::string& text) { LogFile::Instance().WriteLog(text, OrvanaMeasurement::kLogSection); }

}  // namespace

OrvanaT72Measurement::OrvanaT72Measurement(std::shared_ptr<OrvanaSerialPort> port, int geometry,
                                           std::shared_ptr<TuneviaInterface> profiler)
    : OrvanaMeasurement(std::move(port), geometry), mProfiler(std::move(profiler)) {}

bool OrvanaT72Measurement::IsMeasurementAvailable() {
    LogLine("OVT72 - IsMeasurementAvailable");
    CriticalSection lock(kLockName);
    LogLine("OVT72 -  IsMeasurementAvailable enter");
    struct Leave {
        ~Leave() { LogLine("OVT72 -  IsMeasurementAvailable leave"); }
    } leave;
    return CheckNewMeasurement();
}

void OrvanaT72Measurement::ReceiveSpectrum() {
    LogLine("OVT72 -  ReceiveSpectrum");
    std::string command = kT72Spectrum;
    if (mGeometry == 1) command = (IsSpecularExcluded() == 0 ? "0" : "1") + command;

    std::optional<std::array<double, kBandCount>> values;
    std::string line;
    if (mPort->SendAndReceive(command, line, 4000)) {
        if (line == kStatusOk) mPort->ReadLine(line, 500);
        mPort->ReadLine(line, 1000);
        mPort->ReadLine(line, 2000);
        values = ParseT72DataLine(line);
    }
    // As in the base, on every way out: the instrument hands out its latest
    // measurement, so a press remembered until now is answered by this
    // request, whether it succeeded or not; one the drain finds is not.
    mPort->ForgetPendingPress();
    DrainReplies();
    if (!values) throw InstrumentException(InstrumentException::kMeasurement);
    // The embedded profile would be applied here; this server never has one.
    Store(*values);
    LogLine("OVT72 -  ReceiveSpectrum finished");
}
