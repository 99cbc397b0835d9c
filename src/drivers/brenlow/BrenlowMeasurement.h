#pragma once
// The measuring side of a driver-library instrument. A calibration or
// measurement that the driver reports as failed throws, and the spectrum is
// handed out only after a measurement that succeeded, until a calibration or
// a filter switch: the driver keeps its previous values (or zeros) after a
// failure, which are no new measurement.
#include "MeasurementInterface.h"

class SpectralPhotometer;

class BrenlowMeasurement : public MeasurementInterface {
public:
    // The driver of the last successful connection; none before.
    void SetDriver(SpectralPhotometer* driver) {
        mDriver = driver;
        mMeasured = false;
    }

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override { return false; }
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override;
    bool SetTransmission(int on) override;
    bool SetSpecularExcluded(int excluded) override;
    bool SetFilter(int index) override { return index == 1; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override;
    int IsSpecularExcluded() override;
    int GetFilter() override { return 0; }

private:
    // The driver's filter value; 1 (no special filter) without a driver.
    int DriverFilter();
    PhysicalConditions Physical();
    bool SwitchFilter(int filter);

    SpectralPhotometer* mDriver = nullptr;
    // The last TriggerMeasurement succeeded and nothing has touched the
    // driver's spectrum since (a calibration may clear it, a filter switch
    // may measure).
    bool mMeasured = false;
};
