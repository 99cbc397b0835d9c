#include "MeasurementNotice.h"

#include <sstream>

#include "ASCIIFile.h"
#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "StandardConversion.h"
#include "TPtMesswert.h"

Spectrum ReportedSpectrum(InstrumentInterface& instrument) {
    MeasurementInterface& measurement = instrument.GetMeasurement();
    Spectrum spectrum = measurement.GetLastMesurement();
    MeasuringCondition condition = measurement.GetMeasuringCondition();
    PhysicalConditions physical = spectrum.GetPhysicalConditions();
    physical.SetFilter(condition.GetPhysicalConditions().GetFilter());
    spectrum.SetPhysicalConditions(physical);
    ConvertSpectrum(spectrum, instrument.GetSourceStandard(spectrum), instrument.GetTargetStandard(spectrum));
    return spectrum;
}

std::string MeasurementValueText(const objectId& object) {
    std::ostringstream text;
    ASCIIFile file(text);
    file.SetVersion(2);
    object.Write(file);
    return text.str();
}

std::string MeasurementNoticeText(InstrumentInterface& instrument) {
    TPtMesswert value(ReportedSpectrum(instrument));
    return MeasurementValueText(value);
}
