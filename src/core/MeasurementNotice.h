#pragma once
// A measurement as the server hands it to clients: the instrument's last
// spectrum with the filter of its measuring condition, converted to the
// standard in which the server reports it.
#include <string>

#include "ColourTypes.h"

class InstrumentInterface;

Spectrum ReportedSpectrum(InstrumentInterface& instrument);
// The "MeasValue" text of the last measurement, as notice 43 carries it.
std::string MeasurementNoticeText(InstrumentInterface& instrument);
