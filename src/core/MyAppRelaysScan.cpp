// Scanning-table relays and the device-type queries of the QMT family.
#include <cstring>

#include "MyApp.h"
#include "QMTxx.h"
#include "RelaySupport.h"

using namespace relays;

namespace {

// Messages whose request is one int passed on as a byte.
template <typename Command> long RelayByte(TALVEXEvent& event, QMTxx* device, Command command) {
    // Command is deduced from the argument, so a handler just names the device method. It has to
    // be a QMTxx method that accepts one byte and whose result Relay can take as success or
    // failure.
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    return Relay(event, device, [&](QMTxx& d) { return (d.*command)(Byte(a)); });
}

// Messages whose request is one uchar.
template <typename Command> long RelayUChar(TALVEXEvent& event, QMTxx* device, Command command) {
    MyMemoryBlock request = event.GetData();
    // Read as an unsigned char, not as an int like in RelayByte. Exchanging the two helpers would
    // take the wrong amount from the request, even though both hand one byte to the command.
    unsigned char a = 0;
    request >> a;
    return Relay(event, device, [&](QMTxx& d) { return (d.*command)(a); });
}

// Messages with a byte and two 16-bit values, all read as ints.
template <typename Command> long RelayByteWordWord(TALVEXEvent& event, QMTxx* device, Command command) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0, c = 0;
    // The three ints have to be read in this order; the narrowing to a byte and two words happens
    // just before the call.
    request >> a >> b >> c;
    return Relay(event, device, [&](QMTxx& d) { return (d.*command)(Byte(a), Word(b), Word(c)); });
}

// For commands without parameters or reply values. The request isn't read, so data a client sends
// along has no effect.
template <typename Command> long RelayPlain(TALVEXEvent& event, QMTxx* device, Command command) {
    return Relay(event, device, [&](QMTxx& d) { return (d.*command)(); });
}

// A device query: 0 and one flag byte, the flag 0 without a QMT device.
long AnswerFlag(TALVEXEvent& event, bool flag) {
    // Builds the answer without Relay, because a missing device is a valid answer to these queries
    // and not a failure. The handlers below therefore fold the null check into the flag.
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << static_cast<unsigned char>(flag ? 1 : 0);
    return AnswerBlock(event, answer);
}

}  // namespace

// Reads and narrows exactly as RelayByteWordWord does: mode as a byte, x and y as 16-bit words.
long MyApp::ScanMoveToHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int mode = 0, x = 0, y = 0;
    request >> mode >> x >> y;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanMoveTo(Byte(mode), Word(x), Word(y)); });
}

long MyApp::ScanCommand01Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0;
    request >> a >> b;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand01(Word(a), Word(b)); });
}

long MyApp::ScanCommand02Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand02); }
long MyApp::ScanCommand03Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand03); }
long MyApp::ScanCommand04Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand04); }
// Unlike its neighbours this command takes a parameter, so the request must hold an int.
long MyApp::ScanCommand06Hdl(TALVEXEvent& event) { return RelayByte(event, GetQMTDevice(), &QMTxx::ScanCommand06); }

long MyApp::ScanCommand05Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    uint16_t b = 0, c = 0;
    // The two words are unsigned and keep their value when widened, so 65535 stays 65535. The
    // third number already has 32 bits and goes out as it is.
    int d32 = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand05(Byte(a), &b, &c, &d32); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(b) << static_cast<int>(c) << d32; });
}

long MyApp::ScanCommand0AHdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand0A); }
long MyApp::ScanCommand0BHdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand0B); }
long MyApp::ScanCommand10Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand10); }
long MyApp::ScanCommand11Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand11); }
long MyApp::ScanCommand12Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand12); }
long MyApp::ScanCommand13Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand13); }
long MyApp::ScanCommand14Hdl(TALVEXEvent& event) { return RelayPlain(event, GetQMTDevice(), &QMTxx::ScanCommand14); }

// Works like ScanCommand05Hdl but with one more word, w, in front. A client therefore can't read
// both replies with the same layout.
long MyApp::ScanCommand15Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    uint16_t w = 0, b = 0, c = 0;
    int d32 = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand15(Byte(a), &w, &b, &c, &d32); },
        [&](MyMemoryBlock& answer) {
            answer << static_cast<int>(w) << static_cast<int>(b) << static_cast<int>(c) << d32;
        });
}

namespace {

// The counterpart of RelayByte: nothing is read from the request, and the command fills a byte and
// an int for the reply. The method passed in must take pointers to these two, in this order.
template <typename Command> long RelayByteAndInt(TALVEXEvent& event, QMTxx* device, Command command) {
    uint8_t a = 0;
    int b = 0;
    return Relay(
        event, device, [&](QMTxx& d) { return (d.*command)(&a, &b); },
        [&](MyMemoryBlock& answer) { answer << a << b; });
}

}  // namespace

long MyApp::ScanCommand22Hdl(TALVEXEvent& event) {
    return RelayByteAndInt(event, GetQMTDevice(), &QMTxx::ScanCommand22);
}

long MyApp::ScanCommand23Hdl(TALVEXEvent& event) {
    return RelayByteAndInt(event, GetQMTDevice(), &QMTxx::ScanCommand23);
}

long MyApp::ScanCommand24Hdl(TALVEXEvent& event) {
    uint8_t a = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand24(&a); },
        [&](MyMemoryBlock& answer) { answer << a; });
}

