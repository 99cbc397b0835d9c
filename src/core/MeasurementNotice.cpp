#include "MeasurementNotice.h"

#include "InstrumentInterface.h"
#include "MeasurementInterface.h"

Spectrum ReportedSpectrum(InstrumentInterface& instrument) {
    MeasurementInterface& measurement = instrument.GetMeasurement();
    Spectrum spectrum = measurement.GetLastMesurement();
    MeasuringCondition condition = measurement.GetMeasuringCondition();
    PhysicalConditions physical = spectrum.GetPhysicalConditions();
    physical.SetFilter(condition.GetPhysicalConditions().GetFilter());
    spectrum.SetPhysicalConditions(physical);
    return spectrum;
}

std::string MeasurementNoticeText(InstrumentInterface& instrument) {
    Spectrum spectrum = ReportedSpectrum(instrument);
    return {};
}
