// Identification, initialisation, capabilities and the control codes with
// the baud-rate switch.
#include <gtest/gtest.h>

#include <algorithm>

#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Device = OnBench<QMTProtokoll>;

// Found by the search, not yet initialised.
struct Found : Connected<Device> {
    // Init() is left to each test, so the bench's events begin with the first frame that Init
    // itself writes.
    explicit Found(const qmtsim::Profile& profile) : Connected(profile, false) {}
};

// A spectrophotometer of another model name.
qmtsim::Profile Named(const std::string& name) {
    // Only the name differs from the standard profile, so a change in the frames sent comes from
    // the name alone.
    qmtsim::Profile p = qmtsim::Spectrophotometer();
    p.name = name;
    return p;
}

// Each case compares the whole event list in order, so a frame, pause, port opening or beep that
// is added, dropped or moved fails the case. The lists show how the reply to the identification
// steers Init: the device type picks the branch, and within type 6 the name decides whether
// control codes are skipped or a restart comes first.
TEST(QMTInit, FramesForEachDeviceType) {
    struct Case {
        const char* name;
        qmtsim::Profile profile;
        std::vector<std::string> events;
        int deviceType;
        int wakeMode;
        String deviceName;
    };
    qmtsim::Profile type2 = qmtsim::ScanningTable();
    type2.scanTable = false;
    // Copied after scanTable was cleared, so this profile also lacks the table and differs from
    // type2 in its rate alone.
    qmtsim::Profile type2at19200 = type2;
    type2at19200.baud = 19200;
    // The first argument of w is the length of the wake preamble, which grows with the rate: 150
    // at 9600 and 300 at 19200, the same time on the line. Type 2 ends in wake mode 3, where
    // frames go out with none, hence the w(0, ";D030") that closes two of the lists.
    auto w = [](size_t preamble, const std::string& text) { return "write " + Frame(preamble, text); };
    const Case cases[] = {
        {"spectrophotometer (type 6)",
         qmtsim::Spectrophotometer(),
         {w(150, ";"), w(150, ";2B"), w(150, ";4D01"), w(150, ";4D03"), w(150, ";4D09"), w(150, ";4D17"),
          w(150, ";4D1E")},
         6, 1, "QMT 60 Spe"},
        {"densitometer (type 1)",
         qmtsim::Densitometer(),
         {w(150, ";"), w(150, ";2B"), w(150, ";4D01"), w(150, ";4D03"), w(150, ";4D09"), w(150, ";4D17"),
          w(150, ";4D1E"), w(150, ";4DE1")},
         1, 1, "N316 Densi"},
        {"on a scanning table (type 2)",
         qmtsim::ScanningTable(),
         {w(150, ";"), w(150, ";2B"), w(150, ";B10001")},
         2, 3, "QMT 20 Scan"},
        {"type 2 without a table at 9600",
         type2,
         {w(150, ";"), w(150, ";2B"), w(150, ";5A010405"), "pause 1000", w(150, ";4D1E"), w(0, ";D030")},
         2, 3, "QMT 20 Scan"},
        {"type 2 without a table at 19200",
         type2at19200,
         {w(300, ";"), w(300, ";2B"), w(300, ";5A010405"), "pause 1000", w(300, ";4D28"), "pause 1000",
          "open 0 19200", w(300, ";D024"), w(300, ";4D1E"), w(0, ";D030")},
         2, 3, "QMT 20 Scan"},
        {"early model (type 0)", qmtsim::EarlyModel(), {w(100, ";")}, 0, 1, "QMT 100 "},
        // These names skip the control codes 1, 3, 9 and 23.
        {"named QMT 100", Named("QMT 100"), {w(150, ";"), w(150, ";2B"), w(150, ";4D1E")}, 6, 1, "QMT 100"},
        {"named QMT100", Named("QMT100"), {w(150, ";"), w(150, ";2B"), w(150, ";4D1E")}, 6, 1, "QMT100"},
        {"named Tessaro", Named("Tessaro"), {w(150, ";"), w(150, ";2B"), w(150, ";4D1E")}, 6, 1, "Tessaro"},
        {"a longer name is not one of them", Named("QMT 100-II"),
         {w(150, ";"), w(150, ";2B"), w(150, ";4D01"), w(150, ";4D03"), w(150, ";4D09"), w(150, ";4D17"),
          w(150, ";4D1E")},
         6, 1, "QMT 100-II"},
        // "QMT 10" restarts and is found again; at 9600 it needs no baud code.
        {"named QMT 10 at 9600", Named("QMT 10"),
         {w(150, ";"), w(150, ";2B"), w(150, ";5A010400"), "pause 5000", "open 0 9600", "beep", w(150, ";D024"),
          w(150, ";4D1E")},
         6, 1, "QMT 10"},
    };
    for (const Case& c : cases) {
        // A new connection for each case, so neither events nor identity carry over from the case
        // before.
        Found con(c.profile);
        con.dev.Init();
        EXPECT_EQ(con.bench.events, c.events) << c.name;
        EXPECT_EQ(con.dev.GetDeviceType(), c.deviceType) << c.name;
        EXPECT_EQ(con.dev.GetWakeMode(), c.wakeMode) << c.name;
        // The device name holds at most ten characters: "QMT 60 Spectral" becomes "QMT 60 Spe". A
        // shorter name stays as it is, and "QMT 100 " keeps its blank.
        EXPECT_EQ(con.dev.GetDeviceName(), c.deviceName) << c.name;
        EXPECT_TRUE(Boxes::shown.empty()) << c.name;
    }
}

