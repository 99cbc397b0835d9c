/*
 * Forwards calibration, measuring, conditions and the specular switch to the driver, and answers
 * the rest with fixed values. Transmission can only be set to off and the filter only to index 0;
 * other requests return false without reaching the driver.
 */
#pragma once
// The measuring side of a Datacolor instrument: maps the measurement
// interface onto the driver, which it does not own.
#include "MeasurementInterface.h"

class DataColor;

class DatacolorMeasurement : public MeasurementInterface {
public:
    explicit DatacolorMeasurement(DataColor* driver) : mDriver(driver) {}

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    // TriggerMeasurement returns only after the measurement has ended, so none is pending to be
    // polled.
    bool IsMeasurementAvailable() override { return false; }
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition condition) override;
    MeasuringCondition GetMeasuringCondition() override;
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override;
    bool SetFilter(int index) override { return index == 0; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override;
    int GetFilter() override { return 0; }

private:
    PhysicalConditions Conditions(int filter);

    DataColor* mDriver;
};