// These three commands read an unsigned char from the request, whereas 06, 0D and 0E read an int
// through RelayByte. The helper chosen is thus part of each message's layout.
long MyApp::ScanCommand25Hdl(TALVEXEvent& event) { return RelayUChar(event, GetQMTDevice(), &QMTxx::ScanCommand25); }
long MyApp::ScanCommand26Hdl(TALVEXEvent& event) { return RelayUChar(event, GetQMTDevice(), &QMTxx::ScanCommand26); }
long MyApp::ScanCommand27Hdl(TALVEXEvent& event) { return RelayUChar(event, GetQMTDevice(), &QMTxx::ScanCommand27); }

// Message 74, not to be confused with ScanCommand26Hdl, which is message 72 and sends a parameter
// instead of returning a value. The byte goes back as a uint8_t, while Command5BHdl widens its
// byte to an int.
long MyApp::Command26Hdl(TALVEXEvent& event) {
    uint8_t value = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command26(&value); },
        [&](MyMemoryBlock& answer) { answer << value; });
}

long MyApp::ScanReadModelNameHdl(TALVEXEvent& event) {
    // One byte more than is sent. The reply is a fixed field of 18 bytes and the 19th, kept for
    // the terminator, stays behind, so a client must not count on finding a zero in the field.
    char name[19] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanReadModelName(name); },
        [&](MyMemoryBlock& answer) { PutBytes(answer, name, 18); });
}

long MyApp::ScanCommand31Hdl(TALVEXEvent& event) {
    // Unsigned words, so the ints in the reply run from 0 to 65535.
    uint16_t values[2] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand31(values); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(values[0]) << static_cast<int>(values[1]); });
}

long MyApp::ScanCommand32Hdl(TALVEXEvent& event) {
    // Eight characters and a terminator; the reply holds the eight without the terminator.
    char text[9] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand32(text); },
        [&](MyMemoryBlock& answer) { PutBytes(answer, text, 8); });
}

long MyApp::ScanCommand33Hdl(TALVEXEvent& event) {
    // Signed, unlike the values of ScanCommand31Hdl: the bits 0xFFFF arrive at the client as -1.
    int16_t values[3] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommand33(values); },
        [&](MyMemoryBlock& answer) {
            for (int16_t v : values) answer << static_cast<int>(v);
        });
}

long MyApp::ScanReadVersionHdl(TALVEXEvent& event) {
    // Twelve characters travel, and the 13th byte is room for the terminator on this side.
    char text[13] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanReadVersion(text); },
        [&](MyMemoryBlock& answer) { PutBytes(answer, text, 12); });
}

long MyApp::ScanCommand0DHdl(TALVEXEvent& event) { return RelayByte(event, GetQMTDevice(), &QMTxx::ScanCommand0D); }
long MyApp::ScanCommand0EHdl(TALVEXEvent& event) { return RelayByte(event, GetQMTDevice(), &QMTxx::ScanCommand0E); }

long MyApp::ScanCommand0FHdl(TALVEXEvent& event) {
    return RelayByteWordWord(event, GetQMTDevice(), &QMTxx::ScanCommand0F);
}

long MyApp::ScanCommandFBHdl(TALVEXEvent& event) {
    return RelayByteWordWord(event, GetQMTDevice(), &QMTxx::ScanCommandFB);
}

// Can't use RelayByteWordWord, because b and c come as unsigned shorts and not as ints. They
// already have 16 bits and need no narrowing; just a is cut to a byte.
long MyApp::ScanCommandFCHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    unsigned short b = 0, c = 0;
    request >> a >> b >> c;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanCommandFC(Byte(a), b, c); });
}

long MyApp::HasScanTableHdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    // The && stops at a null device, so the method is never called on one and the flag becomes 0.
    return AnswerFlag(event, device && device->HasScanTable());
}

// Asks the device for its model name and compares it. Unlike the neighbouring queries it answers
// status 1 without a device, and also when the name can't be read, so a client can tell "no" from
// "unknown".
long MyApp::IsRavoscanTHdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    char name[19] = {};
    if (!device || !device->ScanReadModelName(name)) return AnswerStatus(event, 1);
    // Puts a zero in the last byte so that strcmp stops inside the buffer even if the name fills
    // it.
    name[sizeof name - 1] = '\0';
    MyMemoryBlock answer;
    // The comparison is exact in case and length, so "ravoscanT" or a name with a trailing space
    // gives 0. The conditional yields an int, so the flag travels as an int and not as the
    // unsigned char of AnswerFlag.
    answer << static_cast<char>(0) << (std::strcmp(name, "RavoscanT") == 0 ? 1 : 0);
    return AnswerBlock(event, answer);
}

long MyApp::IsDeviceType2Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    return AnswerFlag(event, device && device->IsDeviceType2());
}

// Answers 1 for type 6 as well as type 0. A client that must tell them apart also sends message
// 100: 1 here and 0 there means type 0.
long MyApp::IsDeviceType0Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    // With a device the flag travels as an int, without one as a uchar.
    if (!device) return AnswerFlag(event, false);
    MyMemoryBlock answer;
    // The outer parentheses are needed because << binds tighter than the conditional operator;
    // without them the bare condition would be written to the answer.
    answer << static_cast<char>(0) << (device->IsDeviceType0() || device->IsDeviceType6() ? 1 : 0);
    return AnswerBlock(event, answer);
}

long MyApp::IsDeviceType1Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    return AnswerFlag(event, device && device->IsDeviceType1());
}

long MyApp::IsDeviceType3Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    return AnswerFlag(event, device && device->IsDeviceType3());
}

// Tests type 6 alone, which message 97 reports together with type 0.
long MyApp::IsDeviceType6Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    return AnswerFlag(event, device && device->IsDeviceType6());
}
