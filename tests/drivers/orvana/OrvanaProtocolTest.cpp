// The line protocol's pure parts: reply lines, words, commands and spectra.
#include <gtest/gtest.h>

#include "OrvanaProtocol.h"

using namespace OrvanaProtocol;

TEST(OrvanaProtocol, StripLineRemovesLeadingLfAndTrailingCrOnly) {
    // Every LF at the front and every CR at the end goes, however many there are. An LF between
    // characters stays, as in "A\nB", and so does a CR at the front.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\nABC\r", "ABC"}, {"\n\nA\nB\r\r", "A\nB"}, {"ABC", "ABC"}, {"\r", ""}, {"\n", ""}, {"\n<00>\r", "<00>"},
        {"\rA\r", "\rA"},
    };
    for (const auto& [raw, line] : cases) EXPECT_EQ(StripLine(raw), line) << raw;
}

// A status line's first characters, met before its CR, and the line whole;
// the end of a data line that happens to begin with '<' is neither.
TEST(OrvanaProtocol, StatusTokenAndItsBeginning) {
    // A token is exactly '<', two digits and '>', with no LF before it. The beginning test also
    // accepts a shorter, non-empty piece of one and skips a leading LF, but an LF alone begins
    // nothing. "<04200123" fails both at its fourth character, which is a digit instead of '>'.
    const struct {
        std::string text;
        bool token, begins;
    } cases[] = {
        {"<00>", true, true}, {"<05>", true, true}, {"<", false, true}, {"<0", false, true}, {"\n<00", false, true},
        {"\n<00>", false, true}, {"", false, false}, {"\n", false, false}, {"0>", false, false},
        {"<04200123", false, false}, {"<0A", false, false}, {"<00>>", false, false}, {"<00)", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsStatusToken(c.text), c.token) << c.text;
        EXPECT_EQ(BeginsStatusToken(c.text), c.begins) << c.text;
    }
}

TEST(OrvanaProtocol, SplitWords) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(SplitWords("ORVANA T42 V2.10", ' '), (Words {"ORVANA", "T42", "V2.10"}));
    // Two separators in a row keep an empty word between them, so later words hold their
    // positions.
    EXPECT_EQ(SplitWords("A  B", ' '), (Words {"A", "", "B"}));
    EXPECT_EQ(SplitWords("A B ", ' '), (Words {"A", "B"}));
    // Empty text gives no words at all, not one empty word.
    EXPECT_EQ(SplitWords("", ' '), Words {});
    EXPECT_EQ(SplitWords(" A", ' '), (Words {"", "A"}));
}

TEST(OrvanaProtocol, ConditionCommandEncodesIlluminantAndObserver) {
    struct Case {
        int illuminant, observer;
        const char* command;
    };
    // The first two characters carry the pair: even hex values for observer 0, odd ones for
    // observer 1. The last two rows are fallbacks: illuminant 8 gets the code of illuminant 3, and
    // observer 7 counts as observer 0.
    const Case cases[] = {
        {0, 0, "0016CF"}, {1, 1, "0316CF"}, {2, 0, "0616CF"}, {3, 0, "0416CF"}, {25, 1, "0916CF"},
        {30, 0, "0A16CF"}, {34, 1, "0D16CF"}, {35, 1, "0F16CF"}, {8, 0, "0416CF"}, {3, 7, "0416CF"},
    };
    for (const Case& c : cases) {
        MeasuringCondition condition(IllumClass(c.illuminant, 65), ObserverClass(c.observer), DStdClass(0),
                                     PhysicalConditions());
        EXPECT_EQ(ConditionCommand(condition), c.command) << c.illuminant << "/" << c.observer;
    }
}

TEST(OrvanaProtocol, Numbers) {
    EXPECT_EQ(ToNumber("12.5"), 12.5);
    // A leading blank and a decimal comma are both accepted.
    EXPECT_EQ(ToNumber(" 12,50"), 12.5);
    EXPECT_EQ(ToNumber("7"), 7.0);
    // The whole text must form one number; a valid start such as "12" in "12a" is not enough.
    for (const char* bad : {"", " ", "1.2.3", "abc", "12a", ".", "-"}) EXPECT_FALSE(ToNumber(bad)) << bad;
    // A wavelength beside a value runs into it: the line's layout is the
    // instrument's, only the number characters count.
    EXPECT_EQ(MultiLineValue("400 nm: 12.5"), 40012.5);
    EXPECT_EQ(MultiLineValue("<12.5>"), 12.5);
    EXPECT_FALSE(MultiLineValue(""));
    // Only numbers with a decimal separator match, so "7" is left out, while "33." needs no digit
    // after its point.
    EXPECT_EQ(NumberMatches("a 1.5 2,25 7 33. x"), (std::vector<std::string> {"1.5", "2,25", "33."}));
}

TEST(OrvanaProtocol, T72DataLine) {
    std::string line;
    // Each field is six characters wide, so the line has 186; 12,50 is divided by 100 to give
    // 0.125.
    for (int i = 0; i < 31; ++i) line += " 12,50";
    auto values = ParseT72DataLine(line);
    ASSERT_TRUE(values);
    for (double v : *values) EXPECT_DOUBLE_EQ(v, 0.125);

    EXPECT_FALSE(ParseT72DataLine(line.substr(6))) << "30 points";
    EXPECT_FALSE(ParseT72DataLine(line + "1.0")) << "32 points";
    // 31 points, but too short for 31 fields: never read past the line.
    std::string crowded(31, '.');
    EXPECT_FALSE(ParseT72DataLine(crowded));
    std::string broken = line;
    // Index 3 is the comma of the first field, so the length stays right while that field stops
    // being a number.
    broken[3] = 'x';
    EXPECT_FALSE(ParseT72DataLine(broken));
}

TEST(OrvanaProtocol, FillSpectrumCopiesEdgeBands) {
    std::array<double, kBandCount> values {};
    // Each band gets its own value, so a shift by one band would show: 550 nm is index 15 and
    // reads 0.16.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.01 * static_cast<double>(i + 1);
    Spectrum spectrum;
    FillSpectrum(spectrum, values);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(380), 0.01f);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(390), 0.01f);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(400), 0.01f);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(550), 0.16f);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(700), 0.31f);
    EXPECT_FLOAT_EQ(spectrum.AtWavelength(730), 0.31f);
}
