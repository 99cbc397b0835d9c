/*
 * Checks that texts are found by country code and fall back to English. The fixture writes a
 * language list and small English and German text files into a temporary folder, and each test
 * then switches the language and reads texts through TextSegment. The language list, the chosen
 * language and the loaded texts are static state that outlives a test, so SetUp and TearDown both
 * reset it. Further tests cover the text file format, a missing language list and the Japanese and
 * Chinese queries.
 */
#include <gtest/gtest.h>

#include "Language.h"
#include "LogFile.h"
#include "TempDir.h"

namespace {

class LanguageTest : public ::testing::Test {
protected:
    // The log path comes first, so whatever the later steps log lands in this test's folder. The
    // language is set last because reading a list keeps a chosen language that is still listed, so
    // an earlier test's choice would otherwise survive.
    void SetUp() override {
        LogFile::Instance().SetPath(dir.File("test.log"));
        dir.Write("QMTSER.LNG",
                  "# languages\n[Languages]\n1 = en, English\n49 = de, Deutsch\n33 = fr, Français\n"
                  "7 = ../x, bad tag\n");
        // German lacks index 2 of Seg and the whole segment Other, so both kinds of fallback can
        // be told apart. No text file exists for French.
        dir.Write("T.en.txt",
                  "[Seg]\n0 = Zero\n1 = One\n2 = Only English\n"
                  "[Other]\n0 = Other zero\n");
        dir.Write("T.de.txt", "[Seg]\n0 = Null\n1 = Eins\n");
        Text::FreeResources();
        Language::CreateLanguage(dir.File("QMTSER.LNG"));
        Language::SetLanguageByCountryCode(1);
    }
    void TearDown() override {
        Text::FreeResources();
        Language::SetLanguageByCountryCode(1);
    }
    TempDir dir;
};

TEST_F(LanguageTest, LookupByCountryCodeFallsBackToEnglish) {
    ASSERT_TRUE(Text::LoadText(dir.File("T"), 49));
    ASSERT_TRUE(Language::SetLanguageByCountryCode(49));
    EXPECT_EQ(Language::GetCountryCode(), 49);
    TextSegment seg("Seg");
    EXPECT_EQ(seg[0], "Null");
    EXPECT_EQ(seg[1], "Eins");
    EXPECT_EQ(seg[2], "Only English");   // the index is missing in German
    EXPECT_EQ(seg[3], "");               // missing everywhere
    EXPECT_FALSE(seg.Has(3));
    // The German file has two entries here; the third counted is the one only English has.
    EXPECT_EQ(seg.Count(), 3);
    EXPECT_EQ(TextSegment("Other")[0], "Other zero");   // the segment is missing in German
    EXPECT_EQ(TextSegment("Nothing")[0], "");

    ASSERT_TRUE(Language::SetLanguageByCountryCode(1));
    // seg was created while German was active, yet gives the English text now: a segment follows
    // the current language instead of fixing it at construction.
    EXPECT_EQ(seg[0], "Zero");
}

TEST_F(LanguageTest, UnknownCountryCodeKeepsTheLanguage) {
    ASSERT_TRUE(Language::SetLanguageByCountryCode(49));
    EXPECT_FALSE(Language::SetLanguageByCountryCode(44));
    EXPECT_FALSE(Language::SetLanguageByCountryCode(7));   // its line has an unusable file tag
    EXPECT_EQ(Language::GetCountryCode(), 49);
    // Reading the language file again keeps the chosen language.
    Language::CreateLanguage(dir.File("QMTSER.LNG"));
    EXPECT_EQ(Language::GetCountryCode(), 49);
}

TEST_F(LanguageTest, LanguageWithoutFileUsesEnglish) {
    // False speaks only of the language asked for; the English texts can still be read afterwards.
    EXPECT_FALSE(Text::LoadText(dir.File("T"), 33));   // no T.fr.txt
    ASSERT_TRUE(Language::SetLanguageByCountryCode(33));
    EXPECT_EQ(TextSegment("Seg")[1], "One");
}

TEST_F(LanguageTest, SwitchAfterLoadingLoadsTheNewLanguage) {
    ASSERT_TRUE(Text::LoadText(dir.File("T"), 1));
    EXPECT_EQ(TextSegment("Seg")[1], "One");
    ASSERT_TRUE(Language::SetLanguageByCountryCode(49));
    // Only English was asked for by LoadText, so the switch itself has to bring in the German file
    // for the same base path.
    EXPECT_EQ(TextSegment("Seg")[1], "Eins");
}

TEST_F(LanguageTest, MissingLanguageFileGivesEnglishAndGerman) {
    ASSERT_TRUE(Language::SetLanguageByCountryCode(33));
    Language::CreateLanguage(dir.File("none.LNG"));
    EXPECT_EQ(Language::GetCountryCode(), 1);   // French (33) is gone
    // Without a list file, these two languages remain. The codes are compared in order.
    EXPECT_EQ(Language::GetCountryCodes(), (std::vector<uint16_t>{1, 49}));
    EXPECT_EQ(Language::GetTag(49), "de");
    EXPECT_TRUE(Language::SetLanguageByCountryCode(49));
}

TEST_F(LanguageTest, TextFileFormat) {
    dir.Write("F.en.txt",
              "\xEF\xBB\xBF# comment\n"
              "; another comment\n"
              "9 = before any segment\n"
              "[ Fmt ]\r\n"
              "0 =   trimmed   \n"
              "1 = \"  kept blanks  \"\n"
              "2 = line\\nbreak, tab\\tand \\\\ and \\\" quote\n"
              "0x21 = hexadecimal index\n"
              "3 = a = sign\n"
              "4 = first\n"
              "4 = second\n"
              "x = no index\n"
              "5 no equals sign\n"
              "-1 = negative\n"
              "6 =\n"
              "7 = unknown \\q escape\n");
    ASSERT_TRUE(Text::LoadText(dir.File("F"), 1));
    TextSegment seg("Fmt");
    // An entry is split at its first equals sign, so "3 = a = sign" keeps the second one in its
    // text. For a repeated index the last line wins, and an unknown escape keeps its backslash.
    const std::pair<int, const char*> expected[] = {
        {0, "trimmed"},
        {1, "  kept blanks  "},
        {2, "line\nbreak, tab\tand \\ and \" quote"},
        {0x21, "hexadecimal index"},
        {3, "a = sign"},
        {4, "second"},
        {7, "unknown \\q escape"},
    };
    for (const auto& [index, text] : expected) EXPECT_EQ(seg[index], text) << index;
    // Has tells an entry with an empty text from a missing one; the text alone is "" in both
    // cases.
    EXPECT_TRUE(seg.Has(6));
    EXPECT_EQ(seg[6], "");
    EXPECT_FALSE(seg.Has(5));
    EXPECT_FALSE(seg.Has(9));
    // Lines that make no sense are reported for the translator.
    std::string log = dir.Read("test.log");
    EXPECT_NE(log.find("F.en.txt:3: text outside a segment ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("F.en.txt:13: line without a valid index ignored"), std::string::npos) << log;
}

TEST_F(LanguageTest, AsianLanguages) {
    dir.Write("A.LNG", "1 = en, English\n81 = ja, Japanese\n86 = zh, Chinese\n");
    Language::CreateLanguage(dir.File("A.LNG"));
    ASSERT_TRUE(Language::SetLanguageByCountryCode(81));
    EXPECT_TRUE(Language::IsJapanese());
    EXPECT_FALSE(Language::IsChinese());
    ASSERT_TRUE(Language::SetLanguageByCountryCode(86));
    EXPECT_TRUE(Language::IsChinese());
    Language::CreateLanguage(dir.File("QMTSER.LNG"));
}

}  // namespace
