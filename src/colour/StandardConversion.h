#pragma once
// Conversion of spectra between measurement standards. Instruments of
// different makers calibrate to different standards; before a spectrum
// leaves the server it is converted from the standard the instrument
// measured in to the one the server reports in. The conversion itself is the
// calibration-transform library's (CalTransformLibrary); this layer logs
// every conversion (section "OVGA"), shows the conversion window when
// configured, and guesses a spectrum's standard from its values.
//
// Application ini keys: "OVGA" "OVGATestWL" (a wavelength whose converted
// value is set to 0.5, for testing clients) and "Debug" "ConversionInfo"
// (milliseconds the conversion window stays open; 0 shows none).
#include "ColourTypes.h"
#include "String.h"

// Standard codes.
enum StandardCode : int {
    StandardUnknown = -1,
    StandardOrvana = 0,
    StandardTalvex = 1,
    StandardOVGA = 2,
};

// Converts the spectrum in place from standard `from` to standard `to`,
// logging the heading and the spectrum before and after.
void ConvertSpectrum(Spectrum& spectrum, int from, int to);

// The conversion of the 36 values without logging; the library's result.
int TransformSpectrum(Spectrum& spectrum, int from, int to);

// values: the 36 values of the grid, converted in place. Returns 1 when
// from equals to (nothing to do), 0 when either is unknown (-1) or the
// library is missing (values untouched), else the library's result. The
// Orvana standard covers only 400 nm to 700 nm: the values outside are
// filled from the nearest end.
int TransformValues(double values[Spectrum::Count], int from, int to, int polarized);

// "Orvana", "Talvex", "OVGA", or "?" for any other code.
String GetStandardName(int code);

// One log line (section "OVGA"): the standard's name, then the 36 values.
void LogSpectrum(int code, const Spectrum& spectrum);

// Guesses the standard of a spectrum of the third geometry from its values:
// 0 (Orvana), 1 (Talvex) or -1 (not known).
int DetectSpectrumStandard(const Spectrum& spectrum);

// True when all 36 values equal the first.
bool IsFlatSpectrum(const Spectrum& spectrum);
