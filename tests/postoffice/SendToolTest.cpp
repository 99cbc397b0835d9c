// vireon-send's command line and answer decoding, and both tools run
// end to end against an in-process server.
#include <algorithm>

#include "PostOfficeTestSupport.h"
#include "SendArgs.h"

using namespace potest;

namespace {

// Returns the bytes as hex pairs and the verdict in ok; the error text is dropped.
std::string Encode(const std::string& field, bool& ok) {
    MyMemoryBlock b;
    std::string error;
    ok = AppendField(field, b, error);
    return b.ToHex();
}

// Numbers go out low byte first: s:260 is 0x0104 and gives 04 01. S puts a 4-byte count in front,
// of bytes and not characters (the accented letter makes two), while t ends in a zero byte and has
// no count. l takes 4 bytes, though long has 8 on 64-bit Linux. The type ends at the first colon,
// so S:a:b keeps its second one.
TEST(SendArgs, FieldsEncodeAsTheBlockTypes) {
    struct Case {
        const char* field;
        const char* hex;
    } cases[] = {
        {"c:-1", "ff"},
        {"c:127", "7f"},
        {"uc:200", "c8"},
        {"s:260", "04 01"},
        {"s:-2", "fe ff"},
        {"us:65535", "ff ff"},
        {"i:-2", "fe ff ff ff"},
        {"i:0x40", "40 00 00 00"},
        {"l:2147483647", "ff ff ff 7f"},
        {"l:-1", "ff ff ff ff"},
        {"f:1.5", "00 00 c0 3f"},
        {"f:-0.25", "00 00 80 be"},
        {"S:ab", "02 00 00 00 61 62"},
        {"S:", "00 00 00 00"},
        {"S:h\xc3\xa9", "03 00 00 00 68 c3 a9"},
        {"S:a:b", "03 00 00 00 61 3a 62"},
        {"t:ab", "61 62 00"},
        {"t:", "00"},
        {"x:0aFF", "0a ff"},
        {"x:01 02", "01 02"},
        {"x:", ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Encode(c.field, ok), c.hex) << c.field;
        EXPECT_TRUE(ok) << c.field;
    }
    // Several of these sit one step outside a range, such as c:128 and c:-129 around -128 to 127.
    // x:0 1 fails because a space may part bytes but not the two digits of one, and C:1 because
    // case counts.
    for (const char* bad : {"c:128", "c:-129", "uc:-1", "uc:256", "s:32768", "us:65536", "i:2147483648", "l:1.5",
                            "i:", "i:12a", "f:abc", "f:", "f:1,5", "x:abc", "x:0g", "x:0 1", "q:1", "c", "C:1"}) {
        bool ok = true;
        Encode(bad, ok);
        EXPECT_FALSE(ok) << bad;
    }
}

TEST(SendArgs, CommandLine) {
    SendArgs a;
    std::string error;
    // A bare number is enough; the rest comes from the defaults checked here.
    ASSERT_TRUE(ParseSendArgs({"6"}, a, error));
    EXPECT_EQ(a.to, "QMTSER");
    EXPECT_EQ(a.timeoutMs, 10000);
    EXPECT_TRUE(a.as.empty());
    EXPECT_TRUE(a.decode.empty());
    EXPECT_EQ(a.number, 6);

    ASSERT_TRUE(ParseSendArgs({"--to", "SRV", "--as=ME", "--timeout", "250", "--decode", "c,S,x4", "-3", "c:1",
                               "S:--to"},
                              a, error))
        << error;
    // Both --to SRV and --as=ME are accepted spellings. -3 was taken as the message number, not as
    // an option, and what follows the number is a field, so S:--to is text: length 4, then 2d 2d
    // 74 6f.
    EXPECT_EQ(a.to, "SRV");
    EXPECT_EQ(a.as, "ME");
    EXPECT_EQ(a.timeoutMs, 250);
    EXPECT_EQ(a.decode, (std::vector<std::string>{"c", "S", "x4"}));
    EXPECT_EQ(a.number, -3);
    EXPECT_EQ(a.block.ToHex(), "01 04 00 00 00 2d 2d 74 6f");

    // A repeat count in front of a decode type.
    ASSERT_TRUE(ParseSendArgs({"--decode", "c,36f,uc,2x3", "15"}, a, error)) << error;
    // 1 + 36 + 1 + 2 = 40 entries: c at 0, f at 1 to 36, uc at 37, then x3 twice. Digits in front
    // are a repeat count, those behind x belong to the type.
    ASSERT_EQ(a.decode.size(), 40u);
    EXPECT_EQ(a.decode.front(), "c");
    EXPECT_EQ(std::count(a.decode.begin(), a.decode.end(), "f"), 36);
    EXPECT_EQ(a.decode[37], "uc");
    EXPECT_EQ(a.decode.back(), "x3");

    ASSERT_TRUE(ParseSendArgs({"--help"}, a, error));
    EXPECT_TRUE(a.help);

    // Among the refusals are a missing number, a missing or empty option value, and decode counts
    // that are zero, lack a type or are far too large.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--to", "SRV"},
        {"--to"},
        {"--to=", "6"},
        {"--timeout", "-1", "6"},
        {"--timeout", "soon", "6"},
        {"--decode", "c,,S", "6"},
        {"--decode", "x0", "6"},
        {"--decode", "z", "6"},
        {"--decode", "0f", "6"},
        {"--decode", "3", "6"},
        {"--decode", "2x", "6"},
        {"--decode", "99999999f", "6"},
        {"--verbose", "6"},
        {"six"},
        {"6", "c:999"},
        {"6", "--to", "SRV"},  // options come before the number
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& s : args) joined += s + " ";
        EXPECT_FALSE(ParseSendArgs(args, a, error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
    }
}

TEST(SendArgs, DecodePrintsOneFieldPerLine) {
    MyMemoryBlock answer;
    // The block carries no type marks, so the decode list below has to name the same types in the
    // order written here.
    answer << static_cast<char>(-1) << static_cast<unsigned char>(200) << static_cast<short>(260)
           << static_cast<unsigned short>(65535) << -7 << 70000L << 1.5f << std::string("name");
    answer.PutText("text");
    // Three raw bytes, split below into x2 and the one byte left for x.
    answer.Put("\x01\x02\x03", 3);
    std::vector<std::string> lines;
    ASSERT_TRUE(DecodeAnswer({"c", "uc", "s", "us", "i", "l", "f", "S", "t", "x2", "x"}, answer, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"-1", "200", "260", "65535", "-7", "70000", "1.5", "name", "text",
                                               "01 02", "03"}));

