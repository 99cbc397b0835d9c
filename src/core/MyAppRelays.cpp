// QMT relay requests: commands of the QMT family that clients run through
// the server. Each handler reads the command's parameters, runs it on the
// current QMT device and answers a status and the reply values. The
// scanning-table relays and device queries are in MyAppRelaysScan.cpp, the
// data-store relays in MyAppRelaysStore.cpp.
#include <algorithm>
#include <cstring>

#include "Latin1.h"
#include "MyApp.h"
#include "QMTxx.h"
#include "RelaySupport.h"

using namespace relays;

namespace {

// Longest pause a client may ask of a baud-rate switch (message 36). The
// server serves nobody else meanwhile, so the wait is bounded.
constexpr int kMaxControlCodeWaitSeconds = 10;

}  // namespace

// Binds the message numbers clients send to their handlers. The numbers belong to the client
// protocol, so moving one makes existing clients reach a different command. Messages 26 to 29 get
// no handler in this method. Number 84 lies inside the range of RegisterDeviceRelayLinks but is
// bound here, and so is 127, whose handler stands with the data-store relays.
void MyApp::RegisterRelayLinks() {
    Link(16, &MyApp::Command50Hdl);
    Link(17, &MyApp::ReadDateTimeHdl);
    Link(18, &MyApp::WriteDateTimeHdl);
    Link(19, &MyApp::SetNameHdl);
    Link(20, &MyApp::ReadWordHdl);
    Link(21, &MyApp::GetNameHdl);
    Link(22, &MyApp::Command71Hdl);
    Link(23, &MyApp::Command4CWaitHdl);
    Link(24, &MyApp::GetWordHdl);
    Link(25, &MyApp::SetWordHdl);
    Link(30, &MyApp::Command22Hdl);
    Link(31, &MyApp::Command28Hdl);
    Link(32, &MyApp::Command3EHdl);
    Link(33, &MyApp::QueryWordHdl);
    Link(34, &MyApp::StoreWordHdl);
    Link(35, &MyApp::ReadMeasurementStatusHdl);
    Link(36, &MyApp::SendControlCodeHdl);
    Link(37, &MyApp::Command5BHdl);
    Link(38, &MyApp::Command6BHdl);
    Link(39, &MyApp::Command6DHdl);
    Link(40, &MyApp::WriteWordHdl);
    Link(41, &MyApp::Command1BHdl);
    Link(42, &MyApp::WriteSpectrumHdl);
    Link(84, &MyApp::ScanMeasureHdl);
    Link(127, &MyApp::GetVendorNameHdl);
}

