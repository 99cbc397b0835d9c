/*
 * Passes each measuring request to the driver and wraps the driver's plain numbers in the
 * condition and spectrum classes. A caller triggers, polls until a spectrum is there and then
 * fetches it.
 */
#include "OrvanaT75Measurement.h"

#include "InstrumentException.h"
#include "SpectralPhotometer.h"

void OrvanaT75Measurement::Calibrate() {
    if (!mDriver->Calibration()) throw InstrumentException(0);
}

void OrvanaT75Measurement::TriggerMeasurement() {
    if (!mDriver->ExecMeasurement()) throw InstrumentException(1);
}

bool OrvanaT75Measurement::IsMeasurementAvailable() {
    // The driver wants both output variables, but only its return value is used here.
    int available = 0, kind = 0;
    // The driver answers false when a spectrum came.
    return !mDriver->IsMeasurementAvailable(&available, &kind);
}

PhysicalConditions OrvanaT75Measurement::Physical() {
    return PhysicalConditions(ActualFilterClass(mDriver->GetFilter()), WBaseClass(mDriver->GetWhiteBase()), 4);
}

Spectrum OrvanaT75Measurement::GetLastMesurement() {
    float values[36] = {};
    // Without a spectrum the caller gets a default-built one, not 36 zeros with conditions
    // attached.
    if (!mDriver->GetSpectrum(values)) return Spectrum();
    return Spectrum(values, Physical());
}

bool OrvanaT75Measurement::SetMeasuringCondition(MeasuringCondition condition) {
    mDriver->SetMeasuringCondition(condition.GetIlluminant().GetType(), condition.GetObserver().GetType(),
                                   condition.GetPhysicalConditions().GetWhiteBase().GetType());
    // The driver's setter returns nothing, so true only says that the condition was passed on.
    return true;
}

MeasuringCondition OrvanaT75Measurement::GetMeasuringCondition() {
    return MeasuringCondition(IllumClass(mDriver->GetIlluminant(), 65), ObserverClass(mDriver->GetObserver()),
                              DStdClass(2), Physical());
}

// These models always measure with the specular component excluded and have
// no switch: only "excluded" is what they do.
bool OrvanaT75Measurement::SetSpecularExcluded(int excluded) { return excluded == 1; }
