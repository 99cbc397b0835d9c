/*
 * Builds the instrument's command strings and decodes its text lines, without doing any I/O or
 * keeping state. Status lines are read by character position, after DataColor::ReadStatus has
 * removed the leading '*': mode at 0, aperture at 1, UV code at 3 to 5, model letter at 15,
 * firmware from 16. Short or unknown input gives a fallback value instead of an exception, so
 * callers have to check for it.
 */
#include "DatacolorProtocol.h"

#include <charconv>

namespace datacolor {

namespace {

// The position is the aperture index. ApertureIndexFromStatus and ApertureNames rely on the same
// order, so change all three together; kUVCodes and UVFilterNames are tied in the same way.
const char kApertureLetters[] = {'X', 'N', 'M', 'S', 'U', 'A'};
const char* const kUVCodes[] = {"000", "001", "002", "003"};

// A number field: blanks around it are allowed, anything unreadable is 0.
// from_chars keeps the conversion independent of the process locale.
double FieldNumber(const std::string& field) {
    size_t begin = field.find_first_not_of(' ');
    if (begin == std::string::npos) return 0.0;
    const char* first = field.data() + begin;
    const char* last = field.data() + field.size();
    // from_chars does not accept a leading plus sign.
    if (*first == '+') ++first;
    double value = 0.0;
    // Conversion stops at the first character that does not fit, so trailing blanks do no harm:
    // "12.5  " gives 12.5.
    auto [ptr, ec] = std::from_chars(first, last, value);
    (void)ptr;
    return ec == std::errc() ? value : 0.0;
}

// Blanks are skipped and any other non-digit makes the whole field 0: " 31" gives 31, "3x1" gives
// 0. There is no length check, so the caller must make sure that pos + count lies within the line.
int DecimalField(const String& line, size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = line[i];
        if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        else if (c != ' ') return 0;
    }
    return value;
}

}  // namespace

// The field is normally padded to four characters, as in "S   ****:". DataColor::Write adds the
// line end.
std::string Command(const std::string& field) { return field + "****:"; }
std::string StatusCommand() { return Command("S   "); }
std::string ReadyCommand() { return Command(std::string("R  ") + '\xFF'); }
std::string DeviceInfoCommand() { return Command("H   "); }
std::string SpecularCommand(bool excluded) { return Command(excluded ? "GE  " : "GI  "); }
// An index without a letter sends the field without it, as the instrument
// has always been told.
std::string ApertureCommand(int index) {
    // Index 2 gives "AM  ****:".
    std::string field = "A";
    if (index >= 0 && index < 6) field += kApertureLetters[index];
    return Command(field + "  ");
}
std::string UVFilterCommand(int index) {
    std::string field = "F";
    if (index >= 0 && index < 4) field += kUVCodes[index];
    return Command(field);
}
std::string MeasureCommand(bool transmission) { return Command(transmission ? "M1@T" : "M1@R"); }
std::string BlackCommand() { return Command("B2R "); }
std::string WhiteCommand() { return Command("W2R "); }

// The position in this list is also the index into the names of ModelName. The match is
// case-sensitive, and the '\0' that a short status yields finds no entry.
int ModelIndex(char letter) {
    static const char letters[] = {'a', 'f', 'x', 's', 'm', 'd', 'r', 'z', 'e'};
    for (int i = 0; i < 9; ++i)
        if (letters[i] == letter) return i;
    return kUnknownModel;
}

String ModelName(int index) {
    static const char* const names[] = {"SpectraFlash 300", "SpectraFlash 450", "SpectraFlash 500",
                                        "SpectraFlash 600", "Microflash",       "DF80",
                                        "DataFlash 100 / Mercury", "DF250",     "Elrepho 3000"};
    if (index >= 0 && index < 9) return names[index];
    return "Unknown";
}

int ApertureIndexFromStatus(const String& status) {
    // 7 stands for a short status or an unknown letter, 6 for a reported '?'. Both lie outside the
    // name list, so ApertureName turns them into "unknown".
    if (status.size() < 2) return 7;
    switch (status[1]) {
    case 'X': return 0;
    case 'N': return 1;
    // The letters the aperture command sends for MAV and XUSAV.
    case 'M': return 2;
    case 'S': return 3;
    case 'U': return 4;
    case 'A': return 5;
    case '?': return 6;
    default: return 7;
    }
}

int UVFilterIndexFromStatus(const String& status) {
    if (status.size() < 6) return 4;
    const std::string code = status.substr(3, 3);
    for (int i = 0; i < 4; ++i)
        if (code == kUVCodes[i]) return i;
    return 4;
}

// 7 (included) and 8 (excluded) are the numbers DataColor::FilterDownload takes. 1 means neither,
// and an empty status gives it too, which is why DataColor::ReadFilter tests for empty first.
int FilterFromStatus(const String& status) {
    if (status.empty()) return 1;
    if (status[0] == 'E') return 8;
    if (status[0] == 'I') return 7;
    return 1;
}

