// The error boxes of the instrument and of the scanning table.
#include <gtest/gtest.h>

#include "Language.h"
#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Device = OnBench<QMTProtokoll>;

// The boxes show their text with seven blanks on either side.
std::string Framed(const std::string& text) { return "       " + text + "       "; }

TEST(QMTErrorDisplay, ShowLastError) {
    TextSegment instrument("QMTProtokollMeldungen"), errors("ErrorTypeTexte");
    TextSegment table("SCANProtokollMeldungen"), tableErrors("SCANErrorTypeTexte");
    ASSERT_FALSE(errors[0x21].empty());  // the shipped texts are loaded
    struct Case {
        const char* name;
        int lastError;
        bool shown;
        std::string title, text;
        int after;
    };
    // A value with bit 0x80 belongs to the scanning table and its low bits pick the text: 0x83
    // shows tableErrors[3]. -1 and 0x7F stand for the general texts. An error that was shown is
    // reset to 0. 0x13 is not shown and stays, and 0x93 loses its table bit and becomes 0x13.
    const Case cases[] = {
        {"instrument error", 0x21, true, instrument[0], errors[0x21], 0},
        {"instrument general", -1, true, instrument[1], instrument[2], 0},
        {"table error", 0x83, true, table[0], tableErrors[3], 0},
        {"table general", 0x7F, true, table[0], table[1], 0},
        {"not needed", 0x13, false, "", "", 0x13},
        {"table: not needed", 0x93, false, "", "", 0x13},
        {"table: no error", 0x80, false, "", "", 0},
        {"none", 0, false, "", "", 0},
    };
    for (const Case& c : cases) {
        Bench bench;
        Device dev(bench);
        // The recorded boxes are shared by all tests, so those of the case before must go first.
        Boxes::Reset();
        dev.mLastError = c.lastError;
        EXPECT_FALSE(dev.ShowLastError()) << c.name;
        // An ASSERT, because the checks below read the first box.
        ASSERT_EQ(Boxes::shown.size(), c.shown ? 1u : 0u) << c.name;
        if (c.shown) {
            EXPECT_EQ(Boxes::shown[0].title, c.title) << c.name;
            EXPECT_EQ(Boxes::shown[0].text, Framed(c.text)) << c.name;
            EXPECT_EQ(Boxes::shown[0].style, 16) << c.name;
        }
        EXPECT_EQ(dev.GetLastError(), c.after) << c.name;
        // An error already shown is now 0, and 0x13 is still there but needs no box, so the count
        // stays the same.
        EXPECT_FALSE(dev.ShowLastError()) << c.name;  // a second call shows nothing new
        EXPECT_EQ(Boxes::shown.size(), c.shown ? 1u : 0u) << c.name;
    }
}

TEST(QMTErrorDisplay, DebugMessageOnlyWithTheDebugFlag) {
    Bench bench;
    qmtsim::QMTSimulator instrument;
    bench.instruments[0] = &instrument;
    Boxes::Reset();

    Device quiet(bench);
    quiet.Attach(0, 9600);
    // The empty reply makes the identification fail, which without the flag must pass without a
    // box.
    instrument.QueueReply("");
    EXPECT_FALSE(quiet.ReadIdentification());
    EXPECT_TRUE(Boxes::shown.empty());

    class Debugging : public OnBench<QMTProtokoll> {
    public:
        explicit Debugging(Bench& b) : OnBench(b) { mDebug = true; }
    } loud(bench);
    loud.Attach(0, 9600);
    // Mode 3 allows a single attempt, so the wrong reply fails once and exactly one box is
    // expected.
    loud.SetWakeMode(3);
    instrument.QueueReply(":3100\r\n");
    EXPECT_FALSE(loud.ReadIdentification());
    ASSERT_EQ(Boxes::shown.size(), 1u);
    // The '\r' is the end of the kept frame "3100\r", while the '\n' after it belongs to the
    // message. Position 5 is just past that frame.
    EXPECT_EQ(Boxes::shown[0].text,
              "Debug message from QMTProtokoll\n\nSendBuffer: ;2B\nReceiveBuffer: 3100\r\nPosBuffer: 5");
}

}  // namespace
