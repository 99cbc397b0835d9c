/*
 * Checks the converter between enum values and their texts or codes, which searches a table of
 * pairs in either direction. The type given to the constructor decides the direction: ToText looks
 * up an enum value and ToEnum looks up a text. The filter codes exercise a table of the program,
 * while a small colour table adds duplicates and a value without a pair. The colour table is
 * shared by all tests of the process and filled once.
 */
#include <gtest/gtest.h>
#include <string>

#include "EnumConverter.h"

enum class TestColour { Red, Green, Blue, Black };

namespace {
// Counts the calls of Fill; declared ahead of the specialisation because Fill uses it.
int gFillCount = 0;
}

// A second instance with texts, in the way the vendor table is declared.
template <> struct EnumConverterFill<TestColour, std::string> {
    // Black is left out on purpose of the lookups that must fail. The repeated "red" and Green
    // make the order of the pairs matter.
    static void Fill(std::vector<std::pair<TestColour, std::string>>& table) {
        ++gFillCount;
        table.emplace_back(TestColour::Red, "red");
        table.emplace_back(TestColour::Green, "green");
        table.emplace_back(TestColour::Blue, "red");     // a second pair with the same text
        table.emplace_back(TestColour::Green, "lime");   // and one with the same value
    }
};

namespace {

using ColourConverter = EnumConverter<TestColour, std::string>;

// Catches this exception type only; another one would escape and fail the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EnumConverterException& e) {
        return e.what();
    }
    return "no exception";
}

TEST(EnumConverter, FilterCodes) {
    // The codes are not simply index + 1: index 3 stands for code 5, and code 4 has no entry.
    const std::pair<int, int> pairs[] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}};   // index, code
    for (const auto& [index, code] : pairs) {
        EXPECT_EQ(FilterCodeConverter(index).ToEnum(), code) << index;
        EXPECT_EQ(FilterCodeConverter(static_cast<ValueFilterType>(code)).ToText(), index) << code;
    }
    // The order counts, since a search returns the first match; code 5 comes before 3.
    const std::vector<std::pair<ValueFilterType, int>> order = {
        {ValueFilterType(1), 0}, {ValueFilterType(2), 1}, {ValueFilterType(5), 3}, {ValueFilterType(3), 2}};
    EXPECT_EQ(FilterCodeConverter(0).GetTable(), order);
}

TEST(EnumConverter, MissingEntriesThrow) {
    EXPECT_EQ(Message([] { FilterCodeConverter(4).ToEnum(); }), "Unknown String");
    EXPECT_EQ(Message([] { FilterCodeConverter(-1).ToEnum(); }), "Unknown String");
    EXPECT_EQ(Message([] { FilterCodeConverter(ValueFilterType(4)).ToText(); }), "Unknown Enum");
    EXPECT_EQ(Message([] { FilterCodeConverter(ValueFilterType(0)).ToText(); }), "Unknown Enum");
    EXPECT_EQ(Message([] { ColourConverter(std::string()).ToEnum(); }), "Unknown String");
    EXPECT_EQ(Message([] { ColourConverter(TestColour::Black).ToText(); }), "Unknown Enum");
    // Used in the direction it was not built for: no value to look up.
    EXPECT_EQ(Message([] { ColourConverter(TestColour::Red).ToEnum(); }), "Unknown String");
    EXPECT_EQ(Message([] { ColourConverter(std::string("red")).ToText(); }), "Unknown Enum");
}

TEST(EnumConverter, FirstMatchWins) {
    EXPECT_EQ(ColourConverter(std::string("red")).ToEnum(), TestColour::Red);
    EXPECT_EQ(ColourConverter(TestColour::Green).ToText(), "green");
    EXPECT_EQ(ColourConverter(TestColour::Blue).ToText(), "red");
    EXPECT_EQ(ColourConverter(std::string("lime")).ToEnum(), TestColour::Green);
}

TEST(EnumConverter, TableIsFilledOncePerProcess) {
    ColourConverter first(TestColour::Red);
    const auto* table = &first.GetTable();
    const auto pairs = first.GetTable();
    for (int i = 0; i < 10; ++i) {
        ColourConverter again(std::string("green"));
        EXPECT_EQ(&again.GetTable(), table);
        EXPECT_EQ(again.GetTable(), pairs);
    }
    // Holds whether or not earlier tests have used the table: if not, the first converter above
    // filled it.
    EXPECT_EQ(gFillCount, 1);
}

TEST(EnumConverter, ConverterOutlivesTheCallersText) {
    // The text is a temporary that is gone when the lambda returns, so the converter must hold its
    // own copy.
    auto make = [] { return ColourConverter(std::string("green")); };
    ColourConverter c = make();
    EXPECT_EQ(c.ToEnum(), TestColour::Green);
}

TEST(EnumConverter, ExceptionCopiesItsMessage) {
    std::string text = "Unknown String";
    EnumConverterException original(text);
    text.assign("changed");
    EnumConverterException copy(original);
    EXPECT_STREQ(original.what(), "Unknown String");
    EXPECT_STREQ(copy.what(), "Unknown String");
    // what() must give the message through the base class too, as handlers for std::exception see
    // it.
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "Unknown String");
}

}  // namespace