// Binds numbers between 51 and 126, with gaps at 66, 67, 75, 81 to 84, 88 to 91 and 101 to 107.
// The numbers don't follow the command codes throughout: 56 runs ScanCommand06 and 57 runs
// ScanCommand05, so derive neither from the other.
void MyApp::RegisterDeviceRelayLinks() {
    Link(51, &MyApp::ScanMoveToHdl);
    Link(52, &MyApp::ScanCommand01Hdl);
    Link(53, &MyApp::ScanCommand02Hdl);
    Link(54, &MyApp::ScanCommand03Hdl);
    Link(55, &MyApp::ScanCommand04Hdl);
    Link(56, &MyApp::ScanCommand06Hdl);
    Link(57, &MyApp::ScanCommand05Hdl);
    Link(58, &MyApp::ScanCommand0AHdl);
    Link(59, &MyApp::ScanCommand0BHdl);
    Link(60, &MyApp::ScanCommand10Hdl);
    Link(61, &MyApp::ScanCommand11Hdl);
    Link(62, &MyApp::ScanCommand12Hdl);
    Link(63, &MyApp::ScanCommand13Hdl);
    Link(64, &MyApp::ScanCommand14Hdl);
    Link(65, &MyApp::ScanCommand15Hdl);
    Link(68, &MyApp::ScanCommand22Hdl);
    Link(69, &MyApp::ScanCommand23Hdl);
    Link(70, &MyApp::ScanCommand24Hdl);
    Link(71, &MyApp::ScanCommand25Hdl);
    Link(72, &MyApp::ScanCommand26Hdl);
    Link(73, &MyApp::ScanCommand27Hdl);
    Link(74, &MyApp::Command26Hdl);
    Link(76, &MyApp::ScanReadModelNameHdl);
    Link(77, &MyApp::ScanCommand31Hdl);
    Link(78, &MyApp::ScanCommand32Hdl);
    Link(79, &MyApp::ScanCommand33Hdl);
    Link(80, &MyApp::ScanReadVersionHdl);
    Link(85, &MyApp::ScanCommand0DHdl);
    Link(86, &MyApp::ScanCommand0EHdl);
    Link(87, &MyApp::ScanCommand0FHdl);
    Link(92, &MyApp::ScanCommandFBHdl);
    Link(93, &MyApp::ScanCommandFCHdl);
    Link(94, &MyApp::HasScanTableHdl);
    Link(95, &MyApp::IsRavoscanTHdl);
    Link(96, &MyApp::IsDeviceType2Hdl);
    Link(97, &MyApp::IsDeviceType0Hdl);
    Link(98, &MyApp::IsDeviceType1Hdl);
    Link(99, &MyApp::IsDeviceType3Hdl);
    Link(100, &MyApp::IsDeviceType6Hdl);
    Link(108, &MyApp::CommandC8_00Hdl);
    Link(109, &MyApp::CommandC8_01Hdl);
    // Messages 110, 111 and 114 to 117 go to handlers that return 0 without touching the event or
    // the device.
    Link(110, &MyApp::EmptyHdl110);
    Link(111, &MyApp::EmptyHdl111);
    Link(112, &MyApp::CommandC8_0AHdl);
    Link(113, &MyApp::CommandC8_0BHdl);
    Link(114, &MyApp::EmptyHdl114);
    Link(115, &MyApp::EmptyHdl115);
    Link(116, &MyApp::EmptyHdl116);
    Link(117, &MyApp::EmptyHdl117);
    Link(118, &MyApp::CommandC8_15Hdl);
    Link(119, &MyApp::CommandC8_16Hdl);
    Link(120, &MyApp::CommandC8_17Hdl);
    Link(121, &MyApp::CommandC8_18Hdl);
    Link(122, &MyApp::CommandC8_19Hdl);
    Link(123, &MyApp::CommandC8_1EHdl);
    Link(124, &MyApp::CommandC8_1FHdl);
    Link(125, &MyApp::CommandC8_20Hdl);
    Link(126, &MyApp::CommandC8_21Hdl);
}

// Shows the pattern of the handlers with reply values. Parameters are read in the order the client
// wrote them, the first callable runs the command and fills the locals, and the second writes them
// to the answer. Both capture the locals by reference, so they have to run before this method
// returns, the command first.
long MyApp::Command50Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0;
    request >> a >> b;
    float value = 0;
    uint8_t flag = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command50(Byte(a), Byte(b), &value, &flag); },
        [&](MyMemoryBlock& answer) { answer << value << flag; });
}

long MyApp::ReadDateTimeHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int source = 0;
    request >> source;
    int16_t words[7] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ReadDateTime(Byte(source), words); },
        [&](MyMemoryBlock& answer) {
            // The words are signed, so widening keeps the sign: 0xFFFF travels as -1, not 65535.
            for (int16_t w : words) answer << static_cast<int>(w);
        });
}

long MyApp::WriteDateTimeHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int source = 0;
    request >> source;
    uint16_t words[7] = {};
    // Seven ints follow the source, with no count before them. The temporary starts at 0 on each
    // pass, so no number carries over from the word before.
    for (uint16_t& w : words) {
        int value = 0;
        request >> value;
        w = Word(value);
    }
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.WriteDateTime(Byte(source), words); });
}

long MyApp::SetNameHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int source = 0;
    request >> source;
    // Room for 16 bytes and the terminator. The text has to be terminated, because the std::string
    // built from it stops at the first zero.
    char text[17];
    GetTerminated(request, text, sizeof text);
    // The client's text is UTF-8; the instrument's name field holds at most
    // 16 Latin-1 characters.
    const std::string latin1 = Utf8ToLatin1(std::string(text));
    // std::string::copy writes no terminator, so the zero fill supplies it: at most 16 characters
    // are copied and name[16] stays 0. For example, "Prüfung" is 8 bytes in UTF-8 but 7 in
    // Latin-1, which leaves bytes 7 to 16 zero.
    char name[17] = {};
    latin1.copy(name, 16);
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.SetName(Byte(source), name); });
}