String FirmwareFromStatus(const String& status) {
    if (status.empty()) return "Error";
    if (status.size() <= 16) return "";
    // substr clips at the end, so a status of 18 characters gives a two-character version.
    return status.substr(16, 4);
}

char ModelLetterFromStatus(const String& status) { return status.size() > 15 ? status[15] : '\0'; }

std::vector<String> ApertureNames() {
    static const std::vector<String> names = {"XLAV", "LAV", "MAV", "SAV", "USAV", "XUSAV"};
    return names;
}

std::vector<String> UVFilterNames() {
    static const std::vector<String> names = {"no filter", "400 nm", "420 nm", "460 nm"};
    return names;
}

String ApertureName(int index) {
    std::vector<String> names = ApertureNames();
    return index >= 0 && index < static_cast<int>(names.size()) ? names[index] : "unknown";
}

String UVFilterName(int index) {
    std::vector<String> names = UVFilterNames();
    return index >= 0 && index < static_cast<int>(names.size()) ? names[index] : "unknown";
}

int ApertureIndex(const String& name) {
    std::vector<String> names = ApertureNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return 7;
}

int UVFilterIndex(const String& name) {
    std::vector<String> names = UVFilterNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    // An unknown name gives 5 while an unreadable status gives 4, so test for the range 0 to 3
    // rather than for one value.
    return 5;
}

int ParseControlMode(char c) {
    static const char letters[] = "AFMNSW";
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (int i = 0; i < 6; ++i)
        if (letters[i] == upper) return i;
    return 6;
}

bool ParseDeviceInfo(DatacolorDeviceInfo& info, const String& line) {
    // Every field up to character 34 must be there; a cut line would
    // otherwise be read past its end.
    if (line == kUnsupported || line.size() < 35) {
        // The other fields keep their earlier contents, so valid has to be checked before they are
        // used.
        info.valid = false;
        return false;
    }
    info.valid = true;
    info.specularPortControl = ParseControlMode(line[0]);
    info.uvFilterControl = ParseControlMode(line[1]);
    info.uvFilterSteps = DecimalField(line, 2, 3);
    info.viewAreaControl = ParseControlMode(line[5]);
    info.usavSupported = line[6] == 'Y';
    info.savSupported = line[7] == 'Y';
    info.lavSupported = line[8] == 'Y';
    info.xlavSupported = line[9] == 'Y';
    info.variableAperture = line[10] == 'Y';
    info.variableApertureSteps = DecimalField(line, 11, 3);
    // 'B' means both: it sets this flag and the next one, and likewise for the pair read from
    // character 15.
    info.reflectionSupported = line[14] == 'R' || line[14] == 'B';
    info.transmissionSupported = line[14] == 'T' || line[14] == 'B';
    info.remoteTriggerSupported = line[15] == 'T' || line[15] == 'B';
    info.featureButtonSupported = line[15] == 'F' || line[15] == 'B';
    info.startWavelength = DecimalField(line, 16, 3);
    info.bandWidth = DecimalField(line, 19, 2);
    info.numberOfBands = DecimalField(line, 21, 2);
    info.numberOfDiodes = DecimalField(line, 23, 3);
    info.character26 = line[26];
    info.further[0] = DecimalField(line, 27, 2);
    info.further[1] = DecimalField(line, 29, 2);
    info.further[2] = DecimalField(line, 31, 1);
    info.protocolLevel = DecimalField(line, 32, 1);
    info.apertureDetection = line[33] == 'Y';
    info.automeasureSupported = line[34] == 'Y' || line[34] == 'X';
    return true;
}

bool ParseValues(const std::vector<String>& lines, double out[kBands], int fieldsPerLine, int fieldWidth) {
    if (fieldsPerLine <= 0 || fieldWidth <= 1) return false;
    // Values are collected here first so that out stays untouched when a line is missing or cut.
    // DataColor::ExecMeasurement passes mRaw directly and relies on this.
    double values[kBands];
    // The first two fields of the first line are skipped, so the 36 values sit in fields 2 to 37.
    // With 5 fields per line the last is in row 7, hence the eight lines the callers ask for; with
    // 10 per line it is in row 3, hence the four tile lines.
    for (int k = 2; k < kBands + 2; ++k) {
        const size_t row = static_cast<size_t>(k / fieldsPerLine);
        const size_t start = static_cast<size_t>((k % fieldsPerLine) * fieldWidth);
        // The last character of a field is left out, so a line may end without it. With width 8,
        // field 2 is read from characters 16 to 22.
        const size_t width = static_cast<size_t>(fieldWidth - 1);
        if (row >= lines.size() || lines[row].size() < start + width) return false;
        // A field of 85.12 is stored as 0.8512.
        values[k - 2] = FieldNumber(lines[row].substr(start, width)) / 100.0;
    }
    for (int i = 0; i < kBands; ++i) out[i] = values[i];
    return true;
}

}  // namespace datacolor
