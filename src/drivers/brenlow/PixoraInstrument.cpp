/*
 * Puts a driver behind the instrument interface, turning its false results into exceptions or an
 * empty Spectrum. TriggerMeasurement or a successful IsMeasurementAvailable comes first, then
 * GetLastMesurement fetches the values the driver kept.
 */
#include "PixoraInstrument.h"

#include "InstrumentException.h"
#include "InstrumentVisitor.h"

void PixoraMeasurement::Calibrate() {
    if (!mDriver->Calibration()) throw InstrumentException(InstrumentException::kCalibration);
}

void PixoraMeasurement::TriggerMeasurement() {
    if (!mDriver->ExecMeasurement()) throw InstrumentException(InstrumentException::kMeasurement);
}

bool PixoraMeasurement::IsMeasurementAvailable() {
    int available = 0, kind = 0;
    // The returned bool is not needed: available starts at 0 and the Pixora driver sets it to 1
    // only after a measurement has succeeded.
    mDriver->IsMeasurementAvailable(&available, &kind);
    return available == 1;
}

Spectrum PixoraMeasurement::GetLastMesurement() {
    float values[36] = {};
    if (!mDriver->GetSpectrum(values)) return Spectrum();
    return Spectrum(values, GetMeasuringCondition().GetPhysicalConditions());
}

MeasuringCondition PixoraMeasurement::GetMeasuringCondition() {
    return MeasuringCondition(IllumClass(mDriver->GetIlluminant(), 65), ObserverClass(mDriver->GetObserver()),
                              DStdClass(), PhysicalConditions(ActualFilterClass(mDriver->GetFilter()), WBaseClass(1), 4));
}

void PixoraInstrument::Accept(InstrumentVisitor& visitor) { visitor.VisitPixora(*this); }
