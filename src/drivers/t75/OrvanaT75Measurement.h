/*
 * Stands between the measuring interface and a driver that it neither creates nor deletes.
 * Requests for switches the models lack are answered right here: a setter agrees only to the one
 * state that the matching getter reports.
 */
#pragma once
// The measuring side of the T71/T73/T75: forwards to the driver and turns
// a failed calibration or measurement into an InstrumentException.
#include "MeasurementInterface.h"

class SpectralPhotometer;

class OrvanaT75Measurement : public MeasurementInterface {
public:
    // The driver must not be null and must outlive this object.
    explicit OrvanaT75Measurement(SpectralPhotometer* driver) : mDriver(driver) {}

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override;
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition condition) override;
    MeasuringCondition GetMeasuringCondition() override;
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override;
    // Only index 0 is accepted, in step with GetFilter and the empty filter list.
    bool SetFilter(int index) override { return index == 0; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 1; }
    int GetFilter() override { return 0; }

private:
    PhysicalConditions Physical();

    SpectralPhotometer* mDriver;
};