// "QMT 10" at another rate: after its restart the search finds it again,
// and the baud code tells it the rate the port runs at.
TEST(QMTInit, Qmt10IsToldItsRateAfterTheRestart) {
    qmtsim::Profile at4800 = Named("QMT 10");
    at4800.baud = 4800;
    Found con(at4800);
    con.dev.Init();
    const std::vector<std::string>& events = con.bench.events;
    // Gives the index of the first matching event, or the size of the list when there is none.
    // Check the result against std::ssize before using it as an index; std::ssize is signed, like
    // the iterator difference.
    auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    // The preamble of 75 shows that the reset still goes out at 4800, half of the 150 used at
    // 9600.
    const auto reset = at("write " + Frame(75, ";5A010400"));
    ASSERT_LT(reset, std::ssize(events));
    EXPECT_EQ(events[reset + 1], "pause 5000");
    // The search runs over the default rates until 4800 answers.
    const auto found = at("open 0 4800");
    // "open 0 4800" occurs twice in the events. The first is the search finding the instrument,
    // the second the reopening after the baud code, and std::find returns the first.
    ASSERT_LT(found, std::ssize(events));
    EXPECT_GT(found, reset);
    // From the successful opening on, everything is compared. The search ends with a beep and an
    // identification; then code 0x26 is sent, the port is opened again at the unchanged 4800 and
    // the instrument is identified once more before Init goes on to ";4D1E".
    EXPECT_EQ(std::vector<std::string>(events.begin() + found, events.end()),
              (std::vector<std::string>{"open 0 4800", "beep", "write " + Frame(75, ";D024"),
                                        "write " + Frame(75, ";4D26"), "pause 1000", "open 0 4800",
                                        "write " + Frame(75, ";D024"), "write " + Frame(75, ";4D1E")}));
    EXPECT_EQ(con.dev.GetDeviceName(), "QMT 10");
}

TEST(QMTInit, IdentityAndTimeout) {
    Found con(qmtsim::Spectrophotometer());
    con.dev.SetTimeout(1234);
    con.dev.Init();
    // Init reads with time-outs of its own, so it has to put the caller's 1234 back when it is
    // done.
    EXPECT_EQ(con.dev.GetTimeout(), 1234);
    EXPECT_EQ(con.dev.GetSerialNumber(), "4711");
    EXPECT_EQ(con.dev.GetFirmwareVersion(), "3.20");
    EXPECT_EQ(con.dev.GetRawDeviceName(), "QMT 60 Spectral");  // trailing blanks removed
    EXPECT_EQ(con.dev.GetVendorName(), "Malvenhof");
    // The bare ';' is read with 2000 ms, the rest with 5000 ms.
    EXPECT_EQ(con.bench.readTimeouts.front(), 2000);
    EXPECT_EQ(con.bench.readTimeouts.back(), 5000);

    // The early model gets no frame beyond the bare ';', so version 1.00 and serial number "0" are
    // what Init settles on without ";2B". Type 0 with firmware 100 then gives capability 0x10000.
    Found early(qmtsim::EarlyModel());
    early.dev.Init();
    EXPECT_EQ(early.dev.GetFirmwareVersion(), "1.00");
    EXPECT_EQ(early.dev.GetSerialNumber(), "0");
    EXPECT_EQ(early.dev.GetCapabilities(), 0x10000u);
}

