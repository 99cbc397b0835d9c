// The QMT relay requests against a Talvex instrument on the QMT simulator:
// the command each request sends, to the byte, and the answer it gives.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cstring>

#include "ServerTestKit.h"

using namespace servertest;

namespace {

struct Case {
    long number;
    std::vector<std::string> fields;
    std::vector<std::string> commands;  // as the instrument received them
    std::string answer;                 // hex, or "<none>"
    std::string reply = {};             // a scripted reply instead of the simulator's own
};

// Hex of a run of bytes, lower case and blank-separated like an answer.
std::string HexBytes(const void* data, size_t size) { return MyMemoryBlock(data, size).ToHex(); }

// A text in a buffer of size bytes, the rest zeros.
std::string TextHex(const std::string& text, size_t size) {
    std::string buffer = text;
    buffer.resize(size, '\0');
    return HexBytes(buffer.data(), size);
}

// Upper-case hex without blanks, as command frames carry bytes.
std::string FrameHex(const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string FloatsHex(const float* values, size_t count) { return HexBytes(values, count * sizeof(float)); }

// The simulator's stored spectra and fresh measurements follow this rule.
void SimSpectrum(float* values, int seed) {
    for (int i = 0; i < 36; ++i) values[i] = 0.03125f * static_cast<float>((seed + i) % 32) + 0.0625f;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class RelayTest : public ::testing::Test {
protected:
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE("message " + std::to_string(c.number));
            server.ClearCommands();
            if (!c.reply.empty()) server.Queue(c.reply);
            EXPECT_EQ(server.Request(c.number, c.fields).Hex(), c.answer);
            EXPECT_EQ(server.Commands(), c.commands);
        }
    }

    Server server;
};

TEST_F(RelayTest, InstrumentWordsNamesAndDates) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Run({
        // 1.5 and the flag byte; the float travels as its 4 bytes.
        {16, {"i:1", "i:2"}, {";500102"}, "00 00 00 c0 3f 02"},
        // The seven words of record 1, each widened to an int with its sign.
        {17, {"i:0x40"}, {";6840"}, "00 00 00 00 00 0a 00 00 00 09 00 00 00 08 00 00 00 01 00 00 00 03 00 00 00 18 00 00 00"},
        {17, {"i:0x40"}, {";6840"}, "00 ff ff ff ff 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00",
         "6940" "FFFF" "0200" "0300" "0400" "0500" "0600" "0700" "0000"},
        // Ints narrowed to 16-bit words.
        {18, {"i:0x40", "i:0x12345", "i:2", "i:3", "i:4", "i:5", "i:6", "i:-1"}, {";6A40" "4523" "0200" "0300" "0400" "0500" "0600" "FFFF"}, "00"},
        {20, {"i:0x44"}, {";4744"}, "00 02 00 00 00"},
        {20, {"i:0x44"}, {";4744"}, "00 fe ff ff ff", "4844FEFF0000"},
        {21, {"i:0x40"}, {";4440"}, "00 " + TextHex("Record 1" + std::string(8, ' '), 17)},
        {22, {"i:3"}, {";7103"}, "00 " + TextHex("Info 3" + std::string(12, ' '), 19)},
        {23, {"i:5"}, {";4C05"}, "00"},
        {24, {"i:0x44"}, {";4744"}, "00 02 00 00 00"},
        {25, {"i:0x30", "i:-1"}, {";4930FFFF"}, "00"},
        // The status read after 0x22 takes the new-measurement mark away.
        {30, {"i:1", "i:2"}, {";220102", ";07"}, "00"},
        {32, {}, {";3E"}, "00 01 02 03 04 05 06"},
        {33, {"i:0x44"}, {";4744"}, "00 02 00 00 00"},
        {34, {"i:0x30", "i:7"}, {";49300700"}, "00"},
        {35, {}, {";07"}, "00 01 00 00 00 00 00 00 00", "120100"},
        {36, {"i:30", "i:2"}, {";4D1E"}, "00"},
        {37, {"i:4"}, {";5B04"}, "00 05 00 00 00"},
        // Two 32-bit values in the 8 bytes, each sent as a word.
        {38, {"i:0x1234", "i:0x10005", "i:7"}, {";6B341205000700"}, "00 11 22 0c 00 00 00 00 00 00 00"},
        {40, {"i:0x30", "i:0x18009"}, {";49300980"}, "00"},
        {41, {"i:1", "i:2", "f:1", "f:2", "f:-0.5"}, {";1B01020000803F00000040000000BF"}, "00"},
        // A failed command answers the status alone.
        {20, {"i:0x44"}, {";4744"}, "01", "4845020000"},
    });
}

