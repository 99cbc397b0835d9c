/*
 * Decodes command lines of ';' and hex pairs and answers them with frames of ':' and hex pairs.
 * Receive collects the lines, HandleLine decodes them, and Answer applies silence, hang-ups and
 * queued replies before Handle runs the command, passing table commands to HandleTable and storage
 * commands to HandleStore. Params reads the parameters and Frame builds the reply; an empty string
 * means that nothing is sent. Records, current spectrum, table position and store last between
 * commands. Nothing here locks, so callers on several threads must take turns.
 */
#include "QMTSimulator.h"

#include <algorithm>
#include <cstring>

namespace qmtsim {

namespace {

const char kHex[] = "0123456789ABCDEF";

// A reply frame: ':' and hex pairs, ended by CR LF.
class Frame {
public:
    // The id is the first byte of the frame. The methods return the frame itself so that calls can
    // be chained, and End returns a copy of the text, so a chain may start from a temporary.
    explicit Frame(uint8_t id) : mText(":") { Byte(id); }
    Frame& Byte(uint8_t b) {
        mText += kHex[b >> 4];
        mText += kHex[b & 0x0F];
        return *this;
    }
    // Low byte first: 0x0102 becomes "0201". Long builds on this, low word first.
    Frame& Word(uint16_t w) { return Byte(w & 0xFF).Byte(w >> 8); }
    Frame& Long(uint32_t v) { return Word(v & 0xFFFF).Word(v >> 16); }
    // Sends the float's bit pattern, low byte first: 1.0f is 0x3F800000 and becomes "0000803F".
    Frame& Float(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return Long(bits);
    }
    Frame& Floats(const float* values, int count) {
        for (int i = 0; i < count; ++i) Float(values[i]);
        return *this;
    }
    Frame& Bytes(const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i) Byte(data[i]);
        return *this;
    }
    // Exactly count characters, padded (the instrument pads with blanks,
    // the table with zero bytes).
    Frame& Chars(const std::string& text, size_t count, char pad = ' ') {
        // Longer text is cut and shorter text padded, which keeps the fields after it at fixed
        // places.
        for (size_t i = 0; i < count; ++i) Byte(i < text.size() ? static_cast<uint8_t>(text[i]) : static_cast<uint8_t>(pad));
        return *this;
    }
    std::string End() const { return mText + "\r\n"; }

private:
    std::string mText;
};

// Reads the parameters of a command; every read checks the length.
class Params {
public:
    // Reading starts at index 1, behind the command byte, so for table and store commands the
    // first Byte is the sub-command. The command is held by reference and must outlive the reader.
    Params(const std::vector<uint8_t>& cmd) : mCmd(cmd), mPos(1) {}
    bool Byte(uint8_t& b) {
        if (mPos >= mCmd.size()) return false;
        b = mCmd[mPos++];
        return true;
    }
    bool Word(uint16_t& w) {
        uint8_t lo, hi;
        if (!Byte(lo) || !Byte(hi)) return false;
        // Mirrors Frame::Word: the bytes 02 01 read as 0x0102.
        w = static_cast<uint16_t>(lo | hi << 8);
        return true;
    }
    bool Long(uint32_t& v) {
        uint16_t lo, hi;
        if (!Word(lo) || !Word(hi)) return false;
        v = lo | static_cast<uint32_t>(hi) << 16;
        return true;
    }
    bool Float(float& f) {
        uint32_t bits;
        if (!Long(bits)) return false;
        std::memcpy(&f, &bits, sizeof f);
        return true;
    }
    bool Chars(std::string& text, size_t count) {
        // Checked before anything is copied, so a failed read leaves both the text and the
        // position as they were.
        if (mPos + count > mCmd.size()) return false;
        text.assign(mCmd.begin() + mPos, mCmd.begin() + mPos + count);
        mPos += count;
        return true;
    }
    bool AtEnd() const { return mPos == mCmd.size(); }

private:
    const std::vector<uint8_t>& mCmd;
    size_t mPos;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A plain acknowledgement is ":1F0000\r\n". Handle sends status 1 when the record that was
// addressed does not exist.
std::string Ack(uint16_t status = 0) { return Frame(0x1F).Word(status).End(); }

// The stand-alone instrument's answer to what it does not pass on to a table.
std::string StandAlone() { return Frame(0x26).Byte(0).End(); }

// 0 means that the code names no rate; the caller uses it as false.
int BaudOfCode(uint8_t code) {
    switch (code) {
    case 0x20: return 110;
    case 0x21: return 150;
    case 0x22: return 300;
    case 0x23: return 600;
    case 0x24: return 1200;
    case 0x25: return 2400;
    case 0x26: return 4800;
    case 0x27: return 9600;
    case 0x28: return 19200;
    case 0x98: return 28800;
    case 0x99: return 57600;
    default: return 0;
    }
}

uint16_t Sum512(const uint8_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += block[i];
    // 512 bytes of 0xFF add up to 130560, which needs more than 16 bits; only the low 16 are kept,
    // here 65024. A result of 0 is replaced by 1, so a block of zeros has the sum 1.
    auto s = static_cast<uint16_t>(sum & 0xFFFF);
    return s == 0 ? 1 : s;
}

// Counts characters, not bytes. The longest command read here, a store block write, has 532 bytes
// and so takes 1065 characters with its ';'.
const size_t kLineLimit = 8192;
// The most wake-up bytes the early model takes before a command: the long
// preamble at 9600 baud (150 bytes at divisor 64) is too long for it, the
// probe's (100 bytes at divisor 96) and the short one (10) are not.
const int kEarlyWakeLimit = 128;
// Bounds both the size of a new store entry and the offset of a block write. A write at the limit
// itself still adds its 512 bytes.
const size_t kStoreLimit = 1 << 20;

}  // namespace

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Copies the floats in the host's byte order, which on a little-endian machine is the order
// Frame::Float sends.
std::vector<uint8_t> FloatBytes(const float* values, int count) {
    std::vector<uint8_t> out(count * 4);
    std::memcpy(out.data(), values, out.size());
    return out;
}

Profile Spectrophotometer() {
    Profile p;
    p.name = "QMT 60 Spectral";
    p.serial = 4711;
    p.firmware = 320;
    p.deviceType = 6;
    return p;
}

Profile Densitometer() {
    Profile p;
    p.name = "N316 Densitometer";
    p.serial = 815;
    p.firmware = 150;
    p.deviceType = 1;
    return p;
}

Profile ScanningTable() {
    Profile p;
    p.name = "QMT 20 Scan";
    p.serial = 1234;
    p.firmware = 115;
    p.deviceType = 2;
    // Sends the 0xD0 commands to HandleTable; without this flag they get the stand-alone answer.
    p.scanTable = true;
    return p;
}

// The early model answers 0x2B with a short frame without name or numbers, so those fields need no
// values here.
Profile EarlyModel() {
    Profile p;
    p.name = "QMT 100";
    p.early = true;
    return p;
}

bool ProfileByName(const std::string& name, Profile& profile) {
    if (name == "spectro") profile = Spectrophotometer();
    else if (name == "densito") profile = Densitometer();
    else if (name == "scan") profile = ScanningTable();
    else if (name == "early") profile = EarlyModel();
    else return false;
    return true;
}

QMTSimulator::QMTSimulator(Profile profile) : mProfile(std::move(profile)) {
    // Two stored records, the second with a reference.
    for (int i = 0; i < 2; ++i) {
        Record r;
        r.name = "Record " + std::to_string(i + 1);
        // Names are kept at 16 characters, the length in which commands 0x44 and 0x46 carry them.
        r.name.resize(16, ' ');
        int16_t dt[7] = {0, static_cast<int16_t>(10 + i), 9, 8, static_cast<int16_t>(1 + i), 3, 24};
        std::memcpy(r.dateTime, dt, sizeof dt);
        FillSpectrum(r.spectrum, 100 + i);
        r.filter = static_cast<uint8_t>(i);
        r.whiteBase = 1;
        if (i == 1) {
            // Copied before the reference is added, so it takes over filter and white base but has
            // no references of its own.
            Record ref = r;
            ref.name = "Reference 1     ";
            FillSpectrum(ref.spectrum, 200);
            r.references.push_back(ref);
        }
        mRecords.push_back(r);
    }
}

// The values are multiples of 1/32 from 0.0625 to 1.03125, which a float holds exactly, so they
// can be compared without tolerance. Seed 1 starts at 0.09375. The pattern repeats every 32, so
// seeds 4 and 100 give the same spectrum.
void QMTSimulator::FillSpectrum(float* values, int seed) const {
    for (int i = 0; i < 36; ++i) values[i] = 0.03125f * static_cast<float>((seed + i) % 32) + 0.0625f;
}

// Takes 36 values but, unlike TakeMeasurement, does not mark them as a new measurement.
void QMTSimulator::SetSpectrum(const float values[36]) {
    std::memcpy(mCurrent, values, sizeof mCurrent);
    mHasCurrent = true;
}

void QMTSimulator::TakeMeasurement() {
    ++mMeasurements;
    // The running count is the seed, so each measurement differs from the one before it.
    FillSpectrum(mCurrent, mMeasurements);
    mHasCurrent = true;
    mNewMeasurement = true;
}

// Only returns the notice; the caller has to send it. The key stays pending until table command
// 0x25 takes it with parameter 1.
std::string QMTSimulator::PressKey() {
    mKeyPending = true;
    return Frame(0xD1).Byte(0x82).Byte(0x01).Byte(0x00).End();
}

// Has the form of the answer to 0x07 but leaves the new-measurement flag set, so the host can
// still ask for it.
std::string QMTSimulator::StatusFrame() const {
    return Frame(0x12).Byte(mNewMeasurement ? 1 : 0).Byte(0).End();
}

// Reading clears the request, so one matching command hangs up only once.
bool QMTSimulator::TakeHangUpRequest() {
    bool requested = mHangUpRequested;
    mHangUpRequested = false;
    return requested;
}

// Counts and selections are worked out from the state; other ids come from mWords and read as 0
// until they are set.
int16_t QMTSimulator::Word(uint8_t id) const {
    switch (id) {
    case 0x44: return static_cast<int16_t>(mRecords.size());
    case 0x40: return static_cast<int16_t>(mSelectedRecord);
    case 0x80: return static_cast<int16_t>(mSelectedReference);
    case 0xA0: {
        if (mSelectedRecord < 1 || mSelectedRecord > static_cast<int>(mRecords.size())) return 0;
        return static_cast<int16_t>(mRecords[mSelectedRecord - 1].references.size());
    }
    default: {
        auto it = mWords.find(id);
        return it == mWords.end() ? 0 : it->second;
    }
    }
}

// The name must match in full, padding included. The pointer is into the store and becomes invalid
// when the entry is deleted or renamed.
const std::vector<uint8_t>* QMTSimulator::StoreEntry(const std::string& name12) const {
    auto it = mStore.find(name12);
    return it == mStore.end() ? nullptr : &it->second;
}

Record* QMTSimulator::SelectedRecord() {
    // Records are selected from 1, so 0 selects none. The selection is not adjusted when the
    // memory is cleared, hence the check at each use.
    if (mSelectedRecord < 1 || mSelectedRecord > static_cast<int>(mRecords.size())) return nullptr;
    return &mRecords[mSelectedRecord - 1];
}

// Finds the record a source byte means, or nullptr. References and fixed memories count from 0:
// source 0 is the record that selection 1 reaches through 0x40. Source 9, the current measurement,
// is no record and gives nullptr, so callers that support it test for it themselves.
const Record* QMTSimulator::Source(uint8_t source) const {
    auto* self = const_cast<QMTSimulator*>(this);
    if (source == 0x40) return self->SelectedRecord();
    if (source == 0x80) {
        Record* r = self->SelectedRecord();
        if (!r || mSelectedReference < 0 || mSelectedReference >= static_cast<int>(r->references.size())) return nullptr;
        return &r->references[mSelectedReference];
    }
    if (source < 9 && source < mRecords.size()) return &mRecords[source];  // fixed memories by index
    return nullptr;
}

// Takes bytes in pieces of any size: an unfinished line and the length of a wake-up run carry over
// to the next call. Replies to several lines are joined in order. A line baud of 0 turns the rate
// check off.
std::string QMTSimulator::Receive(std::string_view bytes) {
    // At the wrong rate every byte arrives garbled: nothing is understood.
    if (mLineBaud != 0 && mLineBaud != mProfile.baud) return {};
    std::string out;
    for (char c : bytes) {
        // 0xFF bytes are only counted and never enter the line, so they may even stand inside a
        // command.
        if (static_cast<uint8_t>(c) == 0xFF) {  // wake-up preamble
            ++mWakeRun;
            continue;
        }
        // The early model's input buffer overruns on a longer wake-up run:
        // the command after it is lost.
        if (mProfile.early && mLine.empty() && mWakeRun > kEarlyWakeLimit) mLineLost = true;
        mWakeRun = 0;
        if (c == '\r' || c == '\n') {
            // The LF after a CR finds an empty line and is ignored. A lost line is still collected
            // up to its end, so the next command starts afresh.
            if (!mLine.empty() && !mLineLost) out += HandleLine(mLine);
            mLine.clear();
            mLineLost = false;
            continue;
        }
        // Characters past the limit are dropped. A line cut there has 8191 characters after its
        // first, an odd number, which HandleLine refuses.
        if (mLine.size() < kLineLimit) mLine += c;
    }
    return out;
}

// Receive passes no empty line, so the first character exists. A line without ';', with an odd
// digit count or with a character that is not hex gets no answer and is not recorded. ";2B" gives
// the one byte 0x2B, and ";" alone an empty command.
std::string QMTSimulator::HandleLine(const std::string& line) {
    if (line[0] != ';') return {};
    std::vector<uint8_t> cmd;
    if ((line.size() - 1) % 2 != 0) return {};
    for (size_t i = 1; i < line.size(); i += 2) {
        int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return {};
        cmd.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    mCommands.push_back(line);
    // What the instrument sent on its own while it took the command goes
    // out before the answer.
    std::string before = std::move(mBeforeReply);
    mBeforeReply.clear();
    // The held-back bytes go out even when the command itself gets no answer.
    return before + Answer(cmd);
}

// The order matters: silence comes first and uses up no queued reply, then the commands set to
// hang up or stay unanswered. A queued reply takes the place of the command, which then changes no
// state.
std::string QMTSimulator::Answer(const std::vector<uint8_t>& cmd) {
    if (mSilent) return {};
    if (!cmd.empty()) {
        // Table commands are told apart by their second byte, so D0 24 is matched as 0xD024 and
        // other commands by their first byte alone.
        int key = cmd[0] == 0xD0 && cmd.size() > 1 ? (0xD000 | cmd[1]) : cmd[0];
        if (key == mHangUpOn) {
            mHangUpRequested = true;
            return {};
        }
        if (key == mUnansweredOn) return {};
    }
    if (!mQueued.empty()) {
        std::string reply = std::move(mQueued.front());
        mQueued.pop_front();
        return reply;
    }
    if (cmd.empty()) {
        // The bare ';': later stand-alone models announce themselves.
        return mProfile.early ? std::string() : StandAlone();
    }
    return Handle(cmd);
}

// A command that is too short gets no answer, as an unknown one does; surplus bytes are ignored.
// Many cases read parameters just to check that they are there.
std::string QMTSimulator::Handle(const std::vector<uint8_t>& cmd) {
    Params p(cmd);
    uint8_t a = 0, b = 0, c = 0;
    switch (cmd[0]) {
    case 0x2B: {
        if (mProfile.early) return Frame(0x36).Byte(0).End();
        Frame f(0x31);
        f.Chars(mProfile.name, 18);
        f.Word(mProfile.serial).Word(mProfile.firmware);
        for (int i = 0; i < 5; ++i) f.Word(static_cast<uint16_t>(i + 1));
        f.Byte(mProfile.deviceType);
        f.Word(7).Word(8).Word(9);
        return f.End();
    }
    case 0xD0:
        // The early model answers the identification as every stand-alone
        // instrument does, and knows no table.
        if (mProfile.early) return cmd.size() == 2 && cmd[1] == 0x24 ? StandAlone() : std::string();
        return mProfile.scanTable ? HandleTable(cmd) : StandAlone();
    case 0x4D: {
        if (!p.Byte(a)) return {};
        // Receive compares the line's rate with this one, so after code 0x28 the instrument is
        // deaf until the host has switched to 19200 too. Other codes are acknowledged without
        // effect.
        if (int baud = BaudOfCode(a)) {
            mProfile.baud = baud;  // switches at once, without a reply
            return {};
        }
        return Ack();
    }
    case 0x5A:
        if (!p.Byte(a) || !p.Byte(b) || !p.Byte(c)) return {};
        // For example, 1, 4, 7 restarts because of its second byte, while 1, 0, 2 is acknowledged.
        if (a == 1 && (c == 0 || c == 1 || b == 4)) return {};  // restarts without a reply
        return Ack();
    case 0xB1:
        if (!p.Byte(a) || !p.Byte(b)) return {};
        mStateB1 = b;
        return Ack();
    case 0xB2:
        if (!p.Byte(a)) return {};
        return Ack();
    // The byte after the 36 values tells whether they are valid. An unknown source gets zeros and
    // a 0 there, so the frame has the same length either way.
    case 0x05: {
        if (!p.Byte(a) || !p.Byte(b)) return {};
        Frame f(0x10);
        f.Byte(a).Byte(b);
        if (a == 9) {
            f.Floats(mCurrent, 36).Byte(mHasCurrent ? 1 : 0);
        } else if (const Record* r = Source(a)) {
            f.Floats(r->spectrum, 36).Byte(1);
        } else {
            float zero[36] = {};
            f.Floats(zero, 36).Byte(0);
        }
        return f.Word(0).End();
    }
    case 0x1A: {
        // Read into a local array first, so a command that breaks off leaves the current spectrum
        // as it was.
        float values[36];
        if (!p.Byte(a) || !p.Byte(b)) return {};
        for (float& v : values)
            if (!p.Float(v)) return {};
        SetSpectrum(values);
        return Ack();
    }
    case 0x1B: {
        float v;
        if (!p.Byte(a) || !p.Byte(b)) return {};
        for (int i = 0; i < 3; ++i)
            if (!p.Float(v)) return {};
        return Ack();
    }
    case 0x50:
        if (!p.Byte(a) || !p.Byte(b)) return {};
        return Frame(0x51).Byte(a).Byte(b).Float(0.5f + a).Byte(b).Word(0).End();
    case 0x28: {
        Frame f(0x2E);
        for (int i = 0; i < 108; ++i) f.Float(0.25f * static_cast<float>(i % 8));
        return f.End();
    }
    case 0x3E:
        return Frame(0x3F).Byte(1).Byte(2).Byte(3).Byte(4).Byte(5).Byte(6).End();
    case 0x00:
        return Frame(0x0B).Bytes(mParameters, 5).End();
    // Sets four of the five bytes that command 0x00 returns; the fifth is not reachable here.
    case 0x16:
        if (!p.Byte(mParameters[0]) || !p.Byte(mParameters[1]) || !p.Byte(mParameters[2]) || !p.Byte(mParameters[3]))
            return {};
        return Ack();
    case 0x20:
        // A set error prevents the measurement, so spectrum and counter stay as they were. It
        // remains until it is changed.
        if (mExecutionError) return Frame(0x25).Byte(mExecutionError).End();
        TakeMeasurement();
        return Frame(0x25).Byte(0).End();
    case 0x21:
    case 0x22:
        return Frame(0x25).Byte(mExecutionError).End();
    case 0x07: {
        std::string reply = Frame(0x12).Byte(mNewMeasurement ? 1 : 0).Byte(0).End();
        // Reporting the new measurement clears it, so a second request answers 0 until the next
        // one is taken.
        mNewMeasurement = false;
        return reply;
    }
    case 0x02: {
        if (!p.Byte(a)) return {};
        const Record* r = Source(a);
        // Without a record, which includes source 9, the instrument's own setting is reported;
        // 0x4E does the same with the white base.
        return Frame(0x0D).Byte(a).Byte(r ? r->filter : mParameters[4]).Word(0).End();
    }
    case 0x4E: {
        if (!p.Byte(a) || !p.Byte(b)) return {};
        const Record* r = Source(a);
        return Frame(0x4F).Byte(a).Byte(b).Byte(r ? r->whiteBase : mParameters[1]).Word(0).End();
    }
    case 0x68: {
        if (!p.Byte(a)) return {};
        const Record* r = Source(a);
        const int16_t* dt = a == 9 ? mCurrentDateTime : r ? r->dateTime : nullptr;
        // Seven zero words and status 1, which keeps the length of a frame with a date.
        if (!dt) return Frame(0x69).Byte(a).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(1).End();
        Frame f(0x69);
        f.Byte(a);
        for (int i = 0; i < 7; ++i) f.Word(static_cast<uint16_t>(dt[i]));
        return f.Word(0).End();
    }
    case 0x6A: {
        uint16_t w[7];
        if (!p.Byte(a)) return {};
        for (uint16_t& v : w)
            if (!p.Word(v)) return {};
        int16_t* dt = a == 9 ? mCurrentDateTime : nullptr;
        // Source gives nullptr for 9, so the current date chosen above stands. All seven words
        // were read before, so a date is replaced as a whole.
        if (Record* r = const_cast<Record*>(Source(a))) dt = r->dateTime;
        if (!dt) return Ack(1);
        for (int i = 0; i < 7; ++i) dt[i] = static_cast<int16_t>(w[i]);
        return Ack();
    }
    case 0x44: {
        if (!p.Byte(a)) return {};
        const Record* r = Source(a);
        return Frame(0x45).Byte(a).Chars(r ? r->name : std::string(), 16).Word(r ? 0 : 1).End();
    }
    case 0x46: {
        std::string name;
        if (!p.Byte(a) || !p.Chars(name, 16)) return {};
        Record* r = const_cast<Record*>(Source(a));
        if (!r) return Ack(1);
        r->name = name;
        return Ack();
    }
    case 0x47:
        if (!p.Byte(a)) return {};
        return Frame(0x48).Byte(a).Word(static_cast<uint16_t>(Word(a))).Word(0).End();
    case 0x49: {
        uint16_t value;
        if (!p.Byte(a) || !p.Word(value)) return {};
        auto v = static_cast<int16_t>(value);
        // Selections are stored unchecked, and their range is tested when they are used. Ids 0x44
        // and 0xA0 are counts worked out from the records: writing them is acknowledged, but only
        // 0 to 0x44 has an effect.
        if (a == 0x40) mSelectedRecord = v;
        else if (a == 0x80) mSelectedReference = v;
        else if (a == 0x44 && v == 0) mRecords.clear();  // clearing the memory
        else if (a != 0x44 && a != 0xA0) mWords[a] = v;
        return Ack();
    }
    case 0x4C:
        if (!p.Byte(a)) return {};
        return Ack();
    case 0x71:
        if (!p.Byte(a)) return {};
        return Frame(0x72).Byte(a).Chars("Info " + std::to_string(a), 18).Word(0).End();
    case 0x5B:
        if (!p.Byte(a)) return {};
        return Frame(0x5C).Byte(a).Byte(static_cast<uint8_t>(a + 1)).Word(0).End();
    case 0x6B: {
        uint16_t w0, w1, w2;
        if (!p.Word(w0) || !p.Word(w1) || !p.Word(w2)) return {};
        // The sum wraps at 16 bits: 0xFFFF and 2 give 1.
        return Frame(0x6C).Byte(0x11).Byte(0x22).Word(static_cast<uint16_t>(w1 + w2)).Word(0).End();
    }
    case 0x6D: {
        uint16_t w;
        for (int i = 0; i < 3; ++i)
            if (!p.Word(w)) return {};
        for (int i = 0; i < 512; ++i)
            if (!p.Byte(a)) return {};
        return Ack();
    }
    case 0x33:
        if (!p.Byte(a) || !p.Byte(b) || !p.Byte(c)) return {};
        // Only 1, 1, 1 sets the flag; other values clear it.
        mWakeOff = a == 1 && b == 1 && c == 1;
        return Ack();
    case 0x26:
        return Frame(0xD1).Byte(0x80).Byte(mProfile.scanTable ? 0x01 : 0x00).End();
    case 0xC8:
        return HandleStore(cmd);
    default:
        return {};  // not a command of this instrument
    }
}

// Reached only for a profile with a scanning table. Most sub-commands check their parameters and
// end in the short frame from done, which carries the table error, 0 for none. Only 0x00 and 0x07
// move the stored position.
std::string QMTSimulator::HandleTable(const std::vector<uint8_t>& cmd) {
    Params p(cmd);
    uint8_t sub = 0, a = 0;
    uint16_t x = 0, y = 0;
    if (!p.Byte(sub)) return {};
    auto done = [&] { return Frame(0xD1).Byte(0x80).Byte(mTableError).End(); };
    switch (sub) {
    case 0x00:
        if (!p.Byte(a) || !p.Word(x) || !p.Word(y)) return {};
        // The comma makes both assignments depend on the if, so an error leaves the position
        // unchanged.
        if (!mTableError) mTableX = x, mTableY = y;
        return done();
    case 0x01:
        if (!p.Word(x) || !p.Word(y)) return {};
        return done();
    case 0x02: case 0x03: case 0x04: case 0x0A: case 0x0B:
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
        return done();
    case 0x06: case 0x0D: case 0x0E: case 0x26: case 0x27:
        if (!p.Byte(a)) return {};
        return done();
    case 0x0F: case 0xFB: case 0xFC:
        if (!p.Byte(a) || !p.Word(x) || !p.Word(y)) return {};
        return done();
    case 0x16:
        mKeyNotices = true;
        return done();
    case 0x17:
        mKeyNotices = false;
        return done();
    case 0x25:
        if (!p.Byte(a)) return {};
        if (a == 1) mKeyPending = false;  // the key press is taken
        return done();
    case 0x05:
        if (!p.Byte(a)) return {};
        return Frame(0xD1).Byte(0x81).Byte(a).Byte(0).Byte(0).Word(mTableX).Word(mTableY).Byte(1).End();
    case 0x15:
        if (!p.Byte(a)) return {};
        return Frame(0xD1).Byte(0x81).Byte(a).Word(0x0102).Word(mTableX).Word(mTableY).Byte(2).End();
    case 0x22:
    case 0x23:
        // Asking does not take the key press: it stays pending, and the reply repeats the
        // sub-command asked with.
        return Frame(0xD1).Byte(0x82).Byte(mKeyPending ? 1 : 0).Byte(sub).End();
    case 0x24:
        return Frame(0xD1).Byte(0x83).Byte(0x01).End();
    case 0x30:
        return Frame(0xD1).Byte(0x90).Chars(mProfile.tableModel, 18, 0).End();
    case 0x31:
        return Frame(0xD1).Byte(0x91).Word(mProfile.tableSerial & 0xFFFF).Word(mProfile.tableSerial >> 16).End();
    case 0x32:
        return Frame(0xD1).Byte(0x92).Chars("TBL-0001", 8, 0).End();
    case 0x33:
        return Frame(0xD1).Byte(0x93).Word(600).Word(400).Word(0xFFFF).End();
    case 0x34:
        return Frame(0xD1).Byte(0x94).Chars(mProfile.tableVersion, 12, 0).End();
    // Moves and measures in one command, answering in the layout 0x05 uses for source 9. With a
    // table error it does neither and sends the short frame.
    case 0x07: {
        if (!p.Word(x) || !p.Word(y)) return {};
        if (mTableError) return done();
        mTableX = x;
        mTableY = y;
        ++mMeasurements;
        FillSpectrum(mCurrent, mMeasurements);
        mHasCurrent = true;
        return Frame(0x10).Byte(9).Byte(0).Floats(mCurrent, 36).Byte(1).Word(0).End();
    }
    default:
        // Unlike Handle, an unknown sub-command is acknowledged.
        return done();
    }
}

// Keeps named byte blocks; names are 12 raw characters, padding included. The last byte of each
// reply is the result: 0 for success, 1 for a missing entry or a name already taken, 2 for a wrong
// checksum, 3 for a size or offset over the limit, 0xFF for an unknown sub-command.
std::string QMTSimulator::HandleStore(const std::vector<uint8_t>& cmd) {
    Params p(cmd);
    uint8_t sub = 0, a = 0, len = 0;
    uint16_t w = 0;
    uint32_t v = 0;
    std::string name, name2, text;
    if (!p.Byte(sub)) return {};
    auto kind1 = [](uint8_t result) { return Frame(0xC9).Byte(1).Byte(result).End(); };
    auto kind0 = [](const std::string& t, uint8_t further, uint8_t result) {
        Frame f(0xC9);
        f.Byte(0).Byte(static_cast<uint8_t>(t.size()));
        for (char ch : t) f.Byte(static_cast<uint8_t>(ch));
        return f.Byte(further).Byte(result).End();
    };
    switch (sub) {
    case 0x00:
    case 0x0A:
        // The comparison serves as the index: sub-command 0x00 reads text 0, 0x0A reads text 1.
        // 0x01 and 0x0B write them in the same way.
        return kind0(mStoreText[sub == 0x0A], 0, 0);
    case 0x01:
    case 0x0B:
        if (!p.Byte(len) || !p.Chars(text, len)) return {};
        mStoreText[sub == 0x0B] = text;
        return kind1(0);
    case 0x15: {
        if (!p.Chars(name, 12) || !p.Chars(name2, 12)) return {};
        auto it = mStore.find(name);
        // A taken target name is refused, so renaming never overwrites, and renaming an entry to
        // its own name fails as well.
        if (it == mStore.end() || mStore.count(name2)) return kind1(1);
        // The data is moved out first, because erasing invalidates the iterator.
        auto data = std::move(it->second);
        mStore.erase(it);
        mStore[name2] = std::move(data);
        return kind1(0);
    }
    case 0x16: {
        if (!p.Chars(name, 12)) return {};
        auto it = mStore.find(name);
        Frame f(0xC9);
        f.Byte(2).Long(it == mStore.end() ? 0 : static_cast<uint32_t>(it->second.size()));
        f.Byte(1).Byte(2).Byte(3).Byte(4).Byte(5).Byte(6).Byte(7).Byte(8);
        return f.Byte(it == mStore.end() ? 1 : 0).End();
    }
    case 0x17:
        return Frame(0xC9).Byte(3).Word(static_cast<uint16_t>(mStore.size())).Byte(0).End();
    case 0x18: {
        if (!p.Word(w)) return {};
        if (w >= mStore.size()) return kind0("", 0, 1);
        // The map is sorted by name, so an index can shift when entries are added, renamed or
        // deleted. The block count is rounded up: 1300 bytes are 3 blocks.
        auto it = std::next(mStore.begin(), w);
        return kind0(it->first, static_cast<uint8_t>((it->second.size() + 511) / 512), 0);
    }
    case 0x19: {
        if (!p.Chars(name, 12) || !p.Byte(a) || !p.Long(v)) return {};
        if (v > kStoreLimit) return kind1(3);
        // Creates the entry filled with zeros; an existing one of that name loses its content. The
        // limit is tested first, so no huge size is allocated.
        mStore[name].assign(v, 0);
        return kind1(0);
    }
    case 0x1E:
        if (!p.Chars(name, 12) || !p.Byte(a)) return {};
        return kind1(mStore.count(name) ? 0 : 1);
    case 0x1F:
        if (!p.Chars(name, 12)) return {};
        return kind1(mStore.erase(name) ? 0 : 1);
    // The entry must exist already, and the checksum follows the block. Nothing is written unless
    // all checks pass.
    case 0x20: {
        uint8_t block[512];
        if (!p.Chars(name, 12) || !p.Long(v)) return {};
        for (uint8_t& byte : block)
            if (!p.Byte(byte)) return {};
        if (!p.Word(w)) return {};
        auto it = mStore.find(name);
        if (it == mStore.end()) return kind1(1);
        if (w != Sum512(block)) return kind1(2);
        if (v > kStoreLimit) return kind1(3);
        // The offset check above keeps v + 512 from overflowing. Whole blocks are written: one at
        // 512 makes a 700-byte entry 1024 bytes long, and a gap before the block is filled with
        // zeros.
        if (it->second.size() < v + 512) it->second.resize(v + 512, 0);
        std::copy(block, block + 512, it->second.begin() + v);
        return kind1(0);
    }
    case 0x21: {
        uint8_t block[512] = {};
        if (!p.Chars(name, 12) || !p.Long(v)) return {};
        auto it = mStore.find(name);
        uint8_t result = it == mStore.end() ? 1 : 0;
        bool last = true;
        if (it != mStore.end() && v < it->second.size()) {
            // With 700 bytes and offset 512, 188 bytes are copied, the rest stays zero and the
            // block is marked as the last. An offset past the end gives a zero block, also marked
            // last, with result 0. The checksum covers the padding too.
            size_t n = std::min<size_t>(512, it->second.size() - v);
            std::copy(it->second.begin() + v, it->second.begin() + v + n, block);
            last = v + 512 >= it->second.size();
        }
        Frame f(0xC9);
        f.Byte(4).Bytes(block, 512).Word(Sum512(block)).Byte(last ? 1 : 0);
        return f.Byte(result).End();
    }
    default:
        return kind1(0xFF);
    }
}

}  // namespace qmtsim
