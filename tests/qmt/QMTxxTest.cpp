// The instrument object: connection polling, the wake-up switch, the
// white-base check, and a line that goes away in the middle of a command.
#include <gtest/gtest.h>

#include "Language.h"
#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Spectro = Connected<>;

// State 0 means present and 2 means lost. A good poll makes the instrument present at once, but it
// takes three misses in a row to lose it, so a short disturbance changes neither state nor type.
TEST(QMTxx, PollCountsThreeFailuresBeforeTheInstrumentIsLost) {
    Spectro con(qmtsim::Spectrophotometer());
    QMTxx& d = con.dev;
    EXPECT_EQ(d.GetConnectionState(), 2);
    d.Poll();
    EXPECT_EQ(d.GetConnectionState(), 0);  // present at the first good poll

    con.instrument.SetSilent(true);
    d.Poll();
    d.Poll();
    EXPECT_EQ(d.GetConnectionState(), 0);
    // Two misses leave the type as it was; the third sets it to 255.
    EXPECT_EQ(d.GetDeviceType(), 6);
    con.instrument.SetSilent(false);
    d.Poll();  // two misses, then an answer: still present, the count starts again
    EXPECT_EQ(d.GetConnectionState(), 0);
    EXPECT_EQ(d.GetFailureCount(), 0);

    con.instrument.SetSilent(true);
    for (int i = 1; i <= 3; ++i) {
        d.Poll();
        EXPECT_EQ(d.GetConnectionState(), i < 3 ? 0 : 2) << i;
    }
    EXPECT_EQ(d.GetDeviceType(), 255);
    // A miss while the instrument is already lost is not counted, so the count stays at 0.
    d.Poll();
    EXPECT_EQ(d.GetConnectionState(), 2);
    EXPECT_EQ(d.GetFailureCount(), 0);

    con.instrument.SetSilent(false);
    d.Poll();
    EXPECT_EQ(d.GetConnectionState(), 0);
    // One frame for the first poll, 2 * 2 for two silent ones, one for the answer, 4 * 2 for three
    // misses and the poll after the loss, and one for the return: 15.
    EXPECT_EQ(Events(con.bench, "write ").size(), 1u + 4u + 1u + 8u + 1u);  // a silent poll asks twice

    // Loses the instrument at once, without waiting for three misses.
    d.SetDisconnected();
    EXPECT_EQ(d.GetConnectionState(), 2);
    EXPECT_EQ(d.GetDeviceType(), 255);
}

// The wake mode follows the answer: 0 after switching off, 1 after switching on. A failed exchange
// leaves 1 as well, and a warning appears if it was the switching on that failed.
TEST(QMTxx, WakeUpSwitch) {
    TextSegment texts("QMTxx");
    struct Case {
        const char* name;
        int firmware;
        bool on;
        bool answers;
        std::vector<std::string> frames;
        bool ok;
        int wakeMode;
        bool box;
    };
    // Firmware 1.98 counts as success although nothing is sent, and the mode stays at 3. In the
    // failing rows the mode has changed from 3 to 1.
    const Case cases[] = {
        {"firmware 1.98", 198, false, true, {}, true, 3, false},
        {"off", 200, false, true, {Frame(150, ";33010101")}, true, 0, false},
        {"on", 200, true, true, {Frame(150, ";33000000")}, true, 1, false},
        {"off fails quietly", 200, false, false, {Frame(150, ";33010101")}, false, 1, false},
        {"on fails with a warning", 200, true, false, {Frame(150, ";33000000")}, false, 1, true},
    };
    for (const Case& c : cases) {
        qmtsim::Profile profile = qmtsim::ScanningTable();  // wake mode 3 after the initialisation
        profile.firmware = static_cast<uint16_t>(c.firmware);
        Connected<> con(profile);
        // Silenced after the connection, which needs answers to succeed.
        con.instrument.SetSilent(!c.answers);
        EXPECT_EQ(con.dev.SwitchWakeMode(c.on), c.ok) << c.name;
        EXPECT_EQ(con.Writes(), c.frames) << c.name;
        EXPECT_EQ(con.dev.GetWakeMode(), c.wakeMode) << c.name;
        ASSERT_EQ(Boxes::shown.size(), c.box ? 1u : 0u) << c.name;
        if (c.box) {
            EXPECT_EQ(Boxes::shown[0].text, texts[1] + "\n\n" + texts[2] + "\n" + texts[3]);
            EXPECT_EQ(Boxes::shown[0].style, 16);
            EXPECT_TRUE(Boxes::shown[0].warning);
        }
    }
}

