// Stored records, instrument words and the relayed record commands.
#include <cstring>
#include <gtest/gtest.h>

#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Spectro = Connected<>;

// Follows one path through the stored data: the record count, the choice of a record, its fields,
// then its reference. A choice made with WriteWord holds for the later reads of the same word, so
// the order of the calls matters.
TEST(QMTRecords, ReadingAStoredRecordAndItsReference) {
    Spectro con(qmtsim::Spectrophotometer());
    QMTxx& d = con.dev;
    int16_t count = 0, references = 0;
    EXPECT_TRUE(d.ReadWord(0x44, &count));
    EXPECT_EQ(count, 2);
    // Record numbers count from 1, so 2 picks Records()[1]. The word travels low byte first: 2
    // becomes "0200" in ";49400200".
    EXPECT_TRUE(d.WriteWord(0x40, 2));
    char name[17];
    EXPECT_TRUE(d.ReadName(0x40, name));
    EXPECT_STREQ(name, "Record 2        ");
    int16_t dateTime[7];
    EXPECT_TRUE(d.ReadDateTime(0x40, dateTime));
    EXPECT_EQ(std::vector<int16_t>(dateTime, dateTime + 7), (std::vector<int16_t> {0, 11, 9, 8, 2, 3, 24}));
    uint8_t filter = 0, whiteBase = 0;
    EXPECT_TRUE(d.ReadFilter(0x40, &filter));
    EXPECT_EQ(filter, 1);
    EXPECT_TRUE(d.ReadWhiteBase(0x40, 0, &whiteBase));
    EXPECT_EQ(whiteBase, 1);
    EXPECT_TRUE(d.ReadWord(0xA0, &references));
    EXPECT_EQ(references, 1);
    // References count from 0, unlike records: 0 here is references[0] of the chosen record.
    EXPECT_TRUE(d.WriteWord(0x80, 0));
    float spectrum[36];
    uint8_t valid;
    EXPECT_TRUE(d.ReadSpectrum(0x80, 0, spectrum, &valid));
    // Compared as bytes, so the 36 floats must arrive bit for bit, not merely close.
    EXPECT_EQ(std::memcmp(spectrum, con.instrument.Records()[1].references[0].spectrum, sizeof spectrum), 0);

    // Nine calls and nine frames: no read repeats itself or asks for something extra.
    EXPECT_EQ(con.Writes(), (std::vector<std::string> {
                                Frame(150, ";4744"), Frame(150, ";49400200"), Frame(150, ";4440"),
                                Frame(150, ";6840"), Frame(150, ";0240"), Frame(150, ";4E4000"),
                                Frame(150, ";47A0"), Frame(150, ";49800000"), Frame(150, ";058000"),
                            }));
}

// A name fills exactly 16 characters: longer text is cut, shorter text is padded with blanks. The
// result is checked on the wire, in the instrument and when read back.
TEST(QMTRecords, WritingNamesAndDates) {
    Spectro con(qmtsim::Spectrophotometer());
    struct Case {
        const char* text;
        std::string sent;  // the 16 characters on the wire
    };
    // The split literal keeps the "e" out of the escape before it, since "\xDFe" would be read as
    // one longer hex number.
    const Case cases[] = {
        {"Twenty characters!!!", "Twenty character"},
        {"abc", "abc" + std::string(13, ' ')},
        {"Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e" + std::string(11, ' ')},  // Latin-1 as it stands
        {"", std::string(16, ' ')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(con.dev.WriteWord(0x40, 1));
        EXPECT_TRUE(con.dev.WriteName(0x40, c.text)) << c.text;
        std::vector<uint8_t> bytes(c.sent.begin(), c.sent.end());
        // The bench is not cleared between the rows, so back() picks the name frame out from the
        // earlier ones.
        EXPECT_EQ(con.Writes().back(), Frame(150, ";4640" + qmtsim::Hex(bytes))) << c.text;
        EXPECT_EQ(con.instrument.Records()[0].name, c.sent) << c.text;
        char back[17];
        EXPECT_TRUE(con.dev.GetName(0x40, back));
        EXPECT_EQ(std::string(back), c.sent);
    }

    // Seven words, low byte first: 5 goes out as "0500" and 25, which is 0x19, as "1900".
    const uint16_t when[7] = {5, 6, 7, 8, 9, 10, 25};
    EXPECT_TRUE(con.dev.WriteDateTime(0x40, when));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";6A40050006000700080009000A001900"));
    EXPECT_EQ(con.instrument.Records()[0].dateTime[6], 25);
}

