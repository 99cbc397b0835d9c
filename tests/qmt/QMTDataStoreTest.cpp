// The data store: texts, named entries and 512-byte blocks with their sum.
#include <cstring>
#include <gtest/gtest.h>

#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Spectro = Connected<>;

// The array holds exactly twelve bytes: eleven characters and one 0. The commands and NameHex work
// on that fixed width, so a shorter name such as kOther is filled up with zeros.
const char kName[12] = {'p', 'r', 'o', 'f', 'i', 'l', 'e', '.', 'd', 'a', 't', 0};
const char kOther[12] = {'o', 't', 'h', 'e', 'r', 0, 0, 0, 0, 0, 0, 0};

// Takes all twelve bytes, zeros included, so a name is 24 digits in the expected frame whatever
// its text length.
std::string NameHex(const char* name) { return qmttest::Hex(name, 12); }

TEST(QMTDataStore, BlockSum) {
    struct Case {
        uint8_t fill;
        uint16_t sum;
    };
    // The sum keeps its low 16 bits, and a result of 0 becomes 1. 512 * 0xFF = 0x1FE00 gives
    // 0xFE00, while 512 * 0x80 = 0x10000 wraps to 0 and so gives 1, like the block of zeros.
    for (Case c : {Case {0, 1}, Case {0xFF, 0xFE00}, Case {1, 512}, Case {0x80, 1}}) {
        uint8_t block[512];
        std::memset(block, c.fill, sizeof block);
        EXPECT_EQ(QMTProtokoll::BlockSum(block), c.sum) << int(c.fill);
    }
}

TEST(QMTDataStore, BlocksGoOutAndComeBackWithTheirSum) {
    Spectro con(qmtsim::Spectrophotometer());
    QMTxx& d = con.dev;
    // 1024 bytes make two blocks, and the size goes out low byte first: 0x400 becomes "00040000".
    // The transfers below need this entry, hence the ASSERT.
    ASSERT_TRUE(d.CommandC8_19(kName, 1, 1024));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";C819" + NameHex(kName) + "01" + "00040000"));

    struct Case {
        uint8_t fill;
        const char* sum;
    };
    // The sum travels low byte first too: 1 is sent as "0100" and 0xFE00 as "00FE".
    for (Case c : {Case {0, "0100"}, Case {0xFF, "00FE"}}) {
        uint8_t block[512];
        std::memset(block, c.fill, sizeof block);
        EXPECT_TRUE(d.CommandC8_20(kName, 512, block));
        EXPECT_EQ(con.Writes().back(),
                  Frame(150, ";C820" + NameHex(kName) + "00020000" + std::string(1024, c.fill ? 'F' : '0') + c.sum));

        uint8_t back[512];
        uint8_t flag = 9;
        // The buffer and the flag start with values that no correct reply gives here, so a call
        // that returns true without filling them is noticed.
        std::memset(back, 0x55, sizeof back);
        EXPECT_TRUE(d.CommandC8_21(kName, 512, back, &flag));
        EXPECT_EQ(con.Writes().back(), Frame(150, ";C821" + NameHex(kName) + "00020000"));
        EXPECT_EQ(std::memcmp(back, block, sizeof back), 0);
        EXPECT_EQ(flag, 1);  // the entry's last block
    }
    // Both rounds wrote at offset 512, so byte 511 must still be 0 and byte 512 must hold the
    // second fill. The name needs its explicit length because it contains a 0.
    const std::vector<uint8_t>& stored = *con.instrument.StoreEntry(std::string(kName, 12));
    EXPECT_EQ(stored[511], 0);
    EXPECT_EQ(stored[512], 0xFF);
}

TEST(QMTDataStore, ABlockThatDoesNotMatchItsSumIsRefused) {
    Spectro con(qmtsim::Spectrophotometer());
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
    };
    const std::string zeros(1024, '0');
    // After C904 come 1024 digits of data, the sum, the flag and the result byte. With the first
    // data byte changed to 2 the sum would be 2, which no longer matches the 1 that was sent.
    const Case cases[] = {
        {"zeros with sum 1", ":C904" + zeros + "0100" + "01" + "00\r\n", true},
        {"zeros with sum 0", ":C904" + zeros + "0000" + "01" + "00\r\n", false},
        {"one byte changed", ":C90402" + zeros.substr(2) + "0100" + "01" + "00\r\n", false},
        {"result byte not 0", ":C904" + zeros + "0100" + "01" + "02\r\n", false},
        {"another kind", ":C901" + std::string("00") + "\r\n", false},
    };
    for (const Case& c : cases) {
        con.instrument.QueueReply(c.reply);
        uint8_t block[512];
        std::memset(block, 0x55, sizeof block);
        uint8_t flag = 9;
        EXPECT_EQ(con.dev.CommandC8_21(kName, 0, block, &flag), c.ok) << c.name;
        // A refused reply must clear the outputs, not merely leave them alone: the 0x55 filling
        // and the 9 have to be gone.
        if (!c.ok) {
            EXPECT_EQ(flag, 0) << c.name;
            for (uint8_t b : block) ASSERT_EQ(b, 0) << c.name;
        }
    }
}

