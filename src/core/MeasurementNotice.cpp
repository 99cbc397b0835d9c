/*
 * Fetches the last spectrum, completes its filter, converts it and, for the notice, turns it into
 * text.
 */
#include "MeasurementNotice.h"

#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "StandardConversion.h"
#include "TPtMesswert.h"

Spectrum ReportedSpectrum(InstrumentInterface& instrument) {
    MeasurementInterface& measurement = instrument.GetMeasurement();
    Spectrum spectrum = measurement.GetLastMesurement();
    MeasuringCondition condition = measurement.GetMeasuringCondition();
    PhysicalConditions physical = spectrum.GetPhysicalConditions();
    // Has to precede ConvertSpectrum, which takes the polarized flag from the spectrum's own
    // filter.
    physical.SetFilter(condition.GetPhysicalConditions().GetFilter());
    spectrum.SetPhysicalConditions(physical);
    ConvertSpectrum(spectrum, instrument.GetSourceStandard(spectrum), instrument.GetTargetStandard(spectrum));
    return spectrum;
}

std::string MeasurementNoticeText(InstrumentInterface& instrument) {
    TPtMesswert value(ReportedSpectrum(instrument));
    return ObjectText(value);
}