// The time-out depends on both the command and the word: WriteWord waits 60000 for 0x44 but keeps
// the current 1000 for 0x40, and StoreWord keeps it even for 0x44. The longer waits last for one
// exchange.
TEST(QMTRecords, WordTimeOuts) {
    Spectro con(qmtsim::Spectrophotometer());
    con.dev.SetTimeout(1000);
    EXPECT_TRUE(con.dev.WriteWord(0x44, 2));
    EXPECT_EQ(con.bench.readTimeouts.back(), 60000);
    EXPECT_TRUE(con.dev.WriteWord(0x40, 1));
    EXPECT_EQ(con.bench.readTimeouts.back(), 1000);
    EXPECT_TRUE(con.dev.StoreWord(0x44, 2));
    EXPECT_EQ(con.bench.readTimeouts.back(), 1000);
    EXPECT_TRUE(con.dev.Command4CWait(3));
    EXPECT_EQ(con.bench.readTimeouts.back(), 15000);
    EXPECT_EQ(con.dev.GetTimeout(), 1000);
}

// ReadWord gives up after one attempt when the reply names another word, while QueryWord tries
// three times. A bad status makes ReadWord use its three attempts too.
TEST(QMTRecords, AnotherWordsEchoEndsReadWordAtOnce) {
    struct Case {
        const char* name;
        bool query;
        std::string reply;
        size_t attempts;
    };
    const Case cases[] = {
        {"read word, other echo", false, ":48A105000000\r\n", 1},
        {"query word, other echo", true, ":48A105000000\r\n", 3},
        {"read word, status 1", false, ":48A005000100\r\n", 3},
    };
    for (const Case& c : cases) {
        Spectro con(qmtsim::Spectrophotometer());
        // One copy for each possible attempt, so a repeat meets the same bad reply and not a good
        // one from the simulator.
        for (int i = 0; i < 3; ++i) con.instrument.QueueReply(c.reply);
        con.dev.SetWakeMode(0);
        int16_t value = 99;
        EXPECT_FALSE(c.query ? con.dev.QueryWord(0xA0, &value) : con.dev.ReadWord(0xA0, &value)) << c.name;
        EXPECT_EQ(con.Writes().size(), c.attempts) << c.name;
        // The replies carry 5 and the variable started at 99, so 0 shows that a failure clears the
        // output and passes nothing on.
        EXPECT_EQ(value, 0) << c.name;
    }
}

TEST(QMTRecords, RelayedRecordCommands) {
    Spectro con(qmtsim::Spectrophotometer());
    char text[19];
    EXPECT_TRUE(con.dev.Command71(3, text));
    EXPECT_STREQ(text, "Info 3            ");
    uint8_t value = 0;
    EXPECT_TRUE(con.dev.Command5B(4, &value));
    EXPECT_EQ(value, 5);

    const uint16_t words[2] = {0x0102, 0x0304};
    uint8_t c[2] = {};
    int16_t d = 0;
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint16_t status = 9;
    EXPECT_TRUE(con.dev.Command6B(0xABCD, words, c, &d, &status));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";6BCDAB02010403"));
    EXPECT_EQ(c[0], 0x11);
    EXPECT_EQ(d, 0x0406);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(con.bench.readTimeouts.back(), 15000);

    con.instrument.QueueReply(":6C11220600" "0200\r\n");  // a status word that is not 0
    // Mode 3 sends without a preamble, which is why the 6D frame below is expected with 0 bytes in
    // front and the 6B frame above with 150.
    con.dev.SetWakeMode(3);
    EXPECT_FALSE(con.dev.Command6B(1, words, c, &d, &status));
    EXPECT_EQ(con.dev.GetLastStatus(), 2);

    uint8_t data[512];
    // The cast wraps at 256, so the block holds 0 to 255 twice and covers each byte value.
    for (int i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_TRUE(con.dev.Command6D(7, words, data, &status));
    std::vector<uint8_t> bytes(data, data + 512);
    EXPECT_EQ(con.Writes().back(), Frame(0, ";6D070002010403" + qmtsim::Hex(bytes)));

    // Three ones switch the wake-up off, the same bytes that SwitchWakeMode(false) sends.
    const uint8_t three[3] = {1, 1, 1};
    EXPECT_TRUE(con.dev.Command33(three));
    EXPECT_TRUE(con.instrument.WakeSwitchedOff());
}

}  // namespace
