#pragma once
// The measuring side of a KV40: calibration, measurement with a guided
// recalibration, and the spectrum of the last measurement.
#include "MeasurementInterface.h"
#include "String.h"

class KV40Instrument;

class KV40Measurement : public MeasurementInterface {
public:
    explicit KV40Measurement(KV40Instrument* instrument) : mInstrument(instrument) {}

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    // Measurements taken at the instrument are never pushed.
    bool IsMeasurementAvailable() override { return false; }
    Spectrum GetLastMesurement() override;
    // The instrument has one fixed condition; nothing to change.
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override { return MeasuringCondition(); }
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override { return excluded == 1; }
    bool SetFilter(int index) override { return index == 0; }
    std::vector<int> GetFilterList() override { return {0}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 1; }
    int GetFilter() override { return 0; }

    // An instrument that sends warning after warning is taken as broken after
    // this many, instead of being listened to for ever.
    static constexpr int MaxWarnings = 32;

private:
    void CheckConnected();
    void CheckState(bool refuseUncalibrated);
    void SetTriggerOff();
    // Follows warning lines to the real answer and throws on error lines.
    void CheckReply(String& reply);
    void CalibrateWithRetry();

    KV40Instrument* mInstrument;
    // The last measurement failed: the instrument still holds the one
    // before it, which is no new spectrum.
    bool mMeasurementFailed = false;
};
