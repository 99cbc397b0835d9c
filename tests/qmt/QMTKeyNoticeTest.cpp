// The scanning table's key notice, read by the measurement adapter between
// commands: it ends with the byte 0x10 or with a line end.
#include <gtest/gtest.h>

#include "QMTTestBench.h"
#include "TalvexMeasurement.h"

using namespace qmttest;

namespace {

TEST(QMTKeyNotice, EndsWithDleOrALineEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        bool pressed;
    };
    const Case cases[] = {
        {"0x10", ":D18201\x10", true},
        {"CR LF", ":D1820100\r\n", true},
        {"noise first", "\r\nxy:D1820100\r\n", true},
        {"key bit clear", ":D1820000\r\n", false},
        {"another notice", ":D1830100\r\n", false},
        {"no end", ":D1820100", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        Connected<> con(qmtsim::ScanningTable());
        TalvexMeasurement measurement(&con.dev);
        con.dev.Port()->Inject(c.bytes);
        EXPECT_EQ(measurement.PollScanTableKey(), c.pressed) << c.name;
        // A key press is taken at the table.
        EXPECT_EQ(con.Writes(), c.pressed ? std::vector<std::string> {Frame(0, ";D02501")} : std::vector<std::string> {})
            << c.name;
    }
}

}  // namespace