TEST(QMTInit, NamesAreLatin1OnTheWireAndUtf8Here) {
    qmtsim::Profile profile = qmtsim::Spectrophotometer();
    profile.name = "Farbme\xDF" "ger\xE4t \xE9\xE9\xE9\xE9\xE9";  // 18 Latin-1 characters
    // Guards the test's own data: the check of mDeviceName[18] below relies on exactly 18
    // characters.
    ASSERT_EQ(profile.name.size(), 18u);
    Found con(profile);
    con.dev.Init();
    EXPECT_EQ(con.dev.GetRawDeviceName(), "Farbmeßgerät ééééé");
    // The cut to ten counts characters, not bytes. "Farbmeßger" takes eleven bytes in UTF-8, so a
    // cut by bytes would lose the "r".
    EXPECT_EQ(con.dev.GetDeviceName(), "Farbmeßger");
    // With one byte per character the name fills indexes 0 to 17 and the terminator sits at 18. In
    // UTF-8 the same name would need 25 bytes and run past this index.
    EXPECT_EQ(con.dev.mDeviceName[18], '\0');
}

// Queued replies are used in order, one per command, before the simulator answers by itself. The
// name must come out empty rather than partly filled, and the type falls to 4.
TEST(QMTInit, AFailedIdentificationLeavesNoHalfReadIdentity) {
    Found con(qmtsim::Spectrophotometer());
    con.instrument.QueueReply(":2600\r\n");                         // the bare ';'
    con.instrument.QueueReply(":31514D5420363020\r\n");             // cut after four characters
    con.dev.Init();
    EXPECT_EQ(con.dev.GetRawDeviceName(), "");
    EXPECT_EQ(con.dev.GetSerialNumber(), "0");
    EXPECT_EQ(con.dev.GetDeviceType(), 4);
}

TEST(QMTCapabilities, ByDeviceTypeNameAndFirmware) {
    struct Case {
        int type;
        const char* name;
        int firmware;
        uint32_t capability;
    };
    // The rows fix the order of the decisions. Types 2, 3 and 6 are settled by the type alone,
    // type 1 by its own names, and type 0 with firmware 100 gives 0x10000 whatever the name.
    // Otherwise the name counts, and longer forms have to be tried before shorter ones: "QMT 1000"
    // gives 0x1 by the prefix "QMT 100", although "QMT 10" would match it too, while "QMT 100"
    // alone gives 0x10000.
    const Case cases[] = {
        {2, "anything", 300, 0x400000},     {3, "anything", 300, 0x800000},
        {6, "anything", 300, 0x1},          {1, "N31C xyz", 300, 0x1000000},
        {1, "N316", 300, 0x10000000},       {1, "N218 abc", 300, 0x10000000},
        {1, "NM-4", 300, 0x2000000},        {1, "N317", 300, 0},
        {1, "QMT 100", 100, 0},             {0, "QMT 100 ", 100, 0x10000},
        {0, "QMT 60", 100, 0x10000},        {0, "QMT 100-II", 101, 0x1},
        {0, "QMT 55", 200, 0x100},          {0, "QMT 50  ", 200, 0x1000},
        {0, "QMT 60", 200, 0x10},           {0, "QMT 10", 200, 0x100000},
        {0, "QMT100", 200, 0x10000},        {0, "QMT 100", 200, 0x10000},
        {0, "QMT 10 Pol", 200, 0x200000},   {4, "QMT 100-III", 200, 0x1},  // longer names match a prefix
        {4, "QMT 60 XYZ", 200, 0x10},       {4, "QMT 10 Polar", 200, 0x200000},  // only ten characters count
        {4, "QMT 1000", 200, 0x1},          {4, "QMT 10X", 200, 0x100000},
        {4, "QMT 5", 200, 0},               {4, "Other", 200, 0},
    };
    Bench bench;
    for (const Case& c : cases) {
        Device dev(bench);
        // The identity is set directly, without any exchange, so one bench can serve all the
        // cases.
        dev.SetIdentity(c.type, c.name, c.firmware);
        EXPECT_EQ(dev.GetCapabilities(), c.capability) << c.type << " '" << c.name << "' " << c.firmware;
    }
}