TEST_F(RelayTest, LongBuffers) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    float values[108];
    for (int i = 0; i < 108; ++i) values[i] = 0.25f * static_cast<float>(i % 8);
    float written[36];
    std::vector<std::string> spectrumRequest = {"i:3", "i:4"};
    for (int i = 0; i < 36; ++i) {
        written[i] = 0.25f * static_cast<float>(i);
        spectrumRequest.push_back("f:" + std::to_string(written[i]));
    }
    uint8_t data[512];
    for (int i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(i * 7);
    Run({
        {31, {}, {";28"}, "00 " + FloatsHex(values, 108)},
        {39, {"s:2", "i:0x20001", "i:0x30004", "x:" + FrameHex(data, 512)}, {";6D020001000400" + FrameHex(data, 512)},
         "00 00 00 00 00"},
        {42, spectrumRequest, {";1A0304" + FrameHex(written, sizeof written)}, "00"},
    });
}

TEST_F(RelayTest, NamesFromClientsAreBoundedAndConverted) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Run({
        // 17 bytes without a terminator: only 16 go to the instrument.
        {19, {"i:0x40", "x:" + Repeat("41", 17)}, {";4640" + Repeat("41", 16)}, "00"},
        // UTF-8 from the client, Latin-1 on the wire, padded with blanks.
        {19, {"i:0x40", "x:43C3A9" + Repeat("00", 14)}, {";4640" "43E9" + Repeat("20", 14)}, "00"},
        // And back as UTF-8.
        {21, {"i:0x40"}, {";4440"}, "00 43 c3 a9 " + Repeat("20 ", 14) + "00"},
    });
}

TEST_F(RelayTest, ScanningTable) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
    float measured[36];
    SimSpectrum(measured, 1);
    Run({
        {51, {"i:0", "i:100", "i:200"}, {";D000006400C800"}, "00"},
        {52, {"i:1", "i:0x10002"}, {";D00101000200"}, "00"},
        {53, {}, {";D002"}, "00"},
        {54, {}, {";D003"}, "00"},
        {55, {}, {";D004"}, "00"},
        {56, {"i:3"}, {";D00603"}, "00"},
        {57, {"i:1"}, {";D00501"}, "00 64 00 00 00 c8 00 00 00 01 00 00 00"},
        {58, {}, {";D00A"}, "00"},
        // Nothing to send on this table: the command succeeds at once.
        {59, {}, {}, "00"},
        {60, {}, {";D010"}, "00"},
        {61, {}, {";D011"}, "00"},
        {62, {}, {";D012"}, "00"},
        {63, {}, {";D013"}, "00"},
        {64, {}, {";D014"}, "00"},
        {65, {"i:5"}, {";D01505"}, "00 02 01 00 00 64 00 00 00 c8 00 00 00 02 00 00 00"},
        {68, {}, {";D022"}, "00 00 22 00 00 00"},
        {69, {}, {";D023"}, "00 00 23 00 00 00"},
        {70, {}, {";D024"}, "00 01"},
        {71, {"uc:1"}, {";D02501"}, "00"},
        {72, {"uc:2"}, {";D02602"}, "00"},
        {73, {"uc:3"}, {";D02703"}, "00"},
        {74, {}, {";26"}, "00 01"},
        {76, {}, {";D030"}, "00 " + TextHex("RavoscanT", 18)},
        {77, {}, {";D031"}, "00 71 11 00 00 01 00 00 00"},
        {78, {}, {";D032"}, "00 " + HexBytes("TBL-0001", 8)},
        {79, {}, {";D033"}, "00 58 02 00 00 90 01 00 00 ff ff ff ff"},
        {80, {}, {";D034"}, "00 " + TextHex("1.23", 12)},
        // Firmware 1.15 and table 1.23: move and measure in one command;
        // the 36 values and nothing after them.
        {84, {"i:10", "i:20"}, {";D034", ";D0070A001400"}, "00 " + FloatsHex(measured, 36)},
        {85, {"i:1"}, {";D00D01"}, "00"},
        {86, {"i:2"}, {";D00E02"}, "00"},
        {87, {"i:1", "i:2", "i:0x10003"}, {";D00F0102000300"}, "00"},
        {92, {"i:1", "i:2", "i:3"}, {";D0FB0102000300"}, "00"},
        {93, {"i:1", "us:2", "us:3"}, {";D0FC0102000300"}, "00"},
        // A table error fails the relay: status 1 alone.
        {86, {"i:2"}, {";D00E02"}, "01", "D18005"},
        {51, {"i:0", "i:1", "i:2"}, {";D0000001000200"}, "01", "D18005"},
    });
}

