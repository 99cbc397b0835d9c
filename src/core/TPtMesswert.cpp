/*
 * Converts a measurement value between its spectrum, its keyed text and a small swatch image.
 * mState decides which values count: Write emits Remission or Lab by it, Read sets it from the
 * keys it finds, and GetBitmap picks its drawing by it. Read splits the condition text into tokens
 * and hands them to the Parse helpers, which search them for known names. The helpers fill their
 * output only on success, so Read parses into locals and copies a pair over once both halves are
 * found.
 */
#include "TPtMesswert.h"

#include <QImage>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "ASCIIFile.h"

namespace {

constexpr char Title[] = "MeasValue";
constexpr int SurfaceKind = 4;

// The tokens of a measuring-condition text; token n is at index n - 1.
std::vector<String> Tokens(const String& text) {
    // Empty fields keep their place, so two separators in a row do not shift later tokens. An
    // empty text gives one empty token, not an empty list.
    std::vector<String> tokens;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(ASCIIFile::Trennzeichen, start);
        tokens.push_back(text.substr(start, end == String::npos ? String::npos : end - start));
        if (end == String::npos) return tokens;
        start = end + 1;
    }
}

// A number past the end gives an empty string, so Read can ask for tokens 3 and 4 of a two-token
// text without checking.
String Token(const std::vector<String>& tokens, size_t number) {
    return number >= 1 && number <= tokens.size() ? tokens[number - 1] : String();
}

bool Contains(const String& token, const String& name) { return token.find(name) != String::npos; }

bool ParseFilter(const String& token, ActualFilterClass& filter) {
    // Type 0 is not searched for, so a token naming it counts as not found. The name may stand
    // anywhere in the token, and the lowest matching type wins.
    for (int type = 1; type <= ActualFilterClass::MaxType; ++type)
        if (Contains(token, ActualFilterClass::Name(type))) {
            filter = ActualFilterClass(type);
            return true;
        }
    return false;
}

bool ParseWhiteBase(const String& token, WBaseClass& whiteBase) {
    for (int type = 0; type <= 1; ++type)
        if (Contains(token, WBaseClass::Name(type))) {
            whiteBase = WBaseClass(type);
            return true;
        }
    return false;
}

bool ParseIlluminant(const String& token, IllumClass& illuminant) {
    for (int type = 0; type <= IllumClass::MaxType; ++type) {
        // The daylight types are found by their "D" number below.
        if ((type >= 4 && type <= 7) || (type >= 12 && type <= 23)) continue;
        if (Contains(token, IllumClass::Name(type, 65))) {
            illuminant = IllumClass(type, 65);
            return true;
        }
    }
    // Reached when no named type is contained. D50 gives a daylight illuminant of 50; D29 and D331
    // fall outside the accepted range of 30 to 330. Text after the digits is ignored.
    if (token.size() < 2 || token[0] != 'D') return false;
    int number = 0;
    auto [ptr, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), number);
    if (ec != std::errc() || ptr == token.data() + 1 || number < 30 || number > 330) return false;
    illuminant = IllumClass(IllumClass::Daylight, number);
    return true;
}

bool ParseObserver(const String& token, ObserverClass& observer) {
    if (Contains(token, "2")) {
        observer = ObserverClass(0);
        return true;
    }
    if (Contains(token, "10")) {
        observer = ObserverClass(1);
        return true;
    }
    return false;
}

// The colour of a remission spectrum for the swatch: CIE 1931 colour
// matching functions (a close analytic fit) under an equal-energy light,
// adapted to the D65 white of sRGB. Values above 1.5 are taken as percent.
QRgb SpectrumColour(const std::array<float, Spectrum::Count>& values) {
    // A bell curve with its own width on each side of the mean: 1 at the mean, about 0.61 one
    // width away.
    auto lobe = [](double nm, double mean, double below, double above) {
        const double t = (nm - mean) / (nm < mean ? below : above);
        return std::exp(-0.5 * t * t);
    };
    // The largest value decides for the whole spectrum: a peak of 85 scales it to 0.85, while a
    // peak of 1.2 is left and later clamped to 1.
    const double scale = *std::max_element(values.begin(), values.end()) > 1.5f ? 0.01 : 1.0;
    double x = 0, y = 0, z = 0, white = 0;
    for (int i = 0; i < Spectrum::Count; ++i) {
        const double nm = Spectrum::FirstWavelength + i * Spectrum::Step;
        const double xb = 1.056 * lobe(nm, 599.8, 37.9, 31.0) + 0.362 * lobe(nm, 442.0, 16.0, 26.7) -
                          0.065 * lobe(nm, 501.1, 20.4, 26.2);
        const double yb = 0.821 * lobe(nm, 568.8, 46.9, 40.5) + 0.286 * lobe(nm, 530.9, 16.3, 31.1);
        const double zb = 1.217 * lobe(nm, 437.0, 11.8, 36.0) + 0.681 * lobe(nm, 459.0, 26.0, 13.8);
        const double r = std::clamp(values[i] * scale, 0.0, 1.0);
        x += r * xb, y += r * yb, z += r * zb, white += yb;
    }
    // Dividing by the sum of yb gives a full reflector y = 1. The factors move x and z from the
    // equal-energy white to D65, so a flat spectrum of 1 encodes to nearly 255 in each channel.
    x = x / white * 0.9505, y /= white, z = z / white * 1.089;
    auto encode = [](double linear) {
        // Strong colours can leave the sRGB range, so the value is clamped before the curve; a
        // linear 0.5 becomes 188.
        linear = std::clamp(linear, 0.0, 1.0);
        const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        return static_cast<int>(std::lround(v * 255));
    };
    return qRgb(encode(3.2406 * x - 1.5372 * y - 0.4986 * z), encode(-0.9689 * x + 1.8758 * y + 0.0415 * z),
                encode(0.0557 * x - 0.2040 * y + 1.0570 * z));
}

}  // namespace

