// Number texts of wires, files and ini keys, read and written the same under
// any locale. The test runs twice, once under a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "Numbers.h"
#include "TestSupport.h"

namespace {

class NumbersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(testsupport::UseEnvironmentLocale(), ""); }
};

// The run under the comma locale must really have it, or it proves nothing.
// CTest registers this case only in that run.
TEST_F(NumbersTest, TheCommaRunHasItsDecimalComma) {
    const char* wanted = std::getenv("LC_ALL");
    if (!wanted || std::string(wanted).rfind("de_DE", 0) != 0) GTEST_SKIP() << "not the comma run";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    // The C library itself now stops at the point.
    EXPECT_EQ(std::strtod("123.45", nullptr), 123.0);
}

TEST_F(NumbersTest, LeadingDoubleReadsAsStrtodDoesInTheCLocale) {
    struct Case {
        const char* text;
        double value;
    };
    for (const Case& c : {Case{"123.45", 123.45}, Case{"  2.25\r\n", 2.25}, Case{"\t-0.5x", -0.5}, Case{"+7", 7.0},
                          Case{"1e2", 100.0}, Case{"2,25", 2.0}, Case{"", 0.0}, Case{"abc", 0.0}, Case{"-", 0.0},
                          Case{"+-1", 0.0}, Case{"--1", 0.0}, Case{".5", 0.5}, Case{"1e999", 0.0}})
        EXPECT_DOUBLE_EQ(Numbers::LeadingDouble(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(NumbersTest, LeadingIntegerReadsAsStrtolDoes) {
    struct Case {
        const char* text;
        int base;
        long value;
    };
    for (const Case& c : {Case{"200", 10, 200}, Case{" -12ms", 10, -12}, Case{"+3", 10, 3}, Case{"x", 10, 0},
                          Case{"", 10, 0}, Case{"2.5", 10, 2}, Case{"0x1F", 0, 31}, Case{"1F", 16, 31},
                          Case{"0x1F", 16, 31}, Case{"017", 0, 17}, Case{"99999999999999999999", 10, LONG_MAX},
                          Case{"-99999999999999999999", 10, LONG_MIN}})
        EXPECT_EQ(Numbers::LeadingInteger(c.text, c.base), c.value) << '"' << c.text << '"';
}

TEST_F(NumbersTest, ParseTakesOnlyAWholeNumber) {
    EXPECT_EQ(Numbers::Parse<double>("0.75"), 0.75);
    EXPECT_EQ(Numbers::Parse<double>("0,75"), std::nullopt);
    EXPECT_EQ(Numbers::Parse<int>("42"), 42);
    EXPECT_EQ(Numbers::Parse<int>(" 42"), std::nullopt);
    EXPECT_EQ(Numbers::Parse<int>(""), std::nullopt);
    EXPECT_EQ(Numbers::Parse<unsigned short>("70000"), std::nullopt);
    EXPECT_EQ(Numbers::Parse<unsigned>("-1"), std::nullopt);
    EXPECT_EQ(Numbers::Parse<int>("ff", 16), 255);
}

TEST_F(NumbersTest, FixedWritesAPoint) {
    EXPECT_EQ(Numbers::Fixed(2.5, 2), "2.50");
    EXPECT_EQ(Numbers::Fixed(-0.1234, 3), "-0.123");
    EXPECT_EQ(Numbers::Fixed(12.345, 0), "12");
    EXPECT_EQ(Numbers::Fixed(1e300, 1).size(), 303u);
}

}  // namespace
