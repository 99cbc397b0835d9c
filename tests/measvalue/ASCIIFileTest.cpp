/*
 * Checks the ASCIIFile text format in both directions. Writing tests collect the text in a string
 * stream and compare it, while reading tests hand a text to another ASCIIFile and query it by key.
 * The round trip joins both halves, so text and numbers must come back exactly as they were put.
 * The hand-written texts settle which lines count, which duplicate wins and what a failed read
 * does to the caller's variables.
 */
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <vector>

#include "ASCIIFile.h"

namespace {

// The version is set before the callback runs, because the version line, where there is one,
// stands ahead of everything the callback puts.
std::string Written(int version, const std::function<void(ASCIIFile&)>& put) {
    std::ostringstream out;
    ASCIIFile file(out);
    file.SetVersion(version);
    put(file);
    return out.str();
}

TEST(ASCIIFile, TextLayout) {
    const std::string text = Written(2, [](ASCIIFile& f) {
        f.PutTitel("Thing");
        f.PutString("Name", "a\tb");
        f.PutDate("When", 2024, 3, 5, 7, 8, 9);
        const double values[] = {0.5, -1.25, 3};
        // The last argument is the number of decimals. With -1 each number gets the digits it
        // needs, so 3 stays "3"; with 2 the value 0.5 becomes "0.50".
        f.PutRealArray("Values", values, 3, -1);
        f.PutRealArray("Fixed", values, 3, 2);
    });
    EXPECT_EQ(text,
              "ASCIIFile 2\n[Thing]\nName=a\tb\nWhen=2024-03-05 07:08:09\nValues=0.5 -1.25 3\n"
              "Fixed=0.50 -1.25 3.00\n");
    // Version 1 has no version line.
    EXPECT_EQ(Written(1, [](ASCIIFile& f) { f.PutString("K", "v"); }), "K=v\n");
}

TEST(ASCIIFile, AnyTextAndNumberReadsBackUnchanged) {
    // Holds real line breaks next to a written backslash followed by the letter n. The two must
    // stay distinct after reading, so the backslash itself has to be escaped too.
    const std::string odd = "line\nbreak\r\\n back\\slash = [x] \t\xc3\xa4";
    const double values[] = {0.1, 1e-300, -0.0, std::numeric_limits<double>::max(), 1.0 / 3};
    std::istringstream in(Written(3, [&](ASCIIFile& f) {
        f.PutTitel(odd);
        f.PutString("Text", odd);
        f.PutString("Empty", "");
        f.PutRealArray("Values", values, 5, -1);
    }));
    ASCIIFile file(in);
    EXPECT_EQ(file.GetVersion(), 3);
    EXPECT_EQ(file.GetTitel(), odd);
    std::string text = "x";
    EXPECT_TRUE(file.GetString("Text", text));
    EXPECT_EQ(text, odd);
    // The variable still holds the long text here, so the next check shows that an empty value is
    // stored and not skipped.
    EXPECT_TRUE(file.GetString("Empty", text));
    EXPECT_EQ(text, "");
    double read[5] = {};
    ASSERT_TRUE(file.GetRealArray("Values", read, 5));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read[i], values[i]) << i;
    // -0.0 and 0.0 compare equal, so the loop above would miss a lost sign.
    EXPECT_TRUE(std::signbit(read[2]));
}

TEST(ASCIIFile, KeysThatWouldBreakTheLayoutAreRefused) {
    std::ostringstream out;
    ASCIIFile file(out);
    // Put into a line, each of these keys would read back as something else: "a=b" would end at
    // the first equals sign, a line break would split the line, and "[a]" would look like a title.
    // A refusal writes nothing at all, not even a version line.
    for (const char* key : {"", "a=b", "a\nb", "a\rb", "[a]"}) EXPECT_FALSE(file.PutString(key, "v")) << key;
    EXPECT_EQ(out.str(), "");
}

TEST(ASCIIFile, Reading) {
    std::istringstream in(
        "ASCIIFile 2\r\n"
        "junk without equals\r\n"
        "=no key\r\n"
        "[First]\r\n"
        "Dup=one\r\n"
        "Dup=two\r\n"
        "Short=1 2\r\n"
        "Bad=1 x 3\r\n"
        "Spaced=  1   2  3 \r\n"
        "BadDate=2024-03-05\r\n"
        "Date=2024-03-05 07:08:09\r\n"
        "[Second]\r\n"
        "Later=x\r\n");
    ASCIIFile file(in);
    EXPECT_EQ(file.GetVersion(), 2);
    EXPECT_EQ(file.GetTitel(), "First");
    std::string text;
    EXPECT_TRUE(file.GetString("Dup", text));
    // The first of two equal keys wins.
    EXPECT_EQ(text, "one");
    EXPECT_FALSE(file.GetString("Later", text));   // another record
    EXPECT_FALSE(file.GetString("", text));

    // The array starts with sevens so that the refused reads can be seen to leave it alone.
    double v[3] = {7, 7, 7};
    EXPECT_FALSE(file.GetRealArray("Short", v, 3));
    EXPECT_FALSE(file.GetRealArray("Bad", v, 3));
    // The count must match exactly: three numbers in the text are refused when two are asked for,
    // just as two are when three are asked for.
    EXPECT_FALSE(file.GetRealArray("Spaced", v, 2));
    EXPECT_EQ(v[0], 7);
    EXPECT_TRUE(file.GetRealArray("Spaced", v, 3));
    EXPECT_EQ(v[2], 3);

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // A date without its time part is refused as a whole, so the year stays 0 although the text
    // holds a valid one.
    EXPECT_FALSE(file.GetDate("BadDate", y, mo, d, h, mi, s));
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(file.GetDate("Date", y, mo, d, h, mi, s));
    EXPECT_EQ((std::vector<int> {y, mo, d, h, mi, s}), (std::vector<int> {2024, 3, 5, 7, 8, 9}));
}

TEST(ASCIIFile, TextWithoutVersionLineIsVersion1) {
    std::istringstream in("ID=x\n");
    ASCIIFile file(in);
    EXPECT_EQ(file.GetVersion(), 1);
    EXPECT_EQ(file.GetTitel(), "");
}

}  // namespace