TEST(QMTDataStore, TextsAndEntries) {
    Spectro con(qmtsim::Spectrophotometer());
    QMTxx& d = con.dev;
    char text[129];
    // All 129 bytes are filled, without a terminator, so the empty string below can only come from
    // the command writing one.
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(d.CommandC8_00(text));  // nothing stored yet: length 0
    EXPECT_STREQ(text, "");

    EXPECT_TRUE(d.CommandC8_01("Hello"));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";C8010548656C6C6F"));
    EXPECT_TRUE(d.CommandC8_00(text));
    EXPECT_STREQ(text, "Hello");

    std::string longText(200, 'L');
    EXPECT_TRUE(d.CommandC8_0B(longText.c_str()));
    EXPECT_TRUE(d.CommandC8_0A(text));
    EXPECT_EQ(std::string(text), std::string(128, 'L'));  // the buffer keeps 128 characters
    // Emptied first, so that the empty list below proves the over-long text was refused before
    // anything was sent.
    con.bench.Clear();
    EXPECT_FALSE(d.CommandC8_0B(std::string(256, 'T').c_str()));  // its length does not fit a byte
    EXPECT_TRUE(con.Writes().empty());

    // 600 bytes fill one block of 512 and 88 bytes of a second, which is why the entry reports 2
    // blocks below.
    ASSERT_TRUE(d.CommandC8_19(kName, 0, 600));
    uint16_t count = 0;
    EXPECT_TRUE(d.CommandC8_17(&count));
    EXPECT_EQ(count, 1);
    const uint16_t index = 0;
    char entry[13];
    int blocks = 0;
    EXPECT_TRUE(d.CommandC8_18(&index, entry, &blocks));
    EXPECT_EQ(std::string(entry, 12), std::string(kName, 11) + '\0');
    EXPECT_EQ(blocks, 2);
    int32_t size = 0;
    uint8_t b[4], c[3], flag;
    EXPECT_TRUE(d.CommandC8_16(kName, &size, b, c, &flag));
    EXPECT_EQ(size, 600);
    EXPECT_TRUE(d.CommandC8_15(kName, kOther));
    EXPECT_FALSE(d.CommandC8_16(kName, &size, b, c, &flag));  // renamed: result byte 1
    // The size was 600 from the call before, so 0 shows that a failed query clears it.
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(d.CommandC8_1E(kOther, 2));
    EXPECT_EQ(con.bench.readTimeouts.back(), 3000);
    EXPECT_TRUE(d.CommandC8_1F(kOther));
    EXPECT_TRUE(d.CommandC8_17(&count));
    EXPECT_EQ(count, 0);
}

TEST(QMTDataStore, OneAttemptOnly) {
    Spectro con(qmtsim::Spectrophotometer());
    con.dev.SetWakeMode(0);
    struct Case {
        const char* name;
        std::string reply;
        std::function<bool(QMTxx&)> run;
    };
    const Case cases[] = {
        {"time-out", "", [](QMTxx& d) { return d.CommandC8_1F(kName); }},
        {"kind 1 to sub-code 0x16", ":C90100\r\n",
         [](QMTxx& d) {
             int32_t a;
             uint8_t b[4], c[3], f;
             return d.CommandC8_16(kName, &a, b, c, &f);
         }},
        {"lower-case digits", ":C9010a\r\n", [](QMTxx& d) { return d.CommandC8_1F(kName); }},
    };
    for (const Case& c : cases) {
        con.bench.Clear();
        // Set again for each case because a time-out can leave another mode behind. Mode 0 is
        // where other commands step up and repeat, so a single write here shows that the data
        // store does not.
        con.dev.SetWakeMode(0);
        con.instrument.QueueReply(c.reply);
        EXPECT_FALSE(c.run(con.dev)) << c.name;
        EXPECT_EQ(con.Writes().size(), 1u) << c.name;
    }
}

}  // namespace
