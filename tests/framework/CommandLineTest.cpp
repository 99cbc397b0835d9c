/*
 * Runs TALVEXApp::ParseCommandLine on small argument vectors and checks the silent flag and
 * country code it returns, then the change it makes to the vector itself.
 */
#include <gtest/gtest.h>

#include "TALVEXApp.h"

TEST(CommandLine, SwitchesAndCountryCode) {
    struct Case {
        std::vector<std::string> args;
        bool silent;
        uint16_t country;
    } cases[] = {
        {{"qmtser"}, false, 0},
        {{"qmtser", "-S"}, true, 0},
        {{"qmtser", "-s"}, false, 0},                       // case counts for -S
        {{"qmtser", "-lng", "49"}, false, 49},              // but not for -LNG
        {{"qmtser", "-LNG", "abc"}, false, 0},              // not numeric: unchanged
        {{"qmtser", "-LNG", "49", "-LNG", "1"}, false, 1},  // the later one wins
        {{"qmtser", "-LNG", "49", "-LNG"}, false, 49},      // last position is ignored
        {{"qmtser", "-S", "-Lng", "49"}, true, 49},
    };
    for (auto& c : cases) {
        // Parse a copy, because the call upper-cases its argument and the failure messages must
        // show the row as written.
        std::vector<std::string> args = c.args;
        CommandLineOptions o = TALVEXApp::ParseCommandLine(args);
        EXPECT_EQ(o.silentStart, c.silent) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.countryCode, c.country) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, ArgumentsAreUpperCasedInPlace) {
    std::vector<std::string> args = {"/opt/vireon/qmtser", "-s"};
    TALVEXApp::ParseCommandLine(args);
    EXPECT_EQ(args[0], "/OPT/VIREON/QMTSER");
    // The table above expects -s not to be silent, so the switch has to be judged in its original
    // spelling, before it becomes -S here.
    EXPECT_EQ(args[1], "-S");
}