// The id is passed on as a whole int, while sources and most small parameters go through Byte
// first. GetWordHdl and QueryWordHdl have the same request and reply layout; the message number
// alone decides which device method is asked.
long MyApp::ReadWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0;
    request >> id;
    int16_t value = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ReadWord(id, &value); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(value); });
}

long MyApp::GetNameHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int source = 0;
    request >> source;
    char name[17] = {};
    // The instrument's Latin-1 name goes back as UTF-8. A character above 0x7F takes two bytes
    // there, so the reply text can be longer than the 16 bytes the field holds.
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.GetName(Byte(source), name); },
        [&](MyMemoryBlock& answer) { answer.PutText(Latin1ToUtf8(name, sizeof name)); });
}

long MyApp::Command71Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0;
    request >> id;
    char text[19] = {};
    // All 19 bytes are sent without conversion, including the zeros behind a shorter text, so the
    // reply has a fixed length.
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command71(Byte(id), text); },
        [&](MyMemoryBlock& answer) { PutBytes(answer, text, sizeof text); });
}

long MyApp::Command4CWaitHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    // Without a second callable there are no reply values, so the client learns the outcome of the
    // command and nothing more.
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.Command4CWait(Byte(a)); });
}

long MyApp::GetWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0;
    request >> id;
    int16_t value = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.GetWord(id, &value); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(value); });
}

long MyApp::SetWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0, value = 0;
    request >> id >> value;
    // The value is cut to 16 bits first and then taken as signed, so the word 0xFFFE reaches the
    // device as -2. StoreWordHdl and WriteWordHdl convert in the same way.
    return Relay(event, GetQMTDevice(),
                 [&](QMTxx& d) { return d.SetWord(id, static_cast<int16_t>(Word(value))); });
}

// Runs two device calls inside one relayed command, so the client gets a single answer after both
// are done.
long MyApp::Command22Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0;
    request >> a >> b;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) {
        // A failed command ends here, before the status is read, so the mark stays as it was. The
        // third argument is fixed; the client can't choose it.
        if (!d.Command22(Byte(a), Byte(b), true)) return false;
        // Reading the status clears the instrument's new-measurement mark.
        int first = 0, second = 0;
        // The return value and both numbers are dropped: the request counts as done once Command22
        // has succeeded. A client that wants the numbers sends message 35.
        d.ReadMeasurementStatus(&first, &second);
        return true;
    });
}

// Takes nothing from the request. The count given to PutFloats must match the array size, since a
// larger one would read past its end.
long MyApp::Command28Hdl(TALVEXEvent& event) {
    float values[108] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command28(values); },
        [&](MyMemoryBlock& answer) { PutFloats(answer, values, 108); });
}

long MyApp::Command3EHdl(TALVEXEvent& event) {
    uint8_t a = 0, c = 0;
    uint8_t b[4] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command3E(&a, b, &c); },
        [&](MyMemoryBlock& answer) {
            // The reply order is a, the four bytes of b, then c, the same as the command's
            // parameters and not the order of the declarations above.
            answer << a;
            PutBytes(answer, b, sizeof b);
            answer << c;
        });
}

long MyApp::QueryWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0;
    request >> id;
    int16_t value = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.QueryWord(id, &value); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(value); });
}

long MyApp::StoreWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0, value = 0;
    request >> id >> value;
    return Relay(event, GetQMTDevice(),
                 [&](QMTxx& d) { return d.StoreWord(id, static_cast<int16_t>(Word(value))); });
}

// This read clears the new-measurement mark, as it does in Command22Hdl, so two requests in a row
// can answer differently although nothing was measured between them.
long MyApp::ReadMeasurementStatusHdl(TALVEXEvent& event) {
    int first = 0, second = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ReadMeasurementStatus(&first, &second); },
        [&](MyMemoryBlock& answer) { answer << first << second; });
}