TEST(RelayDeviceQueries, AnswerByDeviceType) {
    struct Expected {
        qmtsim::Profile profile;
        std::vector<std::string> answers;  // 94 to 100
    };
    const std::vector<Expected> devices = {
        {qmtsim::Spectrophotometer(), {"00 00", "01", "00 00", "00 01 00 00 00", "00 00", "00 00", "00 01"}},
        {qmtsim::ScanningTable(), {"00 01", "00 01 00 00 00", "00 01", "00 00 00 00 00", "00 00", "00 00", "00 00"}},
        {qmtsim::Densitometer(), {"00 00", "01", "00 00", "00 00 00 00 00", "00 01", "00 00", "00 00"}},
    };
    for (const Expected& device : devices) {
        SCOPED_TRACE(device.profile.name);
        Server server;
        ASSERT_TRUE(server.ConnectSimulator(device.profile));
        for (long n = 94; n <= 100; ++n) EXPECT_EQ(server.Request(n).Hex(), device.answers[n - 94]) << n;
    }

    // A table whose model name has more after "RavoscanT" is not one.
    qmtsim::Profile longer = qmtsim::ScanningTable();
    longer.tableModel = "RavoscanTX";
    Server server;
    ASSERT_TRUE(server.ConnectSimulator(longer));
    EXPECT_EQ(server.Request(95).Hex(), "00 00 00 00 00");
}

TEST_F(RelayTest, DataStore) {
    // A table instrument measures in its own standard, so 120 to 123 serve it.
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
    const std::string name1 = "FILE1" + std::string(7, ' ');
    const std::string name2 = "FILE2" + std::string(7, ' ');
    const std::string file1 = "x:" + FrameHex(name1.data(), 12) + "00";
    const std::string file2 = "x:" + FrameHex(name2.data(), 12) + "00";
    const std::string wire1 = FrameHex(name1.data(), 12);
    uint8_t block[512];
    for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(i);
    Run({
        {109, {"S:hello"}, {";C8010568656C6C6F"}, "00 01"},
        // All 129 characters of the buffer come back.
        {108, {"x:" + Repeat("00", 129)}, {";C800"}, "00 01 " + TextHex("hello", 129)},
        {113, {"S:abc"}, {";C80B03616263"}, "00 01"},
        // Only up to the text's end.
        {112, {"x:" + Repeat("00", 129)}, {";C80A"}, "00 01 61 62 63"},
        {122, {file1, "i:0", "i:1024"}, {";C819" + wire1 + "00" "00040000"}, "00 01"},
        {123, {file1, "i:7"}, {";C81E" + wire1 + "07"}, "00 01"},
        // The byte sum of 0 to 255 twice is 0xFF00.
        {125, {file1, "l:512", "x:" + FrameHex(block, 512)}, {";C820" + wire1 + "00020000" + FrameHex(block, 512) + "00FF"},
         "00 01"},
        {126, {file1, "l:512", "x:" + Repeat("00", 512)}, {";C821" + wire1 + "00020000"},
         "00 01 " + HexBytes(block, 512) + " 01"},
        {119, {file1, "l:5"}, {";C816" + wire1}, "00 01 00 04 00 00 01 02 03 04 05 06 07 08"},
        {120, {"us:9"}, {";C817"}, "00 01 01 00"},
        {121, {"us:0"}, {";C8180000"}, "00 01 " + TextHex(name1, 13) + " 02 00 00 00"},
        {118, {file1, file2}, {";C815" + wire1 + FrameHex(name2.data(), 12)}, "00 01"},
        // The instrument's refusal is a result byte, not a failure status.
        {124, {file1}, {";C81F" + wire1}, "00 00"},
        {127, {}, {}, "00 09 00 00 00 " + HexBytes("Malvenhof", 9)},
        // A reply of the wrong kind: result 0 and zeros, never stale memory.
        {121, {"us:0"}, {";C8180000"}, "00 00" + Repeat(" 00", 13) + " 00 00 00 00", "C901FF"},
    });
}

