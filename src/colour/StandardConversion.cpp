/*
 * Converts spectra in place and logs each conversion. ConvertSpectrum logs and shows the window,
 * then goes through TransformSpectrum, which copies the floats into doubles, to TransformValues,
 * which checks the standards and the library before CalTransformLibrary computes. The lower two
 * return a status; ConvertSpectrum returns none. DetectSpectrumStandard stands apart and only
 * reads. The code relies on a grid of 36 values in 10 nm steps, with 380 nm at index 0 and 730 nm
 * at index 35.
 */
#include "StandardConversion.h"

#include <charconv>

#include "CalTransformLibrary.h"
#include "Config.h"
#include "ConversionInformer.h"
#include "LogFile.h"

namespace {

constexpr char LogSection[] = "OVGA";
constexpr int Count = Spectrum::Count;

// Replaces the first occurrence only; a text without the placeholder stays as it is.
void Replace(String& text, const String& placeholder, const String& value) {
    const size_t pos = text.find(placeholder);
    if (pos != String::npos) text.replace(pos, placeholder.size(), value);
}

// Reads the filter stored in the spectrum itself, so a caller has to set it before converting.
bool IsPolarized(const Spectrum& spectrum) {
    return spectrum.GetPhysicalConditions().GetFilter().GetType() == FilterPolarisation;
}

// The leading number of a configuration text; 0 when there is none.
long long ConfigNumber(const String& text) {
    // from_chars leaves this 0 alone when it finds no number or one out of range; "550 nm" gives
    // 550.
    long long value = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && *begin == ' ') ++begin;
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

double At(const Spectrum& spectrum, int nm) { return static_cast<double>(spectrum.AtWavelength(nm)); }

}  // namespace

String GetStandardName(int code) {
    switch (code) {
    case StandardOrvana: return "Orvana";
    case StandardTalvex: return "Talvex";
    case StandardOVGA: return "OVGA";
    default: return "?";
    }
}

void LogSpectrum(int code, const Spectrum& spectrum) {
    String line = "  " + GetStandardName(code) + ": ";
    // Lines the values up: "  OVGA: " has 8 characters and "  Orvana: " has 10, and both are
    // padded to 12.
    if (line.size() < 12) line.resize(12, ' ');
    for (int i = 0; i < Count; ++i) {
        // Not printf: the GUI library sets the user's locale, and the log
        // keeps the decimal point whatever it is.
        char number[400];
        // The largest double in fixed notation takes 309 digits, a sign, the point and 5 decimals,
        // 316 characters in all, so the buffer cannot run out.
        const auto end = std::to_chars(number, number + sizeof number, static_cast<double>(spectrum[i]),
                                       std::chars_format::fixed, 5).ptr;
        if (i > 0) line += '\t';
        line.append(number, end);
    }
    LogFile::Instance().WriteLog(line, LogSection);
}

int TransformValues(double values[Count], int from, int to, int polarized) {
    // Tested before the unknown codes, so -1 to -1 also gives 1.
    if (from == to) return 1;
    if (from == StandardUnknown || to == StandardUnknown) return 0;
    // Without the library nothing is converted, the ends included.
    if (!CalTransformLibrary::Instance().IsLoaded()) return 0;
    double input[Count], result[Count];
    std::copy(values, values + Count, input);
    // Preset with the input, so that an element the library does not write keeps its old value.
    std::copy(values, values + Count, result);
    int status;
    if (from == StandardOrvana || to == StandardOrvana) {
        // The Orvana standard is defined from 400 nm to 700 nm only.
        constexpr int First = 2, Last = 32;
        // Index 2 is 400 nm and index 32 is 700 nm: the library gets 31 values, and the shifted
        // pointers keep them at their places in the grid.
        status = CalTransformLibrary::Instance().Transform(input + First, Last - First + 1, from, to, polarized,
                                                          result + First);
        // DetectSpectrumStandard later recognises Orvana by these equal ends.
        result[0] = result[1] = result[First];
        result[33] = result[34] = result[35] = result[Last];
    } else {
        status = CalTransformLibrary::Instance().Transform(input, Count, from, to, polarized, result);
    }
    std::copy(result, result + Count, values);
    return status;
}

int TransformSpectrum(Spectrum& spectrum, int from, int to) {
    double values[Count];
    for (int i = 0; i < Count; ++i) values[i] = spectrum[i];
    const int status = TransformValues(values, from, to, IsPolarized(spectrum) ? 1 : 0);
    // After an early return of TransformValues this changes nothing, since a double holds every
    // float exactly.
    for (int i = 0; i < Count; ++i) spectrum[i] = static_cast<float>(values[i]);
    return status;
}

void ConvertSpectrum(Spectrum& spectrum, int from, int to) {
    String heading = "OVGA Conversion (%FROM% -> %TO%)%POL%: ";
    Replace(heading, "%FROM%", GetStandardName(from));
    Replace(heading, "%TO%", GetStandardName(to));
    Replace(heading, "%POL%", IsPolarized(spectrum) ? "[Pol]" : "");

    // Stands before the test for equal standards, so the window also appears when nothing needs
    // converting.
    ConversionInformer::Instance()->Show(from, to);

    if (from == to) {
        LogFile::Instance().WriteLog(heading + "No conversion", LogSection);
        return;
    }
    LogFile::Instance().WriteLog(heading, LogSection);
    LogSpectrum(from, spectrum);
    TransformSpectrum(spectrum, from, to);

    // Test hook: marks one wavelength, so that a client can see that the
    // converted spectrum is the one it received.
    const long long wavelength = ConfigNumber(AppConfig::Instance().ReadKey("OVGA", "OVGATestWL", "0"));
    // The default 0 fails the range test; 550 sets index (550 - 380) / 10 = 17, and 555 is off the
    // grid and ignored.
    if (wavelength >= Spectrum::FirstWavelength && wavelength <= 730 && wavelength % Spectrum::Step == 0)
        spectrum[static_cast<size_t>((wavelength - Spectrum::FirstWavelength) / Spectrum::Step)] = 0.5f;

    LogSpectrum(to, spectrum);
}

bool IsFlatSpectrum(const Spectrum& spectrum) {
    // Compares exactly, without a tolerance.
    for (int i = 1; i < Count; ++i)
        if (spectrum[i] != spectrum[0]) return false;
    return true;
}

int DetectSpectrumStandard(const Spectrum& spectrum) {
    if (spectrum.GetPhysicalConditions().GetFilter().GetGeometry() != 2) return StandardUnknown;
    const double v380 = At(spectrum, 380), v390 = At(spectrum, 390), v700 = At(spectrum, 700),
                 v710 = At(spectrum, 710), v720 = At(spectrum, 720), v730 = At(spectrum, 730);
    // Decides before the ends are compared, so even a flat spectrum above 3.0 counts as Orvana.
    if (v730 > 3.0 && v710 > 3.0 && v720 > 3.0) return StandardOrvana;
    // Looks for a jump beyond 700 nm: with 0.01 there, all three values must exceed 1.0.
    if (v710 > 100 * v700 && v720 > 100 * v700 && v730 > 100 * v700) return StandardOrvana;
    // Orvana spectra cover 400 nm to 700 nm and are filled outwards from
    // there; a spectrum that differs at its ends was measured there.
    if (v390 != v380 || v710 != v730 || v720 != v730) return StandardTalvex;
    // Equal ends fit Orvana, but a spectrum of 0.5 throughout has them too and tells nothing.
    return IsFlatSpectrum(spectrum) ? StandardUnknown : StandardOrvana;
}
