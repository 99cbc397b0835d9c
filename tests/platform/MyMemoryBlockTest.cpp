/*
 * Checks the byte block that values are written to and read back from in the same order. The bytes
 * carry no type marks, so a reader must ask for the same types in the same sequence as the writer.
 * The tests cover the round trip, the exact bytes of several types, and reads that run past the
 * end, which give zeros or empty text and mark the block as short instead of failing.
 */
#include <climits>
#include <cstring>
#include <gtest/gtest.h>

#include "MyMemoryBlock.h"

namespace {

TEST(MyMemoryBlock, EveryFieldTypeRoundTrips) {
    const std::vector<uint8_t> raw = {0x00, 0x01, 0x7f, 0x80, 0xff};
    MyMemoryBlock out;
    // The integers are mostly the limits of their types. The larger long is INT_MAX because only
    // 32 bits of a long are stored. Both floats are exact in binary, so they can be compared for
    // equality.
    out << char(-128) << static_cast<unsigned char>(255) << short(SHRT_MIN) << static_cast<unsigned short>(65535)
        << int(INT_MIN) << long(-1) << long(INT_MAX) << 3.25f << -0.5f << std::string("Grüße") << std::string();
    out.PutText("zero-terminated");
    out.PutText("");
    // Put stores no length, so the reader has to know how many bytes to ask for.
    out.Put(raw.data(), raw.size());

    MyMemoryBlock in(out.Bytes());
    char c;
    unsigned char uc;
    short s;
    unsigned short us;
    int i;
    long l1, l2;
    float f1, f2;
    std::string str, empty;
    in >> c >> uc >> s >> us >> i >> l1 >> l2 >> f1 >> f2 >> str >> empty;
    EXPECT_EQ(c, -128);
    EXPECT_EQ(uc, 255);
    EXPECT_EQ(s, SHRT_MIN);
    EXPECT_EQ(us, 65535);
    EXPECT_EQ(i, INT_MIN);
    EXPECT_EQ(l1, -1);
    EXPECT_EQ(l2, INT_MAX);
    EXPECT_EQ(f1, 3.25f);
    EXPECT_EQ(f2, -0.5f);
    EXPECT_EQ(str, "Grüße");
    EXPECT_EQ(empty, "");
    // GetText stops at the zero byte and consumes it; otherwise the empty text and the raw bytes
    // after it would be read from the wrong place.
    EXPECT_EQ(in.GetText(), "zero-terminated");
    EXPECT_EQ(in.GetText(), "");
    std::vector<uint8_t> back(raw.size());
    in.Get(back.data(), back.size());
    EXPECT_EQ(back, raw);
    // Together these two show that the reads took exactly what was written: more would mark the
    // block short, less would leave bytes over.
    EXPECT_FALSE(in.IsShort());
    EXPECT_EQ(in.Remaining(), 0u);
}

// The wire form: little-endian, long is 32 bits, String is count + bytes.
TEST(MyMemoryBlock, WireEncoding) {
    struct Case {
        const char* name;
        void (*write)(MyMemoryBlock&);
        const char* hex;
    };
    // For example, -2 as 32 bits is fffffffe and 1.0f is 3f800000, each stored lowest byte first.
    // A String of two characters starts with the four-byte count 2, while a text has no count and
    // ends in a zero byte.
    const Case cases[] = {
        {"short", [](MyMemoryBlock& b) { b << short(0x1234); }, "34 12"},
        {"ushort", [](MyMemoryBlock& b) { b << static_cast<unsigned short>(0xfffe); }, "fe ff"},
        {"int", [](MyMemoryBlock& b) { b << int(0x01020304); }, "04 03 02 01"},
        {"long is 4 bytes", [](MyMemoryBlock& b) { b << long(-2); }, "fe ff ff ff"},
        {"float", [](MyMemoryBlock& b) { b << 1.0f; }, "00 00 80 3f"},
        {"String", [](MyMemoryBlock& b) { b << std::string("ab"); }, "02 00 00 00 61 62"},
        {"text", [](MyMemoryBlock& b) { b.PutText("ab"); }, "61 62 00"},
    };
    for (const Case& c : cases) {
        MyMemoryBlock b;
        c.write(b);
        EXPECT_EQ(b.ToHex(), c.hex) << c.name;
    }
}

// Every read past the end yields zero or empty, stays inside the block and
// marks it short.
TEST(MyMemoryBlock, ShortReads) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Each reader starts with a value that is neither zero nor empty, so the read must
        // overwrite it to pass; leaving it untouched is not enough.
        bool (*readIsZero)(MyMemoryBlock&);
    };
    const Case cases[] = {
        {"char from empty", {}, [](MyMemoryBlock& b) { char v = 1; b >> v; return v == 0; }},
        {"uchar from empty", {}, [](MyMemoryBlock& b) { unsigned char v = 1; b >> v; return v == 0; }},
        {"short from 1 byte", {0x11}, [](MyMemoryBlock& b) { short v = 1; b >> v; return v == 0; }},
        {"ushort from 1 byte", {0x11}, [](MyMemoryBlock& b) { unsigned short v = 1; b >> v; return v == 0; }},
        {"int from 3 bytes", {1, 2, 3}, [](MyMemoryBlock& b) { int v = 1; b >> v; return v == 0; }},
        {"long from 3 bytes", {1, 2, 3}, [](MyMemoryBlock& b) { long v = 1; b >> v; return v == 0; }},
        {"float from 2 bytes", {1, 2}, [](MyMemoryBlock& b) { float v = 1; b >> v; return v == 0.0f; }},
        {"String without count", {5, 0}, [](MyMemoryBlock& b) { std::string v = "x"; b >> v; return v.empty(); }},
        {"String count past end", {10, 0, 0, 0, 'a', 'b', 'c'},
         [](MyMemoryBlock& b) { std::string v = "x"; b >> v; return v.empty(); }},
        {"String huge count", {0xff, 0xff, 0xff, 0xff, 'a'},
         [](MyMemoryBlock& b) { std::string v = "x"; b >> v; return v.empty(); }},
        {"text from empty", {}, [](MyMemoryBlock& b) { return b.GetText().empty(); }},
        {"text without terminator", {'a', 'b'}, [](MyMemoryBlock& b) { return b.GetText().empty(); }},
        {"bytes past end", {7, 8},
         [](MyMemoryBlock& b) {
             uint8_t v[4] = {1, 1, 1, 1};
             b.Get(v, 4);
             // Get keeps the bytes that exist and fills the rest with zeros. Numbers differ: an
             // int from the bytes 1, 2, 3 is 0, not a value made of those three.
             return v[0] == 7 && v[1] == 8 && v[2] == 0 && v[3] == 0;
         }},
    };
    for (const Case& c : cases) {
        MyMemoryBlock b(c.bytes);
        EXPECT_TRUE(c.readIsZero(b)) << c.name;
        EXPECT_TRUE(b.IsShort()) << c.name;
        // A failed read also uses up what was left, such as the single byte that was too little
        // for a short, so no later read can start in the middle of a value.
        EXPECT_EQ(b.Remaining(), 0u) << c.name;
        // Further reads stay at the end.
        int after = 1;
        b >> after;
        EXPECT_EQ(after, 0) << c.name;
    }
}

TEST(MyMemoryBlock, ExactReadsAreNotShort) {
    // The boundary case: four bytes are just enough for a long, and reaching the end is not the
    // same as reading past it.
    MyMemoryBlock b(std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff});
    long v = 0;
    b >> v;
    EXPECT_EQ(v, -1);   // sign-extended from 32 bits
    EXPECT_FALSE(b.IsShort());
}

}  // namespace
