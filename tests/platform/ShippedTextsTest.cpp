// Checks the language folder that ships with the program.
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sstream>

#include "Language.h"

namespace {

const char* const kTextFiles[] = {"QMTSer", "QMTLib", "Talvex", "Device"};

// One text that must exist: a segment name and an index within it.
struct Required {
    std::string segment;
    int index;
};

// Each line holds a segment name, then single indexes or inclusive ranges: "Abc 3 7-9" gives Abc
// 3, 7, 8 and 9. Blank lines and lines starting with # are skipped. An item that does not start
// with a number makes std::stoi throw, which fails the test.
std::vector<Required> ReadRequired() {
    std::vector<Required> list;
    std::ifstream in(VIREON_REQUIRED_TEXTS);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string segment, item;
        if (!(words >> segment) || segment[0] == '#') continue;
        while (words >> item) {
            size_t dash = item.find('-');
            int first = std::stoi(item.substr(0, dash));
            int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            for (int i = first; i <= last; ++i) list.push_back({segment, i});
        }
    }
    return list;
}

class ShippedTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // Texts left by an earlier test must go first, or they could hide a file that does not
        // load here.
        Text::FreeResources();
        const std::string dir = VIREON_LANGUAGE_DIR;
        Language::CreateLanguage(dir + "/QMTSER.LNG");
        codes = Language::GetCountryCodes();
        for (uint16_t code : codes)
            for (const char* name : kTextFiles)
                EXPECT_TRUE(Text::LoadText(dir + "/" + name, code))
                    << name << " for country code " << code;
    }
    void TearDown() override {
        // Later tests in the same process start without these texts and with country code 1 again.
        Text::FreeResources();
        Language::SetLanguageByCountryCode(1);
    }
    std::vector<uint16_t> codes;
};

TEST_F(ShippedTexts, EnglishAndGermanAreShipped) {
    EXPECT_EQ(codes, (std::vector<uint16_t>{1, 49}));
}

TEST_F(ShippedTexts, EveryRequiredTextExistsInEveryLanguage) {
    const std::vector<Required> required = ReadRequired();
    // A list that cannot be opened reads as empty, and the loops below would then pass without
    // checking anything.
    ASSERT_GT(required.size(), 100u);
    for (uint16_t code : codes) {
        ASSERT_TRUE(Language::SetLanguageByCountryCode(code));
        for (const Required& r : required) {
            EXPECT_TRUE(Text::Exists(r.segment, r.index, code))
                << "\"" << r.segment << "\" " << r.index << " missing for country code " << code;
            // This lookup takes no country code and follows the language set above, unlike Exists.
            EXPECT_FALSE(TextSegment(r.segment)[r.index].empty()) << "\"" << r.segment << "\" " << r.index;
        }
    }
}

// The user ini stores vendor and device names as texts, so they must not
// change with the language.
TEST_F(ShippedTexts, StoredNamesAreTheSameInEveryLanguage) {
    const Required names[] = {{"QMTEinstellung", 10}, {"QMTEinstellung", 11}, {"QMTEinstellung", 13},
                              {"QMTEinstellung", 14}, {"QMTEinstellung", 15}, {"QMTInstruments", 0}};
    std::map<std::string, int> vendorTexts;
    for (const Required& n : names) {
        // The inner loop leaves the last code selected, so English is set again before each
        // reference text is read.
        ASSERT_TRUE(Language::SetLanguageByCountryCode(1));
        const std::string english = TextSegment(n.segment)[n.index];
        for (uint16_t code : codes) {
            ASSERT_TRUE(Language::SetLanguageByCountryCode(code));
            EXPECT_EQ(TextSegment(n.segment)[n.index], english) << n.segment << " " << n.index << " in " << code;
        }
        // Two vendor entries with the same text would count 2 under one key and fail below.
        if (n.segment == "QMTEinstellung") ++vendorTexts[english];
    }
    // Vendor texts map back to one vendor each.
    for (const auto& [text, count] : vendorTexts) EXPECT_EQ(count, 1) << text;
}

}  // namespace
