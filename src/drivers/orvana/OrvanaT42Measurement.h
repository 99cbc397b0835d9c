#pragma once
// The T42 protocol: one calibration step, spectra in the "03TS" form, and
// the mounted physical filter as the only filter offered.
#include "OrvanaMeasurement.h"

class OrvanaT42Measurement : public OrvanaMeasurement {
public:
    OrvanaT42Measurement(std::shared_ptr<OrvanaSerialPort> port, int geometry);
    bool SetMeasuringCondition(MeasuringCondition condition) override;
    // No specular query: the T42 is 45/0.
    MeasuringCondition GetMeasuringCondition() override;
    std::vector<int> GetFilterList() override { return {mConfiguredFilter}; }
    bool IsTwoStepCalibration() override { return false; }
};
