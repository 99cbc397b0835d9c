// Data-store relays of the QMT family (command 0xC8): named entries, texts
// and 512-byte blocks held by the instrument. These answer status 0 and the
// command's result byte; only a missing device (or the OVGA refusal of 120
// to 123) answers status 1.
#include <QApplication>
#include <cstring>

#include "InstrumentInterface.h"
#include "Language.h"
#include "Latin1.h"
#include "MessageBox.h"
#include "MyApp.h"
#include "QMTxx.h"
#include "RelaySupport.h"

using namespace relays;

namespace {

// The GetSourceStandard result for which messages 120 to 123 are refused.
constexpr int kOVGA = 2;
// A data-store text holds at most this many characters and a terminator.
constexpr size_t kStoreTextLength = 128;

// A name field: 12 characters and a terminator.
struct Name {
    char text[13] = {};
};

// The client's name is UTF-8 (up to its terminator, at most 12 bytes); the
// instrument's is Latin-1, the rest of the field zeros.
Name GetName(MyMemoryBlock& request) {
    // A fixed 13-byte size keeps the read position right for whatever follows the name, such as a
    // second name or an offset.
    char field[13];
    GetTerminated(request, field, sizeof field);
    Name name;
    // copy adds no terminator. At most 12 characters are written, so the zero in text[12] from the
    // initializer ends the name.
    Utf8ToLatin1(std::string(field)).copy(name.text, sizeof name.text - 1);
    return name;
}

// The client's String as the instrument's text: Latin-1, cut to 128
// characters, zero-terminated.
struct StoreText {
    char text[kStoreTextLength + 1] = {};
};

// The length comes with the string, not from a fixed field as in GetName. With 200 characters the
// first 128 are kept and text[128] stays 0; an empty string gives an all-zero text.
StoreText GetStoreText(MyMemoryBlock& request) {
    std::string value;
    request >> value;
    StoreText out;
    Utf8ToLatin1(value).copy(out.text, kStoreTextLength);
    return out;
}

// Returns the block unsent so that a handler can append its reply values. Since the command runs
// while the argument is evaluated, its output variables are filled by the time they are appended.
// They are appended after a failed command too, so the layout doesn't depend on the result.
MyMemoryBlock ResultBlock(bool result) {
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << static_cast<unsigned char>(result ? 1 : 0);
    return answer;
}

long AnswerResult(TALVEXEvent& event, bool result) { return AnswerBlock(event, ResultBlock(result)); }

}  // namespace

// Without an instrument the answer is true, so a missing instrument doesn't lead to the refusal.
// The local shared_ptr keeps the instrument alive during the query.
bool MyApp::IsSourceStandardNotOVGA() {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    return !instrument || instrument->GetSourceStandard(Spectrum()) != kOVGA;
}

// Returns without building an answer, and so do the five handlers after it.
long MyApp::EmptyHdl110(TALVEXEvent&) { return 0; }
long MyApp::EmptyHdl111(TALVEXEvent&) { return 0; }
long MyApp::EmptyHdl114(TALVEXEvent&) { return 0; }
long MyApp::EmptyHdl115(TALVEXEvent&) { return 0; }
long MyApp::EmptyHdl116(TALVEXEvent&) { return 0; }
long MyApp::EmptyHdl117(TALVEXEvent&) { return 0; }

// The buffer serves both ways: filled from the request, handed to the command, then sent back at
// its full 129 bytes whatever the result.
long MyApp::CommandC8_00Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    char buffer[kStoreTextLength + 1];
    GetBytes(request, buffer, sizeof buffer);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    MyMemoryBlock answer = ResultBlock(device->CommandC8_00(buffer));
    PutChars(answer, buffer, sizeof buffer);
    return AnswerBlock(event, answer);
}

long MyApp::CommandC8_01Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    StoreText text = GetStoreText(request);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    return AnswerResult(event, device->CommandC8_01(text.text));
}

long MyApp::CommandC8_0AHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    char buffer[kStoreTextLength + 1];
    GetBytes(request, buffer, sizeof buffer);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    MyMemoryBlock answer = ResultBlock(device->CommandC8_0A(buffer));
    // Sends the text up to its terminator, where CommandC8_00Hdl sends the whole buffer: "ABC"
    // gives 3 characters. strnlen stops at 129 if there is no zero.
    PutChars(answer, buffer, strnlen(buffer, sizeof buffer));
    return AnswerBlock(event, answer);
}

long MyApp::CommandC8_0BHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    StoreText text = GetStoreText(request);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    return AnswerResult(event, device->CommandC8_0B(text.text));
}

