#pragma once
// The T72 protocol, also spoken by the sphere models: two calibration steps
// and spectra as 31 six-character fields ("04GF").
#include "OrvanaMeasurement.h"

class TuneviaInterface;

class OrvanaT72Measurement : public OrvanaMeasurement {
public:
    OrvanaT72Measurement(std::shared_ptr<OrvanaSerialPort> port, int geometry,
                         std::shared_ptr<TuneviaInterface> profiler);
    bool IsMeasurementAvailable() override;
    void ReceiveSpectrum() override;

private:
    std::shared_ptr<TuneviaInterface> mProfiler;
};