// A good check takes two requests and no box. A wrong white base brings up a box, and the loop
// ends when the user cancels.
TEST(QMTxx, WhiteBaseCheck) {
    Spectro con(qmtsim::Spectrophotometer());
    EXPECT_TRUE(con.dev.CheckWhiteBase());
    EXPECT_EQ(con.Writes(), std::vector<std::string>(2, Frame(150, ";00")));
    EXPECT_TRUE(Boxes::shown.empty());

    // White base 2: the user is asked; OK asks the instrument again, Cancel gives up.
    con.bench.Clear();
    con.instrument.SetWhiteBase(2);
    Boxes::answers = {MessageBox::Ok, MessageBox::Cancel};
    EXPECT_FALSE(con.dev.CheckWhiteBase());
    // Three requests for two boxes: the OK to the first box caused one more.
    EXPECT_EQ(con.Writes().size(), 3u);
    ASSERT_EQ(Boxes::shown.size(), 2u);
    EXPECT_EQ(Boxes::shown[0].text, TextSegment("QMTxx")[4]);
    EXPECT_EQ(Boxes::shown[0].style, 32);

    // A request that fails counts as another white base.
    con.bench.Clear();
    // Comes before the answers are set, because Reset clears those too. It also drops the two
    // boxes recorded above, so the count below starts from 0.
    Boxes::Reset();
    con.instrument.SetSilent(true);
    // Without a scripted answer the responder says OK, which asks the silent instrument again, so
    // the check would never end.
    Boxes::answers = {MessageBox::Cancel};
    EXPECT_FALSE(con.dev.CheckWhiteBase());
    EXPECT_EQ(Boxes::shown.size(), 1u);
}

// The line goes away when the chosen opcode arrives; from then on writes fail and reads time out.
// Each command must report this as a plain failure, without an exception.
TEST(QMTxx, AHangUpInTheMiddleOfAnyCommandFailsIt) {
    const char name[12] = "entry";
    struct Case {
        const char* name;
        qmtsim::Profile profile;
        // One byte for ordinary commands; for those of the table, D0 followed by the sub-code, as
        // in 0xD007.
        int opcode;
        std::function<bool(QMTxx&)> run;
    };
    // Shared targets for whatever the commands read. Their contents are not checked, so one
    // variable can serve for several outputs.
    uint8_t b[512] = {}, f = 0;
    float s[36];
    int16_t w = 0;
    const Case cases[] = {
        {"calibration", qmtsim::Spectrophotometer(), 0x21, [](QMTxx& d) { return d.Calibrate(); }},
        {"trigger", qmtsim::Densitometer(), 0x20, [](QMTxx& d) { return d.TriggerMeasurement(); }},
        {"spectrum", qmtsim::Spectrophotometer(), 0x05, [&](QMTxx& d) { return d.ReadSpectrum(9, 0, s, &f); }},
        {"parameters", qmtsim::Spectrophotometer(), 0x00,
         [&](QMTxx& d) { return d.ParameterRequest(&f, &f, &f, &f, &f); }},
        {"word", qmtsim::Spectrophotometer(), 0x47, [&](QMTxx& d) { return d.ReadWord(0x44, &w); }},
        {"name", qmtsim::Spectrophotometer(), 0x46, [](QMTxx& d) { return d.WriteName(0x40, "x"); }},
        {"baud switch", qmtsim::Spectrophotometer(), 0x4D, [](QMTxx& d) { return d.SendControlCode(0x28, 0); }},
        {"block read", qmtsim::Spectrophotometer(), 0xC8, [&](QMTxx& d) { return d.CommandC8_21(name, 0, b, &f); }},
        {"move", qmtsim::ScanningTable(), 0xD000, [](QMTxx& d) { return d.ScanMoveTo(0, 1, 2); }},
        {"measure at a position", qmtsim::ScanningTable(), 0xD007, [&](QMTxx& d) { return d.ScanMeasure(1, 2, s); }},
        {"wake-up switch", qmtsim::Spectrophotometer(), 0x33, [](QMTxx& d) { return d.SwitchWakeMode(true); }},
        {"poll", qmtsim::Spectrophotometer(), 0xD024, [](QMTxx& d) {
             // Poll returns nothing, so success is read from the state. That is still 2 after the
             // initialisation, so a missed first poll gives false.
             d.Poll();
             return d.GetConnectionState() == 0 && d.GetFailureCount() == 0;
         }},
    };
    for (const Case& c : cases) {
        Connected<> con(c.profile);
        con.instrument.SetHangUpOn(c.opcode);
        // Starts as true so that a command that throws cannot pass the check for false below.
        bool result = true;
        EXPECT_NO_THROW(result = c.run(con.dev)) << c.name;
        EXPECT_FALSE(result) << c.name;
        // Proves that the opcode was really reached; otherwise the command could have failed for
        // some other reason.
        EXPECT_TRUE(con.bench.hungUp) << c.name;
        EXPECT_FALSE(con.dev.Identify()) << c.name;  // and the line stays gone
    }
}

}  // namespace
