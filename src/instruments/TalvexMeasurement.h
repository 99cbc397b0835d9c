/*
 * Implements the measurement interface on a device it points to but does not own, so the device
 * must outlive it. Transmission and specular mode are fixed here and answered without asking the
 * device.
 */
#pragma once
// The measuring side of a Talvex instrument, forwarded to its QMTxx.
#include "MeasurementInterface.h"

class QMTxx;

class TalvexMeasurement : public MeasurementInterface {
public:
    explicit TalvexMeasurement(QMTxx* device) : mDevice(device) {}
    QMTxx* GetDevice() const { return mDevice; }

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override;
    bool IsMeasurementAvailable() override;
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition condition) override;
    MeasuringCondition GetMeasuringCondition() override;
    // This setter and the next change nothing: they return true only if the request equals the
    // fixed state, so SetTransmission(1) returns false.
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override { return excluded == 1; }
    bool SetFilter(int index) override;
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 1; }
    int GetFilter() override;

private:
    QMTxx* mDevice;
};