// Passes the code on as it came and limits just the wait: 60 becomes 10, -5 becomes -1, and values
// from 0 to 10 stay as they are.
long MyApp::SendControlCodeHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int code = 0, wait = 0;
    request >> code >> wait;
    // A negative wait keeps the port as it is; any other wait is bounded.
    wait = std::clamp(wait, -1, kMaxControlCodeWaitSeconds);
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.SendControlCode(code, wait); });
}

long MyApp::Command5BHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    uint8_t value = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command5B(Byte(a), &value); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(value); });
}

namespace {

// The 8 bytes of messages 38 and 39 carry two 32-bit values, as every other
// number of the client protocol; the command sends each as a 16-bit word.
void GetWordPair(MyMemoryBlock& request, uint16_t words[2]) {
    // The block is taken by reference, so its read position moves on and the caller's next read
    // starts behind the pair. Command6DHdl depends on this for the 512 bytes that follow.
    for (int i = 0; i < 2; ++i) {
        int value = 0;
        request >> value;
        words[i] = Word(value);
    }
}

}  // namespace

// Reads the number and then the word pair, the order in which the client sent them; swapping the
// two reads would mix up their values.
long MyApp::Command6BHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0;
    request >> a;
    uint16_t words[2] = {};
    GetWordPair(request, words);
    uint8_t c[2] = {};
    int16_t d16 = 0;
    uint16_t status = 0;
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.Command6B(Word(a), words, c, &d16, &status); },
        [&](MyMemoryBlock& answer) {
            PutBytes(answer, c, sizeof c);
            // Both go out as ints but are widened differently: the bits 0xFFFF give -1 for d16,
            // which is signed, and 65535 for status, which isn't.
            answer << static_cast<int>(d16) << static_cast<int>(status);
        });
}

long MyApp::Command6DHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    // A short here, where Command6BHdl reads an int. The type decides how much is taken from the
    // request, so changing it would shift the word pair and the data block behind it.
    short a = 0;
    request >> a;
    uint16_t words[2] = {};
    GetWordPair(request, words);
    // The block comes last and has a fixed size of 512 bytes, with no length in front of it.
    uint8_t data[512];
    GetBytes(request, data, sizeof data);
    uint16_t status = 0;
    return Relay(
        event, GetQMTDevice(),
        [&](QMTxx& d) { return d.Command6D(static_cast<uint16_t>(a), words, data, &status); },
        [&](MyMemoryBlock& answer) { answer << static_cast<int>(status); });
}

// Has the request layout of messages 25 and 34, an id and a value. They aren't interchangeable,
// because each calls its own device method.
long MyApp::WriteWordHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int id = 0, value = 0;
    request >> id >> value;
    return Relay(event, GetQMTDevice(),
                 [&](QMTxx& d) { return d.WriteWord(id, static_cast<int16_t>(Word(value))); });
}

long MyApp::Command1BHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0;
    request >> a >> b;
    // Three floats follow the two ints and are passed on unconverted.
    float values[3] = {};
    for (float& v : values) request >> v;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.Command1B(Byte(a), Byte(b), values); });
}

long MyApp::WriteSpectrumHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int a = 0, b = 0;
    request >> a >> b;
    // A spectrum is 36 floats here and in ScanMeasureHdl. The request carries no count, so this
    // size is part of the message layout.
    float values[36] = {};
    for (float& v : values) request >> v;
    return Relay(event, GetQMTDevice(), [&](QMTxx& d) { return d.WriteSpectrum(Byte(a), Byte(b), values); });
}

// Takes a position without the mode that ScanMoveToHdl reads first, and answers with the 36 values
// measured there.
long MyApp::ScanMeasureHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int x = 0, y = 0;
    request >> x >> y;
    float spectrum[36] = {};
    return Relay(
        event, GetQMTDevice(), [&](QMTxx& d) { return d.ScanMeasure(Word(x), Word(y), spectrum); },
        [&](MyMemoryBlock& answer) { PutFloats(answer, spectrum, 36); });
}