long MyApp::CommandC8_15Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    // Two separate statements fix the reading order. As arguments of one call the names could be
    // read in either order, because C++ leaves that open.
    Name first = GetName(request);
    Name second = GetName(request);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    return AnswerResult(event, device->CommandC8_15(first.text, second.text));
}

long MyApp::CommandC8_16Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    long value = 0;
    request >> value;
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    // The command works on a 32-bit number that it may change; the reply widens it to long again,
    // the type the client sent.
    int32_t inout = static_cast<int32_t>(value);
    uint8_t b[4] = {}, c[3] = {}, d = 0;
    MyMemoryBlock answer = ResultBlock(device->CommandC8_16(name.text, &inout, b, c, &d));
    answer << static_cast<long>(inout);
    for (uint8_t v : b) answer << v;
    for (uint8_t v : c) answer << v;
    answer << d;
    return AnswerBlock(event, answer);
}

long MyApp::CommandC8_17Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    // The device is checked first, so the message box appears just when a device is present.
    // Messages 121 to 123 refuse in the same case but without a message.
    if (!IsSourceStandardNotOVGA()) {
        TextSegment texts("ErrorTypeTexte");
        MessageBox::ShowError(texts[65] + "\n" + texts[66] + "\n" + texts[67], MessageBox::OkOnly,
                              QApplication::activeWindow());
        return AnswerStatus(event, 1);
    }
    MyMemoryBlock request = event.GetData();
    unsigned short value = 0;
    request >> value;
    // The command gets a pointer to value, so the reply carries what it left there, which is the
    // client's own number if it changed nothing.
    MyMemoryBlock answer = ResultBlock(device->CommandC8_17(&value));
    answer << value;
    return AnswerBlock(event, answer);
}

long MyApp::CommandC8_18Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    if (!IsSourceStandardNotOVGA()) return AnswerStatus(event, 1);
    MyMemoryBlock request = event.GetData();
    unsigned short index = 0;
    request >> index;
    char text[13] = {};
    int value = 0;
    MyMemoryBlock answer = ResultBlock(device->CommandC8_18(&index, text, &value));
    // The text goes out as a fixed 13-byte field, zeros included, so the int behind it has a fixed
    // place.
    PutChars(answer, text, sizeof text);
    answer << value;
    return AnswerBlock(event, answer);
}

long MyApp::CommandC8_19Hdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    if (!IsSourceStandardNotOVGA()) return AnswerStatus(event, 1);
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    int a = 0, b = 0;
    request >> a >> b;
    // a is cut to 8 bits, so 300 becomes 44, while b is passed on whole.
    return AnswerResult(event, device->CommandC8_19(name.text, static_cast<char>(a), b));
}

long MyApp::CommandC8_1EHdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    if (!IsSourceStandardNotOVGA()) return AnswerStatus(event, 1);
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    int a = 0;
    request >> a;
    return AnswerResult(event, device->CommandC8_1E(name.text, static_cast<char>(a)));
}

// From here on the source standard isn't checked: messages 124 to 126 also run under the standard
// that refuses 120 to 123.
long MyApp::CommandC8_1FHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    return AnswerResult(event, device->CommandC8_1F(name.text));
}

// The request is a 13-byte name field, an offset and a 512-byte block, read in full before the
// device is checked.
long MyApp::CommandC8_20Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    long offset = 0;
    request >> offset;
    uint8_t block[512];
    GetBytes(request, block, sizeof block);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    return AnswerResult(event, device->CommandC8_20(name.text, static_cast<int32_t>(offset), block));
}

// Has the request layout of CommandC8_20Hdl, so the client sends 512 bytes here too. The command
// works on that block, and the reply holds 515 items: status, result, the 512 bytes and the flag.
long MyApp::CommandC8_21Hdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    Name name = GetName(request);
    long offset = 0;
    request >> offset;
    uint8_t block[512];
    GetBytes(request, block, sizeof block);
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    uint8_t flag = 0;
    MyMemoryBlock answer = ResultBlock(device->CommandC8_21(name.text, static_cast<int32_t>(offset), block, &flag));
    for (uint8_t v : block) answer << v;
    answer << flag;
    return AnswerBlock(event, answer);
}

// The name follows the status directly. There is no result byte as in the data-store answers, so
// ResultBlock can't be used here.
long MyApp::GetVendorNameHdl(TALVEXEvent& event) {
    QMTxx* device = GetQMTDevice();
    if (!device) return AnswerStatus(event, 1);
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << device->GetVendorName();
    return AnswerBlock(event, answer);
}
