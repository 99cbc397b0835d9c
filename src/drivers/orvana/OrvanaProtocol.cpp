/*
 * Builds the command texts for the instruments and turns their reply lines into status decisions,
 * numbers and spectrum bands. The serial port first strips a received line with StripLine;
 * IsStatusLine and IsStatusToken rely on that, as they look for '<' at the very first character.
 * MultiLineValue and ParseT72DataLine both convert through ToNumber and pass its empty result on,
 * so a caller must test the optional before using it. Only a constant regex lives between calls,
 * so the functions can be called in any order.
 */
#include "OrvanaProtocol.h"

#include <algorithm>
#include <charconv>

#include <boost/regex.hpp>

namespace OrvanaProtocol {

std::string SetParameter(const std::string& value, const std::string& parameter) {
    return value + parameter + kParameter;
}

std::string QueryParameter(const std::string& parameter) { return parameter + kParameter; }

std::string StripLine(const std::string& raw) {
    size_t begin = raw.find_first_not_of('\n');
    if (begin == std::string::npos) return "";
    size_t end = raw.find_last_not_of('\r');
    // A text of CRs alone has no end, and "\n\r" gives begin 1 and end 0. Both count as empty,
    // which keeps the unsigned length below from wrapping around.
    if (end == std::string::npos || end < begin) return "";
    return raw.substr(begin, end - begin + 1);
}

bool HasStatusOk(const std::string& line) { return line.find(kStatusOk) != std::string::npos; }

bool IsStatusLine(const std::string& line) { return line.rfind('<', 0) == 0; }

bool IsStatusToken(const std::string& line) { return line.size() == 4 && line[0] == '<' && BeginsStatusToken(line); }

bool BeginsStatusToken(const std::string& piece) {
    const size_t begin = piece.find_first_not_of('\n');
    if (begin == std::string::npos || piece.size() - begin > 4) return false;
    const std::string token = piece.substr(begin);
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // Each position is tested only when it is present, so "<0" passes as a beginning while "<x"
    // fails at the first digit.
    return token[0] == '<' && (token.size() < 2 || digit(token[1])) && (token.size() < 3 || digit(token[2])) &&
           (token.size() < 4 || token[3] == '>');
}

std::vector<std::string> SplitWords(const std::string& text, char separator) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            words.push_back(text.substr(start));
            break;
        }
        words.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return words;
}

std::string ConditionCommand(const MeasuringCondition& condition) {
    int illuminant = 2;
    // Types 2 and 3 cross over to codes 3 and 2. A type not listed here is sent as code 2, the
    // same as type 3.
    switch (condition.GetIlluminant().GetType()) {
    case 0: illuminant = 0; break;
    case 1: illuminant = 1; break;
    case 2: illuminant = 3; break;
    case 3: illuminant = 2; break;
    case 25: illuminant = 4; break;
    case 30: illuminant = 5; break;
    case 34: illuminant = 6; break;
    case 35: illuminant = 7; break;
    default: illuminant = 2; break;
    }
    int observer = condition.GetObserver().GetType() == 1 ? 1 : 0;
    int value = observer + 2 * illuminant;
    // Illuminant type 35 with observer type 1 gives 1 + 2 x 7 = 15, so the command is "0F16CF".
    // That is the largest possible value, which is why one hex digit is enough.
    return std::string("0") + kHexDigits[static_cast<size_t>(value)] + kParamCondition + kParameter;
}

bool IsNumberChar(char ch) { return kNumberChars.find(ch) != std::string::npos; }

std::optional<double> ToNumber(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::nullopt;
    size_t end = text.find_last_not_of(' ');
    std::string number = text.substr(begin, end - begin + 1);
    std::replace(number.begin(), number.end(), ',', '.');
    double value = 0.0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // from_chars ignores the locale and knows only the point, hence the replaced commas. The fixed
    // format takes no exponent, and the whole text must be used up: "1.2.3" stops at the second
    // point and gives nothing.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

std::vector<std::string> NumberMatches(const std::string& line) {
    // The separator is required: "7 12,5 3." yields "12,5" and "3.", while the bare 7 is skipped.
    // Commas stay as they are in the matches.
    static const boost::regex number("(\\d+[,\\.]\\d*)");
    std::vector<std::string> matches;
    for (boost::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it)
        matches.push_back((*it)[1].str());
    return matches;
}

std::optional<double> MultiLineValue(const std::string& line) {
    std::string kept;
    std::copy_if(line.begin(), line.end(), std::back_inserter(kept), IsNumberChar);
    return ToNumber(kept);
}

std::optional<std::array<double, kBandCount>> ParseT72DataLine(std::string line) {
    std::replace(line.begin(), line.end(), ',', '.');
    if (std::count(line.begin(), line.end(), '.') != kBandCount) return std::nullopt;
    constexpr size_t kField = 6;
    // 31 fields need 186 characters. Anything behind them is ignored, provided it adds no point to
    // the count above.
    if (line.size() < kField * kBandCount) return std::nullopt;
    std::array<double, kBandCount> values {};
    for (size_t i = 0; i < static_cast<size_t>(kBandCount); ++i) {
        // Field 2, for example, covers characters 12 to 17, and " 45.67" becomes 0.4567. One
        // unreadable field rejects the whole line.
        std::optional<double> value = ToNumber(line.substr(kField * i, kField));
        if (!value) return std::nullopt;
        values[i] = *value / 100.0;
    }
    return values;
}

void FillSpectrum(Spectrum& spectrum, const std::array<double, kBandCount>& values) {
    for (int i = 0; i < kBandCount; ++i) spectrum[static_cast<size_t>(i + kFirstBandIndex)] = static_cast<float>(values[static_cast<size_t>(i)]);
    // The values now fill indexes 2 to 32. The edge loops copy from those two bands, so they must
    // run after the first loop.
    const size_t first = kFirstBandIndex;
    const size_t last = kFirstBandIndex + kBandCount - 1;
    for (size_t i = 0; i < first; ++i) spectrum[i] = spectrum[first];
    for (size_t i = last + 1; i < static_cast<size_t>(Spectrum::Count); ++i) spectrum[i] = spectrum[last];
}

}  // namespace OrvanaProtocol