// Data-store names come from the client as UTF-8 and go to the instrument
// as Latin-1, like the record names of message 19.
TEST_F(RelayTest, DataStoreNamesGoToTheInstrumentAsLatin1) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
    // "Grün.dat" in UTF-8, 9 bytes; on the wire "Gr\xFCn.dat" and zeros.
    const std::string name = "x:4772C3BC6E2E646174" + Repeat("00", 4);
    const std::string wire = "4772FC6E2E646174" + Repeat("00", 4);
    const struct {
        long number;
        std::vector<std::string> fields;
        std::string command;
    } cases[] = {
        {118, {name, name}, ";C815" + wire + wire},
        {119, {name, "l:0"}, ";C816" + wire},
        {122, {name, "i:0", "i:16"}, ";C819" + wire + "00" "10000000"},
        {123, {name, "i:1"}, ";C81E" + wire + "01"},
        {124, {name}, ";C81F" + wire},
        {125, {name, "l:0", "x:" + Repeat("00", 512)}, ";C820" + wire + "00000000" + Repeat("00", 512) + "0100"},
        {126, {name, "l:0", "x:" + Repeat("00", 512)}, ";C821" + wire + "00000000"},
    };
    for (const auto& c : cases) {
        server.ClearCommands();
        server.Request(c.number, c.fields);
        EXPECT_EQ(server.Commands(), std::vector<std::string>{c.command}) << "message " << c.number;
    }
}

TEST_F(RelayTest, DataStoreTextIsCutTo128Characters) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
    Run({{109, {"S:" + std::string(300, 'A')}, {";C80180" + Repeat("41", 128)}, "00 01"}});
}

TEST_F(RelayTest, EmptyMessagesAreNeverAnswered) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Run({
        {110, {"i:1"}, {}, "<none>"},
        {111, {}, {}, "<none>"},
        {114, {"S:x"}, {}, "<none>"},
        {115, {}, {}, "<none>"},
        {116, {}, {}, "<none>"},
        {117, {}, {}, "<none>"},
    });
}

TEST_F(RelayTest, OVGAInstrumentRefusesStoreRequests120To123) {
    // Firmware 3.20: the instrument measures in the OVGA standard.
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    Run({
        {120, {"us:1"}, {}, "01"},
        {121, {"us:0"}, {}, "01"},
        {122, {"x:" + Repeat("41", 13), "i:0", "i:1"}, {}, "01"},
        {123, {"x:" + Repeat("41", 13), "i:0"}, {}, "01"},
    });
    // Only 120 explains the refusal, once.
    ASSERT_EQ(server.Boxes().size(), 1u);
    EXPECT_TRUE(server.Boxes()[0].error);
    EXPECT_NE(server.Boxes()[0].text.find("OVGA"), std::string::npos) << server.Boxes()[0].text;
    // The other store requests are not concerned.
    Run({{124, {"x:" + Repeat("41", 13)}, {";C81F" + Repeat("41", 12)}, "00 00"}});
}

TEST_F(RelayTest, BaudRateSwitchKeepsTheWindowServedWhileItWaits) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
    server.ClearCommands();
    // A timer due during the requested 1 s pause must run before the port
    // is opened again and the instrument identified at the new rate.
    bool fired = false;
    std::vector<std::string> seen;
    QTimer::singleShot(100, [&] {
        fired = true;
        seen = server.Commands();
    });
    EXPECT_EQ(server.Request(36, {"i:0x27", "i:1"}).Hex(), "00");
    EXPECT_TRUE(fired);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ";D024"), 0);
    std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], ";4D27");
    EXPECT_EQ(commands[1], ";D024");
}

TEST(RelayWithoutQMTDevice, EveryRelayFailsAndQueriesAnswerNo) {
    std::vector<long> relays;
    for (long n = 16; n <= 25; ++n) relays.push_back(n);
    for (long n = 30; n <= 42; ++n) relays.push_back(n);
    for (long n : {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 68, 69, 70, 71, 72, 73, 74, 76, 77,
                   78, 79, 80, 84, 85, 86, 87, 92, 93, 95, 108, 109, 112, 113, 118, 119, 120, 121, 122, 123, 124,
                   125, 126, 127})
        relays.push_back(n);
    const std::vector<std::pair<long, std::string>> queries = {
        {94, "00 00"}, {96, "00 00"}, {97, "00 00"}, {98, "00 00"}, {99, "00 00"}, {100, "00 00"}};

    // Another family (whose standard would be refused by 120: the device
    // check comes first), and no instrument at all.
    for (bool other : {true, false}) {
        SCOPED_TRACE(other ? "other family" : "no instrument");
        Server server;
        if (other) server.ConnectOther(2);
        for (long n : relays) EXPECT_EQ(server.Request(n, {"i:1", "i:2", "i:3"}).Hex(), "01") << n;
        for (const auto& [n, answer] : queries) EXPECT_EQ(server.Request(n).Hex(), answer) << n;
        for (long n : {110, 111, 114, 115, 116, 117}) EXPECT_FALSE(server.Request(n).answered) << n;
        EXPECT_TRUE(server.Boxes().empty());
    }
}

}  // namespace
