// The framing layer: frames, preamble, reply reader, wake-mode escalation,
// identification and the port search.
#include <gtest/gtest.h>

#include "QMTTestBench.h"
#include "TimeoutGuard.h"

using namespace qmttest;

namespace {

// The using declaration makes mWakeDivisor public here, so the preamble test can set it directly.
class Device : public OnBench<QMTProtokoll> {
public:
    using OnBench::OnBench;
    using QMTProtokoll::mWakeDivisor;
};

struct QMTDeviceTest : ::testing::Test {
    // The bench is declared before the device because the device is built on it and must be
    // destroyed first.
    Bench bench;
    qmtsim::QMTSimulator instrument {qmtsim::Spectrophotometer()};
    Device dev {bench};

    // The instrument has to be on port 0 before Attach opens that port. Clearing afterwards
    // removes the traces of attaching, so a test finds only its own writes.
    void SetUp() override {
        bench.instruments[0] = &instrument;
        dev.Attach(0, 9600);
        bench.Clear();
    }
};

TEST_F(QMTDeviceTest, EncodersWriteUpperCaseHexLowByteFirst) {
    struct Case {
        const char* name;
        std::function<bool(Device&)> encode;
        const char* text;
    };
    const float spectrum[2] = {1.0f, -2.5f};
    const uint16_t words[2] = {0x1234, 0xABCD};
    // Values of several bytes go out lowest byte first: 0x1234 as 3412, -2 (0xFFFFFFFE) as
    // FEFFFFFF, and 1.0f (0x3F800000) as 0000803F. The character 0xE9 must stay two digits even
    // where char is signed.
    const Case cases[] = {
        {"byte", [](Device& d) { return d.EncodeByte(0x05) && d.EncodeByte(9) && d.EncodeByte(0); }, ";050900"},
        {"char", [](Device& d) { return d.EncodeChar('A') && d.EncodeChars("b\xE9", 2); }, ";4162E9"},
        {"word", [&](Device& d) { return d.EncodeWords(words, 2); }, ";3412CDAB"},
        {"long", [](Device& d) { return d.EncodeLong(0x01020304) && d.EncodeLong(-2); }, ";04030201FEFFFFFF"},
        {"float", [&](Device& d) { return d.EncodeFloats(spectrum, 2); }, ";0000803F000020C0"},
    };
    for (const Case& c : cases) {
        dev.StartCommand(';');
        EXPECT_TRUE(c.encode(dev)) << c.name;
        EXPECT_EQ(dev.GetSendBuffer(), c.text) << c.name;
    }
}

TEST_F(QMTDeviceTest, EncodingPastTheCommandBufferIsRefused) {
    dev.StartCommand(';');
    // One place of the buffer goes to the ';' and one is kept back; each byte takes two of the
    // rest. The limit of 5000 only ends the loop should no byte be refused. The size check shows
    // that the refused byte left no half-written digits.
    int encoded = 0;
    while (dev.EncodeByte(0xAB) && encoded < 5000) ++encoded;
    EXPECT_EQ(encoded, (QMTDevice::BufferSize - 2) / 2);
    EXPECT_EQ(dev.GetSendBuffer().size(), 1u + 2u * encoded);
}

TEST_F(QMTDeviceTest, PreambleFollowsWakeModeAndBaudRate) {
    struct Case {
        int wakeMode, divisor, baud;
        size_t preamble;
    };
    // In mode 1 the preamble is the baud rate divided by the divisor: 9600 / 64 = 150, 9600 / 96 =
    // 100, 57600 / 64 = 900. Mode 2 sends 10 characters at 9600 baud, and modes 0 and 3 send none.
    const Case cases[] = {
        {1, 64, 9600, 150}, {1, 96, 9600, 100}, {1, 64, 57600, 900}, {1, 64, 19200, 300},
        {2, 64, 9600, 10},  {0, 64, 9600, 0},   {3, 64, 57600, 0},
    };
    for (const Case& c : cases) {
        dev.Attach(0, c.baud);
        dev.SetWakeMode(c.wakeMode);
        dev.mWakeDivisor = c.divisor;
        // Drops what attaching recorded, so that the first write is the command itself.
        bench.Clear();
        ASSERT_TRUE(dev.WriteCommand(";07"));
        ASSERT_EQ(bench.written.size(), 1u);
        EXPECT_EQ(bench.written[0], Frame(c.preamble, ";07")) << c.wakeMode << " " << c.baud;
    }
}

TEST_F(QMTDeviceTest, ReplyReader) {
    struct Case {
        const char* name;
        const char* command;
        std::string raw;
        bool ok;
        std::string buffer;  // the frame kept, when ok
    };
    // The kept frame starts after the last ':' and includes the first line end, so a '\n' after
    // '\r' is not part of it. A frame with id 12 counts as a status frame and is passed over,
    // except after ;07, which asks for it.
    const Case cases[] = {
        {"leading garbage", ";2B", "xy:1F0000\r", true, "1F0000\r"},
        {"status frame skipped", ";2B", ":120100\r\n:310000\r\n", true, "310000\r"},
        {"status frame taken after ;07", ";07", ":120100\r\n:310000\r\n", true, "120100\r"},
        {"restart at ':'", ";2B", ":1F00:1F0001\r\n", true, "1F0001\r"},
        {"status frame after a restart", ";2B", ":1F:120100\r\n:1F0002\r\n", true, "1F0002\r"},
        {"line feed ends", ";2B", ":1F0000\n", true, "1F0000\n"},
        {"nothing", ";2B", "", false, ""},
        {"status frame alone", ";2B", ":120100\r\n", false, ""},
        {"no line end", ";2B", ":1F0000", false, ""},
        {"longer than the buffer", ";2B", ":1F" + std::string(5000, '0') + "\r\n", false, ""},
    };
    for (const Case& c : cases) {
        instrument.QueueReply(c.raw);
        ASSERT_TRUE(dev.WriteCommand(c.command)) << c.name;
        EXPECT_EQ(dev.ReceiveReply(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(dev.ReceiveBuffer), c.buffer) << c.name;
        }
        // Checked for failed reads too: a frame of 5000 digits must still leave terminated text
        // that fits the buffer.
        EXPECT_LT(std::string(dev.ReceiveBuffer).size(), size_t(QMTDevice::BufferSize)) << c.name;
    }
}

TEST_F(QMTDeviceTest, DecodingChecksDigitsAndStopsAtTheLineEnd) {
    instrument.QueueReply("xy:1F0000\r");
    dev.WriteCommand(";2B");
    ASSERT_TRUE(dev.ReceiveReply());
    uint8_t id;
    uint16_t status;
    // Decoding moves through the frame "1F0000\r": two digits for the byte, four for the word,
    // after which the position is at the line end.
    EXPECT_TRUE(dev.DecodeByte(id));
    EXPECT_EQ(id, 0x1F);
    EXPECT_TRUE(dev.DecodeWord(status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(dev.IsEndOfReply());

    instrument.QueueReply(":1Fa000\r\n");  // lower-case digits are not digits
    dev.WriteCommand(";2B");
    ASSERT_TRUE(dev.ReceiveReply());
    EXPECT_TRUE(dev.DecodeByte(id));
    EXPECT_FALSE(dev.DecodeWord(status));

    // After the id only the line end is left, so the word has no digits to take.
    instrument.QueueReply(":1F\r\n");
    dev.WriteCommand(";2B");
    ASSERT_TRUE(dev.ReceiveReply());
    EXPECT_TRUE(dev.DecodeByte(id));
    EXPECT_FALSE(dev.DecodeWord(status));
    // The frame "1F\r" has three characters. However often decoding is tried, the position may not
    // run on into old buffer contents.
    for (int i = 0; i < 3000; ++i) dev.DecodeByte(id);  // never walks past the frame
    EXPECT_LE(dev.GetPosBuffer(), 4);
}

TEST_F(QMTDeviceTest, ReplyTimeOutSetsTheLongPreambleOnlyWhenAsked) {
    dev.SetWakeMode(0);
    instrument.QueueReply("");
    dev.WriteCommand(";2B");
    // With false as the second argument a time-out leaves the wake mode at 0. ReceiveReply, given
    // the same silence below, sets it to 1.
    EXPECT_FALSE(dev.ReadReply(dev.ReceiveBuffer, false));
    EXPECT_EQ(dev.GetWakeMode(), 0);
    instrument.QueueReply("");
    dev.WriteCommand(";2B");
    EXPECT_FALSE(dev.ReceiveReply());
    EXPECT_EQ(dev.GetWakeMode(), 1);

    // A frame that overflows is no time-out: the mode stays for the escalation.
    dev.SetWakeMode(0);
    instrument.QueueReply(":1F" + std::string(5000, '0') + "\r\n");
    dev.WriteCommand(";2B");
    EXPECT_FALSE(dev.ReceiveReply());
    EXPECT_EQ(dev.GetWakeMode(), 0);
}

// A line that keeps sending other bytes ends the wait like a time-out: the
// reader drops at most MaxSkippedBytes bytes outside the awaited frame.
TEST_F(QMTDeviceTest, EndlessNoiseEndsTheReplyLikeATimeOut) {
    const std::string reply = ":1F0000\r\n";
    const std::string statusFrame = ":12000100\r\n";
    // The limit is exact: this many stray bytes before the frame are accepted, one more is not.
    // Line ends, skipped status frames and frames cut off by a new ':' count towards it as well.
    const int cap = QMTDevice::MaxSkippedBytes;
    struct Case {
        const char* name;
        std::string before;
        bool ok;
    } cases[] = {
        {"noise up to the cap", std::string(cap, 'x'), true},
        {"noise past the cap", std::string(cap + 1, 'x'), false},
        {"line ends and blanks past the cap", std::string(cap + 100, '\n'), false},
        {"a few status frames", statusFrame + statusFrame, true},
        {"status frames without end", [&] {
             // The loop stops once the text is longer than the cap, so the skipped frames alone
             // use up the allowance.
             std::string s;
             while (s.size() <= size_t(cap)) s += statusFrame;
             return s;
         }(), false},
        {"frames cut off by a new ':' without end", [&] {
             std::string s;
             while (s.size() <= size_t(cap)) s += ":1F00";
             return s;
         }(), false},
    };
    for (const Case& c : cases) {
        dev.SetWakeMode(0);
        // A good reply follows in all cases, so a failure can only come from what was skipped
        // before it.
        instrument.QueueReply(c.before + reply);
        ASSERT_TRUE(dev.WriteCommand(";2B")) << c.name;
        EXPECT_EQ(dev.ReceiveReply(), c.ok) << c.name;
        // Mode 1 is what a real time-out leaves, so a caller can treat endless noise and silence
        // alike.
        EXPECT_EQ(dev.GetWakeMode(), c.ok ? 0 : 1) << c.name << ": fails as on a time-out";
        if (c.ok) {
            EXPECT_EQ(std::string(dev.ReceiveBuffer), "1F0000\r") << c.name;
        }
    }
}

TEST_F(QMTDeviceTest, WakeModeEscalation) {
    // Control code 1 expects 0x1F with status 0; a wrong id or silence fails.
    struct Case {
        const char* name;
        int startMode;
        std::vector<std::string> replies;  // queued for the attempts; then the instrument answers
        std::vector<size_t> preambles;     // of every attempt
        bool ok;
        int endMode;
    };
    const std::string wrongId = ":2000\r\n";
    // A bad answer moves the mode from 0 to 2 to 1, and the command is repeated after each step
    // with that mode's preamble. The mode that worked stays. Silence puts the mode at 1 straight
    // away, which is the last step, so nothing is repeated. Mode 3 has no steps. Surplus data
    // before the line end is as bad as a wrong id.
    const Case cases[] = {
        {"wrong id once from 0", 0, {wrongId}, {0, 10}, true, 2},
        {"wrong id always from 0", 0, {wrongId, wrongId, wrongId}, {0, 10, 150}, false, 1},
        {"wrong id always from 2", 2, {wrongId, wrongId}, {10, 150}, false, 1},
        {"time-out from 0 gives up at once", 0, {""}, {0}, false, 1},
        {"wrong id in mode 3", 3, {wrongId}, {0}, false, 3},
        {"non-zero status", 0, {":1F0100\r\n", ":1F0000\r\n"}, {0, 10}, true, 2},
        {"data before the line end", 0, {":1F000000\r\n"}, {0, 10}, true, 2},
    };
    for (const Case& c : cases) {
        for (const auto& r : c.replies) instrument.QueueReply(r);
        dev.SetWakeMode(c.startMode);
        bench.Clear();
        // Only the first argument shows up in the frame ";4D01".
        EXPECT_EQ(dev.SendControlCode(1, 2), c.ok) << c.name;
        std::vector<std::string> expected;
        for (size_t p : c.preambles) expected.push_back(Frame(p, ";4D01"));
        EXPECT_EQ(bench.written, expected) << c.name;
        EXPECT_EQ(dev.GetWakeMode(), c.endMode) << c.name;
        // Assigning to the same object keeps the address that the bench holds. Replies still
        // queued would otherwise answer the next case.
        instrument = qmtsim::QMTSimulator(qmtsim::Spectrophotometer());  // drop what was not used
    }
}

TEST_F(QMTDeviceTest, TimeoutHasALowerBoundAndTheGuardRestores) {
    dev.SetTimeout(8000);
    // SetTimeout returns the value in force before the call, here 8000, even though the new one is
    // raised from 100 to 200.
    EXPECT_EQ(dev.SetTimeout(100), 8000);
    EXPECT_EQ(dev.GetTimeout(), 200);  // MinimalTimeout
    {
        TimeoutGuard guard(dev, 5000);
        EXPECT_EQ(dev.GetTimeout(), 5000);
        dev.WriteCommand(";07");
        dev.ReceiveReply();
        EXPECT_EQ(bench.readTimeouts.front(), 5000);
    }
    // The guard puts back the 200 that was in force when it was created, not the 100 that had been
    // asked for.
    EXPECT_EQ(dev.GetTimeout(), 200);
}

TEST_F(QMTDeviceTest, Identification) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        bool ok;
        int scanTable;  // -1: the flag keeps its value
        size_t writes;
    };
    // Only silence leads to a second write; a wrong reply ends the attempt. Once something has
    // been received the flag is set anew: 1 for a D1 frame, even after a stray byte, and 0 for the
    // rest, including D1 without its colon. Two time-outs leave it as it was.
    const Case cases[] = {
        {"stand-alone", {":2600\r\n"}, true, 0, 1},
        {"on a scanning table", {"\x11:D18301\r\n"}, true, 1, 1},
        {"second try", {"", ":2600\r\n"}, true, 0, 2},
        {"no answer", {"", ""}, false, -1, 2},
        {"another reply", {":3100\r\n"}, false, 0, 1},
        {"no colon", {"D1\r\n"}, false, 0, 1},
    };
    // Both earlier values are needed: starting from false alone, a flag that was kept could not be
    // told from one that was cleared.
    for (bool before : {false, true}) {
        for (const Case& c : cases) {
            for (const auto& r : c.replies) instrument.QueueReply(r);
            dev.mScanTable = before;
            bench.Clear();
            EXPECT_EQ(dev.Identify(), c.ok) << c.name;
            EXPECT_EQ(dev.HasScanTable(), c.scanTable < 0 ? before : c.scanTable == 1) << c.name;
            EXPECT_EQ(bench.written, std::vector<std::string>(c.writes, Frame(150, ";D024"))) << c.name;
            // Identification waits with a time-out of its own, not with the one set on the device.
            EXPECT_EQ(bench.readTimeouts.front(), 2000) << c.name;
        }
    }
}

TEST(QMTSearch, TriesEveryBaudRateThenTheProbeOnEachPort) {
    Bench bench;
    qmtsim::QMTSimulator com1(qmtsim::Spectrophotometer()), com2(qmtsim::Spectrophotometer());
    // Silent instruments still let their ports open, so the search has to go through all its
    // steps.
    com1.SetSilent(true);
    com2.SetSilent(true);
    bench.instruments = {{0, &com1}, {1, &com2}};
    Device dev(bench);
    ConnectionParameters params;
    // The ports are a set, so they are tried in ascending order, 0 before 1, whatever the order
    // given here.
    params.GetPorts() = {1, 0};
    params.SetBaudRates({9600, 19200});

    EXPECT_FALSE(dev.SearchPort(params));
    // Each port is opened at both baud rates for identification and then once more at 9600 for the
    // probe.
    const std::vector<std::pair<int, int>> opened = {{0, 9600}, {0, 19200}, {0, 9600},
                                                     {1, 9600}, {1, 19200}, {1, 9600}};
    EXPECT_EQ(bench.opened, opened);
    // Without the writes, the order of opening and beeping is left: a beep follows each failed
    // identification, but not the probe.
    std::vector<std::string> steps;
    for (const auto& e : bench.events)
        if (e.compare(0, 6, "write ") != 0) steps.push_back(e);
    EXPECT_EQ(steps, (std::vector<std::string> {"open 0 9600", "beep", "open 0 19200", "beep", "open 0 9600",
                                                "open 1 9600", "beep", "open 1 19200", "beep", "open 1 9600"}));
    // Each identification writes twice (a retry after its time-out); the probe once.
    const std::string id9600 = Frame(150, ";D024"), id19200 = Frame(300, ";D024"), probe = Frame(100, ";2B");
    // Identification uses the divisor 64, giving 9600 / 64 = 150 and 19200 / 64 = 300. The probe
    // uses 96, giving 9600 / 96 = 100.
    EXPECT_EQ(Events(bench, "write "), (std::vector<std::string> {id9600, id9600, id19200, id19200, probe, id9600,
                                                                  id9600, id19200, id19200, probe}));
    // The probe's divisor must not outlast a failed search, or later preambles would be too short.
    EXPECT_EQ(dev.GetWakeDivisor(), 64);
}

TEST(QMTSearch, FindsTheInstrumentAndKeepsItsPort) {
    Bench bench;
    qmtsim::Profile profile = qmtsim::Spectrophotometer();
    // At this rate the identification at 9600 fails on the right port, so the search has to move
    // on to the second rate.
    profile.baud = 19200;
    qmtsim::QMTSimulator com2(profile);
    bench.instruments = {{1, &com2}};  // COM1 cannot be opened
    Device dev(bench);
    ConnectionParameters params;
    params.GetPorts() = {0, 1};
    params.SetBaudRates({9600, 19200, 57600});

    EXPECT_TRUE(dev.SearchPort(params));
    // A port that cannot be opened still goes through all rates and the probe. On port 1 the
    // search ends at 19200, so 57600 is not tried there.
    const std::vector<std::pair<int, int>> opened = {{0, 9600}, {0, 19200}, {0, 57600}, {0, 9600},
                                                     {1, 9600}, {1, 19200}};
    EXPECT_EQ(bench.opened, opened);
    EXPECT_EQ(dev.GetBaudRate(), 19200);
    EXPECT_EQ(dev.GetPort()->GetPortNumber(), 1);
    EXPECT_EQ(dev.GetTimeout(), 1000);  // the probe time-out stays
    // Success narrows the device's search list to the one port and rate that answered.
    EXPECT_EQ(dev.GetSearchList().GetPorts(), (std::set<unsigned short> {1}));
    EXPECT_EQ(dev.GetSearchList().GetBaudRates(), (std::vector<unsigned> {19200}));
    EXPECT_FALSE(dev.HasScanTable());
}

TEST(QMTSearch, AnEarlyModelAnswersOnlyTheProbe) {
    Bench bench;
    qmtsim::QMTSimulator early(qmtsim::EarlyModel());
    bench.instruments = {{0, &early}};
    Device dev(bench);
    ConnectionParameters params(0, 19200);

    EXPECT_TRUE(dev.SearchPort(params));
    // The probe goes out at 9600 although the parameters name only 19200.
    EXPECT_EQ(bench.opened, (std::vector<std::pair<int, int>> {{0, 19200}, {0, 9600}}));
    EXPECT_EQ(bench.written.back(), Frame(100, ";2B"));
    // After a successful probe its divisor stays, unlike after a failed search, so later long
    // preambles at 9600 baud have 100 characters. The longer time-out of 6000 comes with it.
    EXPECT_EQ(dev.GetWakeDivisor(), 96);
    EXPECT_EQ(dev.GetTimeout(), 6000);
    EXPECT_EQ(dev.GetBaudRate(), 9600);
}

}  // namespace