TEST(QMTControlCodes, BaudSwitchReopensThePortAndIdentifies) {
    Found con(qmtsim::Spectrophotometer());
    // The wait is in seconds: 2 gives "pause 2000". The code goes out at the old rate, and the
    // identification after the reopening uses the preamble of the new one.
    EXPECT_TRUE(con.dev.SendControlCode(0x28, 2));
    EXPECT_EQ(con.bench.events, (std::vector<std::string> {"write " + Frame(150, ";4D28"), "pause 2000",
                                                           "open 0 19200", "write " + Frame(300, ";D024")}));
    EXPECT_EQ(con.dev.GetBaudRate(), 19200);
    EXPECT_EQ(con.instrument.GetBaudRate(), 19200);
}

TEST(QMTControlCodes, FailedBaudSwitchGoesBackToTheOldRate) {
    qmtsim::Profile profile = qmtsim::Spectrophotometer();
    profile.baud = 19200;
    Found con(profile);
    con.instrument.QueueReply("");  // the instrument does not take the code
    EXPECT_FALSE(con.dev.SendControlCode(0x27, 2));
    auto id = "write " + Frame(150, ";D024");
    // Two identifications at 9600 go unanswered because the instrument is still at 19200; only
    // then is the old rate opened again.
    EXPECT_EQ(con.bench.events, (std::vector<std::string> {"write " + Frame(300, ";4D27"), "pause 2000",
                                                           "open 0 9600", id, id, "open 0 19200"}));
    EXPECT_EQ(con.dev.GetBaudRate(), 19200);
    EXPECT_TRUE(con.dev.Identify());

    // From wake mode 0 the switch is tried three times.
    con.dev.SetWakeMode(0);
    con.bench.Clear();
    for (int i = 0; i < 3; ++i) con.instrument.QueueReply("");
    EXPECT_FALSE(con.dev.SendControlCode(0x27, 0));
    // Three tries with two openings each: 9600 for the attempt and 19200 for the way back.
    EXPECT_EQ(Events(con.bench, "open ").size(), 6u);
    EXPECT_EQ(con.dev.GetBaudRate(), 19200);
}

TEST(QMTControlCodes, NegativeWaitSendsTheCodeOnly) {
    Found con(qmtsim::Spectrophotometer());
    // Without a wait there is neither a pause nor a reopening, so the device keeps 9600 as its
    // rate.
    EXPECT_TRUE(con.dev.SendControlCode(0x26, -1));
    EXPECT_EQ(con.bench.events, std::vector<std::string> {"write " + Frame(150, ";4D26")});
    EXPECT_EQ(con.dev.GetBaudRate(), 9600);
}

TEST(QMTControlCodes, AReopenThatFailsReportsFailureInsteadOfThrowing) {
    Found con(qmtsim::Spectrophotometer());
    con.bench.refuseOpensAfter = 0;  // the port has gone away
    // Starts as true, so that the check below can only pass if the call really returned false.
    bool result = true;
    EXPECT_NO_THROW(result = con.dev.SendControlCode(0x28, 0));
    EXPECT_FALSE(result);
    // After the failed reopening there is no port object left, so callers of GetPort() must expect
    // null here.
    EXPECT_EQ(con.dev.GetPort(), nullptr);
    EXPECT_FALSE(con.dev.SendControlCode(1, 2));  // later commands fail at their write
    EXPECT_FALSE(con.dev.Identify());
}

TEST(QMTControlCodes, ResetForms) {
    Found con(qmtsim::Spectrophotometer());
    // The reset form with 5: no reply is read and no search follows.
    EXPECT_TRUE(con.dev.Command5A(1, 4, 5, 1));
    // The first three arguments become the bytes 01 04 05 and the fourth is the wait in seconds,
    // here 1000 ms.
    EXPECT_EQ(con.bench.events, (std::vector<std::string> {"write " + Frame(150, ";5A010405"), "pause 1000"}));
    // Any other reset searches the port again over the default rates.
    con.bench.Clear();
    EXPECT_TRUE(con.dev.Command5A(1, 2, 0, 0));
    // One opening is enough because 9600, the instrument's rate, is the first the search tries.
    EXPECT_EQ(Events(con.bench, "open "), (std::vector<std::string> {"0 9600"}));
    // Not a reset: an ordinary exchange.
    con.bench.Clear();
    EXPECT_TRUE(con.dev.Command5A(2, 3, 4, 0));
    EXPECT_EQ(con.bench.written, (std::vector<std::string> {Frame(150, ";5A020304")}));
}

}  // namespace
