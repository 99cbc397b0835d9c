// The scanning table's key notice, read by the measurement adapter between
// commands: it ends with the byte 0x10 or with a line end. One that another
// exchange meets on the line is kept for the adapter's next poll.
#include <functional>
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

// A key notice that comes while another exchange reads the line is kept for
// the next poll, which takes it once and answers it at the table; the
// exchange still gets its own reply. Commands with different ways of reading
// the line: a table command, the instrument's own status command (whose
// reply id the reader treats apart) and the identification of the
// device-state check.
TEST(QMTKeyNotice, PressDuringAnotherExchangeIsKeptForTheNextPoll) {
    struct Arrival {
        const char* name;
        std::string waiting;      // on the line when the command goes out
        std::string beforeReply;  // sent after the command, before its reply
        int presses;
    };
    const Arrival arrivals[] = {
        {"waiting when the command goes out", ":D1820100\r\n", "", 1},
        {"between the command and its reply", "", ":D1820100\r\n", 1},
        {"ended by 0x10, the reply right behind", "", ":D18201\x10", 1},
        {"in pieces across the write", ":D18", "20100\r\n", 1},
        {"in pieces, 0x10 behind the write", ":D18201", "\x10", 1},
        {"waiting and between", ":D1820100\r\n", ":D18201\x10", 2},
        {"key bit clear", "", ":D1820000\r\n", 0},
    };
    struct Command {
        const char* name;
        std::function<bool(QMTxx&)> run;  // true when the reply was read right
    };
    const Command commands[] = {
        {"model name",
         [](QMTxx& d) {
             char name[19] = {};
             return d.ScanReadModelName(name) && std::string(name) == "RavoscanT";
         }},
        {"status",
         [](QMTxx& d) {
             int first = -1, second = -1;
             return d.ReadMeasurementStatus(&first, &second) && first == 0;
         }},
        {"identification", [](QMTxx& d) { return d.Identify() && d.HasScanTable(); }},
    };
    for (const Command& command : commands) {
        for (const Arrival& a : arrivals) {
            const std::string name = std::string(command.name) + ", " + a.name;
            Connected<> con(qmtsim::ScanningTable());
            TalvexMeasurement measurement(&con.dev);
            con.dev.Port()->Inject(a.waiting);
            con.instrument.SendBeforeNextReply(a.beforeReply);
            EXPECT_TRUE(command.run(con.dev)) << name;
            EXPECT_EQ(con.Writes().size(), 1u) << name << ": one attempt";
            con.bench.Clear();
            int found = 0;
            for (int poll = 0; poll < 3; ++poll) found += measurement.PollScanTableKey() ? 1 : 0;
            EXPECT_EQ(found, a.presses) << name;
            EXPECT_EQ(con.Writes(), std::vector<std::string>(a.presses, Frame(0, ";D02501"))) << name;
        }
    }
}

}  // namespace
