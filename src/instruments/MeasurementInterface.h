#pragma once
// The measuring side of an instrument. Failures the family detects are
// thrown as InstrumentException.
#include <vector>

#include "ColourTypes.h"

class MeasurementInterface {
public:
    virtual ~MeasurementInterface() = default;
    virtual void Calibrate() = 0;
    virtual void TriggerMeasurement() = 0;
    // True once per key press of a scanning table; returns at once when
    // nothing waits.
    virtual bool PollScanTableKey() = 0;
    // True when a new measurement waits; asking consumes the notice.
    virtual bool IsMeasurementAvailable() = 0;
    // The last measurement, 36 values from 380 nm to 730 nm.
    virtual Spectrum GetLastMesurement() = 0;
    virtual bool SetMeasuringCondition(MeasuringCondition condition) = 0;
    virtual MeasuringCondition GetMeasuringCondition() = 0;
    // 1 transmission, 0 reflection.
    virtual bool SetTransmission(int on) = 0;
    // 1 specular excluded, 0 included.
    virtual bool SetSpecularExcluded(int excluded) = 0;
    // Filter index 0 to 3.
    virtual bool SetFilter(int index) = 0;
    virtual std::vector<int> GetFilterList() = 0;
    virtual int IsTransmission() = 0;
    virtual int IsSpecularExcluded() = 0;
    virtual int GetFilter() = 0;
};
