// The scanning-table commands: moves, queries, the key, and measuring at a
// position.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "Language.h"
#include "QMTTestBench.h"

using namespace qmttest;

namespace {

using Table = Connected<>;

// The scanning-table boxes show their text with blanks on both sides, and the tests compare the
// whole string.
std::string Framed(const std::string& text) { return "       " + text + "       "; }

// A move is sent once, whatever comes back. The table's error byte picks the text of the box;
// silence or a reply of another kind gets the general text instead.
TEST(QMTScan, MovesAndTheirErrors) {
    // The error byte is the index into errors, so error 5 shows errors[5]. In messages, 0 is the
    // title of the box and 1 the general text.
    TextSegment messages("SCANProtokollMeldungen"), errors("SCANErrorTypeTexte");
    struct Case {
        const char* name;
        uint8_t tableError;
        std::string reply;  // queued instead of the table's answer; "-" for none
        bool ok;
        std::string boxText;
    };
    // An empty reply stands for silence. The last row still fails the call, but without a box.
    const Case cases[] = {
        {"move", 0, "-", true, ""},
        {"error 5", 5, "-", false, errors[5]},
        {"error 3", 3, "-", false, errors[3]},
        {"time-out", 0, "", false, messages[1]},
        {"another kind", 0, ":D1830100\r\n", false, messages[1]},
        {"error 0x13 is no error", 0x13, "-", false, ""},
    };
    for (const Case& c : cases) {
        Table con(qmtsim::ScanningTable());
        // Set after Connected has searched and initialised, so the fault meets the move and not
        // the connection.
        con.instrument.SetTableError(c.tableError);
        if (c.reply != "-") con.instrument.QueueReply(c.reply);
        // A value that no command here sets for itself, so finding it again afterwards proves that
        // it was put back.
        con.dev.SetTimeout(4321);
        EXPECT_EQ(con.dev.ScanMoveTo(0, 10, 20), c.ok) << c.name;
        // The coordinates go low byte first: 10 is "0A00" and 20 is "1400". The list holds a
        // single frame for the failing rows as well, so a failed move is not repeated.
        EXPECT_EQ(con.Writes(), std::vector<std::string> {Frame(0, ";D000000A001400")}) << c.name;
        // The first character is read while the move's own time-out is in force, hence front().
        EXPECT_EQ(con.bench.readTimeouts.front(), 30000) << c.name;
        EXPECT_EQ(con.dev.GetTimeout(), 4321) << c.name;
        EXPECT_EQ(con.dev.GetWakeMode(), 3) << c.name;
        if (c.boxText.empty()) {
            EXPECT_TRUE(Boxes::shown.empty()) << c.name;
        } else {
            ASSERT_EQ(Boxes::shown.size(), 1u) << c.name;
            EXPECT_EQ(Boxes::shown[0].title, messages[0]) << c.name;
            EXPECT_EQ(Boxes::shown[0].text, Framed(c.boxText)) << c.name;
        }
        if (c.ok) {
            EXPECT_EQ(con.instrument.TableX(), 10);
            EXPECT_EQ(con.instrument.TableY(), 20);
        }
    }
}

// Runs each command in wake modes 1 and 3, first with an answer and then with silence. Mode and
// time-out must come back in both cases, or the next command would go out with the wrong preamble
// or wait for the wrong time.
TEST(QMTScan, EveryCommandLeavesWakeModeAndTimeOutAsTheyWere) {
    struct Case {
        const char* name;
        std::function<bool(QMTxx&)> run;
        const char* frame;
        int timeout;  // during the exchange; 0: the current one
    };
    // The frames also fix the width of the parameters: 0F sends 4 as one byte, "04", but 5 and 6
    // as words, "0500" and "0600".
    const Case cases[] = {
        {"01", [](QMTxx& d) { return d.ScanCommand01(1, 2); }, ";D00101000200", 30000},
        {"02", [](QMTxx& d) { return d.ScanCommand02(); }, ";D002", 60000},
        {"03", [](QMTxx& d) { return d.ScanCommand03(); }, ";D003", 0},
        {"04", [](QMTxx& d) { return d.ScanCommand04(); }, ";D004", 0},
        {"06", [](QMTxx& d) { return d.ScanCommand06(0); }, ";D00600", 30000},
        {"0A", [](QMTxx& d) { return d.ScanCommand0A(); }, ";D00A", 18000},
        {"0D", [](QMTxx& d) { return d.ScanCommand0D(4); }, ";D00D04", 30000},
        {"0E", [](QMTxx& d) { return d.ScanCommand0E(4); }, ";D00E04", 0},
        {"0F", [](QMTxx& d) { return d.ScanCommand0F(4, 5, 6); }, ";D00F0405000600", 0},
        {"10", [](QMTxx& d) { return d.ScanCommand10(); }, ";D010", 0},
        {"14", [](QMTxx& d) { return d.ScanCommand14(); }, ";D014", 0},
        {"26", [](QMTxx& d) { return d.ScanCommand26(1); }, ";D02601", 0},
        {"27", [](QMTxx& d) { return d.ScanCommand27(1); }, ";D02701", 0},
        {"FB", [](QMTxx& d) { return d.ScanCommandFB(1, 2, 3); }, ";D0FB0102000300", 0},
        {"FC", [](QMTxx& d) { return d.ScanCommandFC(1, 2, 3); }, ";D0FC0102000300", 0},
    };
    for (int wake : {1, 3}) {
        for (const Case& c : cases) {
            Table con(qmtsim::ScanningTable());
            con.dev.SetWakeMode(wake);
            con.dev.SetTimeout(4321);
            EXPECT_TRUE(c.run(con.dev)) << c.name;
            // No preamble is expected in mode 1 either: the table's commands go out without one
            // whatever mode is set.
            EXPECT_EQ(con.Writes(), std::vector<std::string> {Frame(0, c.frame)}) << c.name;
            EXPECT_EQ(con.bench.readTimeouts.front(), c.timeout ? c.timeout : 4321) << c.name;
            EXPECT_EQ(con.dev.GetWakeMode(), wake) << c.name;
            EXPECT_EQ(con.dev.GetTimeout(), 4321) << c.name;

            // A failure (silence) sets the long preamble for other commands;
            // the table's commands put the mode back all the same.
            con.instrument.QueueReply("");
            EXPECT_FALSE(c.run(con.dev)) << c.name;
            EXPECT_EQ(con.dev.GetWakeMode(), wake) << c.name;
            EXPECT_EQ(con.dev.GetTimeout(), 4321) << c.name;
        }
    }
}

TEST(QMTScan, QueriesOfTheTable) {
    Table con(qmtsim::ScanningTable());
    QMTxx& d = con.dev;
    // The buffers leave room for the closing zero that EXPECT_STREQ needs: "TBL-0001" takes 8
    // characters of 9.
    char model[19], text[9], version[13];
    EXPECT_TRUE(d.ScanReadModelName(model));
    EXPECT_STREQ(model, "RavoscanT");
    EXPECT_TRUE(d.IsRavoscanT());
    uint16_t serial[2];
    EXPECT_TRUE(d.ScanCommand31(serial));
    // The serial number comes as two words, the low one first: 70001 is 1 * 65536 + 4465.
    EXPECT_EQ(serial[1] * 65536u + serial[0], 70001u);
    EXPECT_TRUE(d.ScanCommand32(text));
    EXPECT_STREQ(text, "TBL-0001");
    int16_t size[3];
    EXPECT_TRUE(d.ScanCommand33(size));
    // The third value is negative, so the words must be taken as signed.
    EXPECT_EQ(std::vector<int16_t>(size, size + 3), (std::vector<int16_t> {600, 400, -1}));
    EXPECT_TRUE(d.ScanReadVersion(version));
    EXPECT_STREQ(version, "1.23");

    // The position queries below report where this move went. If it failed they would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(d.ScanMoveTo(0, 300, 200));
    uint16_t x = 0, y = 0, w = 0;
    int status = 0;
    EXPECT_TRUE(d.ScanCommand05(1, &x, &y, &status));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(d.ScanCommand15(3, &w, &x, &y, &status));
    EXPECT_EQ(w, 0x0102);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(status, 2);
    uint8_t a = 0;
    EXPECT_TRUE(d.ScanCommand24(&a));
    EXPECT_EQ(a, 1);
    // Not the same as ScanCommand26: this one goes out as a plain ";26", without the D0 in front.
    EXPECT_TRUE(d.Command26(&a));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(con.Writes().back(), Frame(0, ";26"));

    // The echo of 0x15 must be the parameter.
    con.instrument.QueueReply(":D181040201000000000002\r\n");
    EXPECT_FALSE(d.ScanCommand15(3, &w, &x, &y, &status));
    // w held 0x0102 from the good reply, and the refused one carries "0201" as well; 0 shows that
    // a failure clears it.
    EXPECT_EQ(w, 0);
    // Sub-code 0x05 wants two zero bytes.
    con.instrument.QueueReply(":D181010100000000000001\r\n");
    EXPECT_FALSE(d.ScanCommand05(1, &x, &y, &status));
    EXPECT_TRUE(Boxes::shown.empty());  // neither shows anything
}

// ScanCommand16 turns the notices on and ScanCommand17 turns them off. The key press itself stays
// set in the table until ScanCommand25 takes it, so the query before that finds 1 and the query
// after it finds 0.
TEST(QMTScan, KeyNoticesAndTheKey) {
    Table con(qmtsim::ScanningTable());
    QMTxx& d = con.dev;
    EXPECT_TRUE(d.ScanCommand16());
    EXPECT_TRUE(con.instrument.KeyNoticesOn());
    // The notice is handed to the test and not put into the port, so the queries below must learn
    // of the key from the table.
    std::string notice = con.instrument.PressKey();
    EXPECT_EQ(notice, ":D1820100\r\n");
    uint8_t pressed = 0;
    int sub = 0;
    EXPECT_TRUE(d.ScanCommand22(&pressed, &sub));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(sub, 0x22);
    EXPECT_TRUE(d.ScanCommand25(1));  // the key press is taken
    EXPECT_TRUE(d.ScanCommand23(&pressed, &sub));
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(d.ScanCommand17());
    EXPECT_FALSE(con.instrument.KeyNoticesOn());
    // Five frames for five calls; the key press adds none of its own.
    EXPECT_EQ(con.Writes(), (std::vector<std::string> {Frame(0, ";D016"), Frame(0, ";D022"), Frame(0, ";D02501"),
                                                        Frame(0, ";D023"), Frame(0, ";D017")}));
}

// On type 2 the command succeeds without sending anything. On type 3 it sends its frame and then
// runs the initialisation, whose effect on the wake mode must be undone.
TEST(QMTScan, Command0BInitialisesAgainExceptOnType2) {
    Table type2(qmtsim::ScanningTable());
    type2.dev.SetWakeMode(1);
    type2.dev.SetTimeout(4321);
    EXPECT_TRUE(type2.dev.ScanCommand0B());
    EXPECT_TRUE(type2.Writes().empty());
    EXPECT_EQ(type2.dev.GetWakeMode(), 1);
    EXPECT_EQ(type2.dev.GetTimeout(), 4321);

    qmtsim::Profile profile = qmtsim::ScanningTable();
    // Changed in the profile before the connection is made, because the device learns its type
    // while connecting.
    profile.deviceType = 3;
    Table type3(profile);
    type3.dev.SetWakeMode(1);
    EXPECT_TRUE(type3.dev.ScanCommand0B());
    // The first frame is the table's own and has no preamble; the three after it belong to the
    // initialisation and have the long one.
    EXPECT_EQ(type3.Writes(), (std::vector<std::string> {Frame(0, ";D00B"), Frame(150, ";"), Frame(150, ";2B"),
                                                          Frame(150, ";5A010405")}));
    EXPECT_EQ(type3.dev.GetWakeMode(), 1);  // the initialisation would have set 3
}

TEST(QMTScan, MeasureAtAPosition) {
    TextSegment errors("SCANErrorTypeTexte");
    // Every table here stands behind the same firmware 1.15: the version
    // each has is asked of it, not taken from an instrument before.
    auto profile = [](const char* version) {
        qmtsim::Profile p = qmtsim::ScanningTable();
        p.firmware = 115;
        p.tableVersion = version;
        return p;
    };
    const std::string move = Frame(0, ";D000000A001400");
    float spectrum[36];

    // Firmware 1.15 with a table of 1.23: the table moves and measures at once.
    Table fast(profile("1.23"));
    EXPECT_TRUE(fast.dev.ScanMeasure(10, 20, spectrum));
    EXPECT_EQ(fast.Writes(), (std::vector<std::string> {Frame(0, ";D034"), Frame(0, ";D0070A001400")}));
    EXPECT_EQ(std::memcmp(spectrum, fast.instrument.Current(), sizeof spectrum), 0);
    // Empties the bench but not the device, so the missing D034 below means that the device
    // remembered the version.
    fast.bench.Clear();
    EXPECT_TRUE(fast.dev.ScanMeasure(10, 20, spectrum));  // the version is known now
    EXPECT_EQ(fast.Writes(), std::vector<std::string> {Frame(0, ";D0070A001400")});
    // Init forgets the version. The Clear after it removes the frames of the initialisation, so
    // that D034 stands first in the list.
    fast.dev.Init();  // connected again: another table may stand there now
    fast.bench.Clear();
    EXPECT_TRUE(fast.dev.ScanMeasure(10, 20, spectrum));
    EXPECT_EQ(fast.Writes(), (std::vector<std::string> {Frame(0, ";D034"), Frame(0, ";D0070A001400")}));

    // A table of 1.22: move, prepare, trigger, read.
    Table slow(profile("1.22"));
    EXPECT_TRUE(slow.dev.ScanMeasure(10, 20, spectrum));
    // The trigger ";20" goes between ";B10000" and ";B10001", and the spectrum is read last.
    EXPECT_EQ(slow.Writes(), (std::vector<std::string> {Frame(0, ";D034"), move, Frame(0, ";D004"),
                                                         Frame(0, ";B10000"), Frame(0, ";20"), Frame(0, ";B10001"),
                                                         Frame(0, ";050900")}));
    EXPECT_EQ(std::memcmp(spectrum, slow.instrument.Current(), sizeof spectrum), 0);
    EXPECT_EQ(slow.dev.GetWakeMode(), 3);

    // A fast reply without a valid measurement fails; there is no slow try.
    Table invalid(profile("1.23"));
    // Queued in the order of the requests: the version first, then the measurement. The length is
    // given because the text contains zero bytes, at which a plain string would end.
    invalid.instrument.QueueReply(":D194" + qmttest::Hex("1.23\0\0\0\0\0\0\0\0", 12) + "\r\n");
    // 288 digits are 36 floats of 4 bytes, each byte written as two digits.
    invalid.instrument.QueueReply(":100900" + std::string(288, '0') + "00" + "0000\r\n");
    EXPECT_FALSE(invalid.dev.ScanMeasure(10, 20, spectrum));
    EXPECT_EQ(invalid.Writes(), (std::vector<std::string> {Frame(0, ";D034"), Frame(0, ";D0070A001400")}));
    // The array still held the result of the slow table, so zeros show that no old spectrum is
    // left after a failure.
    for (float v : spectrum) ASSERT_EQ(v, 0.0f);
    // No error byte says why: the general scanning-table text.
    ASSERT_EQ(Boxes::shown.size(), 1u);
    EXPECT_EQ(Boxes::shown[0].text, Framed(TextSegment("SCANProtokollMeldungen")[1]));

    // A spectrum read that fails in both passes: the general text as well,
    // not the trigger's "no error" left over.
    Table unread(profile("1.10"));
    // The move and the trigger are still answered, so the spectrum read is the step that fails.
    unread.instrument.SetUnansweredOn(0x05);
    EXPECT_FALSE(unread.dev.ScanMeasure(10, 20, spectrum));
    // Kept in a variable because Writes() returns a copy: begin() and end() taken from two calls
    // would belong to different vectors.
    const std::vector<std::string> reads = unread.Writes();
    // Compared by its end, so the count does not depend on the preamble. Two means one read in
    // each pass.
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const std::string& w) { return w.ends_with(";050900\r\n"); }),
              2);
    ASSERT_EQ(Boxes::shown.size(), 1u);
    EXPECT_EQ(Boxes::shown[0].text, Framed(TextSegment("SCANProtokollMeldungen")[1]));

    // A move that fails twice: its error is shown.
    Table blocked(profile("1.10"));
    blocked.instrument.SetTableError(5);
    EXPECT_FALSE(blocked.dev.ScanMeasure(10, 20, spectrum));
    // After a failed move nothing is prepared or triggered; the second pass starts with the move
    // again.
    EXPECT_EQ(blocked.Writes(), (std::vector<std::string> {Frame(0, ";D034"), move, move}));
    ASSERT_EQ(Boxes::shown.size(), 1u);
    EXPECT_EQ(Boxes::shown[0].text, Framed(errors[5]));

    // A trigger that fails: the instrument's error text.
    Table error(profile("1.10"));
    // The trigger's error is looked up in "ErrorTypeTexte", not in the table's own list of errors.
    error.instrument.SetExecutionError(0x21);
    EXPECT_FALSE(error.dev.ScanMeasure(10, 20, spectrum));
    ASSERT_EQ(Boxes::shown.size(), 1u);
    EXPECT_EQ(Boxes::shown[0].text, Framed(TextSegment("ErrorTypeTexte")[0x21]));
}

}  // namespace
