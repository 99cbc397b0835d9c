#pragma once
// The line protocol of the T42/T72/T81/T83/QS21/QS23 instruments as pure
// functions over texts: command texts, reply lines and spectrum parsing.
// A command is ASCII ended by CR; replies are lines ended by CR, a line may
// begin with the LF left over from the line before.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ColourTypes.h"

namespace OrvanaProtocol {

inline const std::string kDeviceInfo = "SV";
inline const std::string kSerialNumber = "00SN";
inline const std::string kTileSerialNumber = "12XD";
inline const std::string kReset = "TR";
inline const std::string kCalibrate = "CR";
inline const std::string kCalibrateSecond = "00CR";
inline const std::string kMeasure = "RM";
inline const std::string kSpectrum = "TS";
inline const std::string kParameter = "CF";
inline const std::string kParamCondition = "16";
inline const std::string kParamSpecular = "23";
inline const std::string kValueOff = "00";
inline const std::string kValueOn = "01";
inline const std::string kSpectrumFormat = "03";
inline const std::string kStatusOk = "<00>";
inline const std::string kHexDigits = "0123456789ABCDEF";
inline const std::string kNumberChars = "0123456789.,";
inline const std::string kT72Spectrum = "04GF";

// Bands the instruments deliver: 400 nm to 700 nm.
constexpr int kBandCount = 31;
constexpr int kFirstBandIndex = 2;   // 400 nm in the 36-value grid

// value + parameter + "CF" sets a parameter; parameter + "CF" queries it.
std::string SetParameter(const std::string& value, const std::string& parameter);
std::string QueryParameter(const std::string& parameter);

// A read line without its leading LFs and trailing CRs.
std::string StripLine(const std::string& raw);
bool HasStatusOk(const std::string& line);
// "<00>", "<01>", ...: the line that ends a reply (or announces a press).
bool IsStatusLine(const std::string& line);
// A whole status token: '<', two digits, '>'.
bool IsStatusToken(const std::string& line);
// Whether the characters of a line whose CR has not come yet (leading LFs
// allowed) may be the beginning of a status token: "<", "<0", "<00", "<00>".
bool BeginsStatusToken(const std::string& piece);

// Cuts at every separator; adjacent separators give an empty word, one at
// the end adds none, an empty text gives none.
std::vector<std::string> SplitWords(const std::string& text, char separator);

// "0" + one hex digit (observer + 2 x illuminant code) + "16CF".
std::string ConditionCommand(const MeasuringCondition& condition);

bool IsNumberChar(char ch);
// A decimal number with '.' or ',' as separator, blanks around it allowed;
// nothing when the text is no number.
std::optional<double> ToNumber(const std::string& text);

// The numbers of a single-line spectrum reply (matches of \d+[,.]\d*), in order.
std::vector<std::string> NumberMatches(const std::string& line);
// One value line of the multi-line form: every character outside
// kNumberChars dropped, the rest read as a number.
std::optional<double> MultiLineValue(const std::string& line);
// The T72 data line: 31 fields of six characters; commas count as points and
// the line must hold exactly 31 points.
std::optional<std::array<double, kBandCount>> ParseT72DataLine(std::string line);

// Puts 31 instrument values (already scaled) into bands 400..700 nm and
// copies the edge values out to 380/390 and 710..730 nm.
void FillSpectrum(Spectrum& spectrum, const std::array<double, kBandCount>& values);

}  // namespace OrvanaProtocol