    // Shorter than the types: what was complete is kept.
    lines.clear();
    // c uses the first byte; i needs 4 and finds 2, so the call fails but the 0 stays in lines.
    EXPECT_FALSE(DecodeAnswer({"c", "i"}, MyMemoryBlock(std::vector<uint8_t>{0, 1, 2}), lines));
    EXPECT_EQ(lines, std::vector<std::string>{"0"});
    lines.clear();
    // With 2 bytes to hand, x4 adds no line at all rather than a partial one.
    EXPECT_FALSE(DecodeAnswer({"x4"}, MyMemoryBlock(std::vector<uint8_t>{1, 2}), lines));
    EXPECT_TRUE(lines.empty());
}

class ToolsTest : public ServerTest {};

// Runs the real program once per case. Exit status 0 means answered, 3 no answer in time, and 2
// covers both a wrong command line and a connection that could not be made.
TEST_F(ToolsTest, SendPrintsTheAnswerOrSaysWhyNot) {
    std::vector<TALVEXEvent> kept;
    server->ChangeMessageHdl(47, [this](TALVEXEvent& e) {
        // An answer without bytes is still an answer: the tool prints an empty line and exits with
        // 0.
        server->Answer(e, MyMemoryBlock());
        return 0L;
    }, 1);
    server->ChangeMessageHdl(50, [&](TALVEXEvent& e) {
        kept.push_back(e);  // never answered
        return 0L;
    }, 1);
    struct Case {
        std::vector<std::string> args;
        int exit;
        // All of standard output. Without --decode that is one line of hex; the same 00 04 01 read
        // as c,s becomes 0 and 260 on two lines.
        const char* out;
    } cases[] = {
        {{"--to", "TESTSRV", "6"}, 0, "00 04 01\n"},
        {{"--to", "TESTSRV", "--decode", "c,s", "6"}, 0, "0\n260\n"},
        {{"--to", "TESTSRV", "20", "c:-1", "s:260", "S:h\xc3\xa9", "t:x", "x:0aff", "f:1.5", "l:7"},
         0,
         "ff 04 01 03 00 00 00 68 c3 a9 78 00 0a ff 00 00 c0 3f 07 00 00 00\n"},
        {{"--to", "TESTSRV", "--decode", "S,t", "20", "S:a b", "t:c"}, 0, "a b\nc\n"},
        {{"--to", "TESTSRV", "--decode", "c,2uc,f", "20", "c:1", "uc:2", "uc:3", "f:0.5"}, 0, "1\n2\n3\n0.5\n"},
        {{"--to", "TESTSRV", "47"}, 0, "\n"},
        {{"--to", "TESTSRV", "--timeout", "300", "50"}, 3, ""},
        {{"--to", "NOBODY", "6"}, 2, ""},
        {{"--to", "TESTSRV", "--as", "TESTSRV", "6"}, 2, ""},  // that name is taken
        {{"--to", "TESTSRV", "6", "--decode"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& s : c.args) joined += s + " ";
        SCOPED_TRACE(joined);
        ToolResult r = RunTool("vireon-send", c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_EQ(r.out, c.out);
        // Standard error must be silent on success and say something on failure.
        EXPECT_EQ(r.err.empty(), c.exit == 0) << r.err;
    }
    // The request that timed out arrived exactly once, so the tool did not send it again.
    EXPECT_EQ(kept.size(), 1u);

    // Usage on standard output, exit status 0.
    for (const char* tool : {"vireon-send", "vireon-listen"}) {
        SCOPED_TRACE(tool);
        ToolResult r = RunTool(tool, {"--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // rfind with position 0 looks at the beginning alone, which makes this a starts-with test.
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ToolsTest, SendUsesItsNameAndItsDepartureIsReported) {
    std::vector<std::string> gone;
    // Message 1 reaches this handler when a client leaves, with the name of the one that left.
    server->ChangeMessageHdl(1, [&](TALVEXEvent& e) {
        gone.push_back(e.GetApplicationName());
        return 0L;
    }, 1);
    ToolResult r = RunTool("vireon-send", {"--to", "TESTSRV", "--as", "MYSEND", "45"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "00\n");
    EXPECT_TRUE(Registered("MYSEND"));
    // The tool can be gone before the server has noticed the closed connection, so the departure
    // may need more turns of the loop.
    ASSERT_TRUE(PumpUntil([&] { return !gone.empty(); }));
    EXPECT_EQ(gone, std::vector<std::string>{"MYSEND"});
}

TEST_F(ToolsTest, ListenRegistersAndPrintsWhatItReceives) {
    std::vector<std::string> gone;
    server->ChangeMessageHdl(1, [&](TALVEXEvent& e) {
        gone.push_back(e.GetApplicationName());
        return 0L;
    }, 1);
    // 47 answers empty, then pushes the device state to the sender.
    bool registered47 = false;
    // The answer goes out before the push, and the push before registered47 is set, so 44 is sent
    // ahead of the messages that wait for the flag.
    server->ChangeMessageHdl(47, [this, &registered47](TALVEXEvent& e) {
        server->Answer(e, MyMemoryBlock());
        server->Send(e.GetApplicationName(), "44", Block({2}));
        registered47 = true;
        return 0L;
    }, 1);
    // Set once both messages are accepted, so that later passes of tick do not send them again.
    bool sent = false;
    ToolResult r = RunTool("vireon-listen",
                           {"--as", "LISTENER", "--to", "TESTSRV", "--register", "45,47", "--count", "3",
                            "--timeout", "10000"},
                           [&] {
                               if (!sent && registered47 && server->IsConnected("LISTENER")) {
                                   sent = server->Send("LISTENER", "43", Block({1, 2})) &&
                                          server->Send("LISTENER", "81", MyMemoryBlock());
                               }
                           });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The third message meets --count 3 and ends the tool with 0. 81 has an empty block, so its
    // line is the number with no space behind it.
    EXPECT_EQ(r.out, "44 02\n43 01 02\n81\n");
    // Each answered registration is reported where the messages' format
    // does not change.
    EXPECT_EQ(r.err, "vireon-listen: registered 45\nvireon-listen: registered 47\n");
    ASSERT_TRUE(PumpUntil([&] { return !gone.empty(); }));
    EXPECT_EQ(gone, std::vector<std::string>{"LISTENER"});

    // Fewer messages than asked for in time; no server at all.
    r = RunTool("vireon-listen", {"--to", "TESTSRV", "--count", "1", "--timeout", "200"});
    EXPECT_EQ(r.exitCode, 3);
    r = RunTool("vireon-listen", {"--to", "NOBODY", "--timeout", "200"});
    EXPECT_EQ(r.exitCode, 2);
    // A count of 0 is refused, with the same status as a missing server.
    r = RunTool("vireon-listen", {"--count", "0"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(ToolsTest, ListenReportsOnlyWhatHappened) {
    std::vector<TALVEXEvent> kept;
    server->ChangeMessageHdl(50, [&](TALVEXEvent& e) {
        kept.push_back(e);  // never answered
        return 0L;
    }, 1);
    // Answer 1 counts as a refusal; answer 0, as from 45 below, as success.
    server->ChangeMessageHdl(15, [this](TALVEXEvent& e) {
        server->Answer(e, Block({1}));  // what a request without its fields gets
        return 0L;
    }, 1);
    // Counts the requests that really arrived, so that what the tool reports can be held against
    // what it asked.
    int asked45 = 0;
    server->ChangeMessageHdl(45, [&](TALVEXEvent& e) {
        ++asked45;
        server->Answer(e, Block({0}));
        return 0L;
    }, 1);
    // Status 1 is a refused registration, 2 a wrong command line, 3 a spent deadline.
    // Registrations go out one after the other in the order given: 45 is confirmed before 15 is
    // refused.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;  // the start of standard error
        int asked45;
    } cases[] = {
        {{"--register", "45,15", "--timeout", "10000"},
         1,
         "vireon-listen: registered 45\nvireon-listen: registration 15 refused (answer 01)\n",
         1},
        // The deadline is spent on 50: 45 is not asked with a time-out of its own.
        {{"--register", "50,45", "--timeout", "300"}, 3, "vireon-listen: no answer to registration 50 in time\n", 0},
        {{"foo"}, 2, "vireon-listen: unknown option: foo\n", 0},
        {{"--version"}, 2, "vireon-listen: unknown option: --version\n", 0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // The handler adds to the same variable in each case, so the count starts afresh here.
        asked45 = 0;
        std::vector<std::string> args = {"--to", "TESTSRV"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = RunTool("vireon-listen", args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        // Compares the beginning alone, which leaves the tool free to print more after it.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(asked45, c.asked45);
    }
}

}  // namespace