TPtMesswert::TPtMesswert() = default;

TPtMesswert::TPtMesswert(const Spectrum& spectrum) { SetFromSpectrum(spectrum); }

void TPtMesswert::SetFromSpectrum(const Spectrum& spectrum) {
    mValues = spectrum.GetValues();
    mFilter = spectrum.GetPhysicalConditions().GetFilter();
    mWhiteBase = spectrum.GetPhysicalConditions().GetWhiteBase();
    mState = RemissionData;
}

Spectrum TPtMesswert::GetSpectrum() const {
    return Spectrum(mValues, PhysicalConditions(mFilter, mWhiteBase, SurfaceKind));
}

void TPtMesswert::Write(ASCIIFile& file) const {
    file.PutTitel(Title);
    objectId::Write(file);
    String condition = mFilter.GetName() + ASCIIFile::Trennzeichen + mWhiteBase.GetName();
    if (mState == LabData)
        condition += ASCIIFile::Trennzeichen + mIlluminant.GetName() + ASCIIFile::Trennzeichen + mObserver.GetName();
    file.PutString("M_Cond", condition);
    double values[ValueCount];
    std::copy(mValues.begin(), mValues.end(), values);
    // Lab values are written as such: as a remission spectrum they would read
    // back as a wrong one.
    if (mState == RemissionData) file.PutRealArray("Remission", values, ValueCount, -1);
    if (mState == LabData) file.PutRealArray("Lab", values, 3, -1);
}

bool TPtMesswert::Read(ASCIIFile& file) {
    if (file.GetVersion() != 1 && file.GetTitel() != Title) return false;
    objectId::Read(file);

    String condition;
    // Without a condition the values are not even looked for, but the base keys are already read,
    // so the call still succeeds.
    if (!file.GetString("M_Cond", condition)) {
        mState = NoData;
        return true;
    }
    const std::vector<String> tokens = Tokens(condition);
    ActualFilterClass filter;
    WBaseClass whiteBase;
    const bool filterFound = ParseFilter(Token(tokens, 1), filter);
    if (filterFound && ParseWhiteBase(Token(tokens, 2), whiteBase)) {
        mFilter = filter;
        mWhiteBase = whiteBase;
    } else {
        mFilter = ActualFilterClass();
    }

    double values[ValueCount];
    // Lab is asked for first, so a text with both keys reads as Lab values. LabData holds only if
    // illuminant and observer are both recognised; otherwise the state drops to NoData, though the
    // three numbers stay in mValues.
    if (file.GetRealArray("Lab", values, 3)) {
        for (int i = 0; i < 3; ++i) mValues[i] = static_cast<float>(values[i]);
        mState = LabData;
        IllumClass illuminant;
        ObserverClass observer;
        if (ParseIlluminant(Token(tokens, 3), illuminant) && ParseObserver(Token(tokens, 4), observer)) {
            mIlluminant = illuminant;
            mObserver = observer;
        } else {
            mState = NoData;
        }
    } else if (file.GetRealArray("Remission", values, ValueCount)) {
        for (int i = 0; i < ValueCount; ++i) mValues[i] = static_cast<float>(values[i]);
        mState = RemissionData;
    } else {
        mState = NoData;
    }
    return true;
}

bool TPtMesswert::GetBitmap(QImage& bitmap) const {
    constexpr int Width = 24, Height = 12;
    if (mState == NoData) {
        // A framed empty field with a dash: "no colour".
        QImage image(Width, Height, QImage::Format_RGB32);
        const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
        image.fill(white);
        // The frame leaves one white pixel all round: columns 1 to 22 of 24 and rows 1 to 10 of
        // 12.
        for (int x = 1; x <= 22; ++x) image.setPixel(x, 1, black), image.setPixel(x, 10, black);
        for (int y = 1; y <= 10; ++y) image.setPixel(1, y, black), image.setPixel(22, y, black);
        for (int x = 10; x <= 14; ++x) image.setPixel(x, 6, black);
        bitmap = image;
        return true;
    }
    if (mState == RemissionData) {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(SpectrumColour(mValues));
        bitmap = image;
        return true;
    }
    return false;
}
