#pragma once
// A QMT-family instrument, played from its wire protocol: bytes from the
// line in, reply bytes out. No port, no thread: the pty harness and the
// in-process test port both drive this one class.
//
// It plays a stand-alone spectrophotometer or densitometer, an instrument on
// a scanning table, or an early model without identification, and keeps the
// state that later commands read back: the measurement status, the last
// spectrum, stored records with their references, instrument words, the data
// store and the table's position.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qmtsim {

struct Profile {
    std::string name;        // up to 18 characters, Latin-1
    uint16_t serial = 0;
    uint16_t firmware = 100;  // version x 100
    uint8_t deviceType = 0;
    bool scanTable = false;  // the instrument sits on a scanning table
    bool early = false;      // answers neither ';' nor 0x2B, only the probe; loses a command after a long preamble
    int baud = 9600;         // the rate the instrument runs at
    std::string tableModel = "RavoscanT";
    std::string tableVersion = "1.23";
    uint32_t tableSerial = 70001;
};

Profile Spectrophotometer();  // device type 6
Profile Densitometer();       // device type 1
Profile ScanningTable();      // device type 2 on a scanning table
Profile EarlyModel();         // device type 0, no identification

// Profile by its command-line name: spectro, densito, scan, early.
bool ProfileByName(const std::string& name, Profile& profile);

struct Record {
    std::string name;  // 16 characters, Latin-1
    int16_t dateTime[7] = {};
    float spectrum[36] = {};
    uint8_t filter = 0;
    uint8_t whiteBase = 1;
    std::vector<Record> references;
};

class QMTSimulator {
public:
    explicit QMTSimulator(Profile profile = Spectrophotometer());

    // Feeds bytes that arrived on the line; returns what the instrument sends.
    std::string Receive(std::string_view bytes);

    // The rate the host's port is set to (0: unknown, always understood).
    // Bytes sent at another rate than the instrument's are noise to it.
    void SetLineBaud(int baud) { mLineBaud = baud; }
    int GetBaudRate() const { return mProfile.baud; }
    const Profile& GetProfile() const { return mProfile; }

    // ---- behaviour -------------------------------------------------------------
    void SetSilent(bool silent) { mSilent = silent; }
    // Error byte of the execution replies (trigger, calibration, 0x22); 0 = none.
    void SetExecutionError(uint8_t code) { mExecutionError = code; }
    // Error byte of the table's kind-0x80 replies; 0 = none.
    void SetTableError(uint8_t code) { mTableError = code; }
    // The next command is answered with these bytes instead (empty: silence).
    void QueueReply(std::string raw) { mQueued.push_back(std::move(raw)); }
    // A command with this opcode (or 0xD0 sub-code when above 0xFF: 0xD000 |
    // sub) is swallowed and the line is to be hung up; -1 = never.
    void SetHangUpOn(int opcode) { mHangUpOn = opcode; }
    // Bytes the instrument sends on its own after the next command has
    // arrived and before its answer (a notice sent while it works).
    void SendBeforeNextReply(const std::string& bytes) { mBeforeReply += bytes; }
    // A command with this opcode (or 0xD0 sub-code as above) is received but
    // never answered; the line stays up. -1 = none.
    void SetUnansweredOn(int opcode) { mUnansweredOn = opcode; }
    // True once after the command that asks for the hang-up arrived.
    bool TakeHangUpRequest();

    // ---- state, from a test or the control channel -----------------------------
    // A measurement taken at the instrument: a new spectrum waits.
    void TakeMeasurement();
    // The key of the scanning table: returns the notice the table sends.
    std::string PressKey();
    // An unsolicited measurement-status frame.
    std::string StatusFrame() const;
    void AddRecord(Record record) { mRecords.push_back(std::move(record)); }
    void SetWhiteBase(uint8_t whiteBase) { mParameters[1] = whiteBase; }
    void SetSpectrum(const float values[36]);

    // ---- what happened -----------------------------------------------------------
    // Every command line received, as sent (';' and hex digits).
    const std::vector<std::string>& Commands() const { return mCommands; }
    void ClearCommands() { mCommands.clear(); }
    const std::vector<Record>& Records() const { return mRecords; }
    int16_t Word(uint8_t id) const;
    const uint8_t* Parameters() const { return mParameters; }
    uint16_t TableX() const { return mTableX; }
    uint16_t TableY() const { return mTableY; }
    bool KeyNoticesOn() const { return mKeyNotices; }
    bool WakeSwitchedOff() const { return mWakeOff; }
    int StateB1() const { return mStateB1; }
    const std::vector<uint8_t>* StoreEntry(const std::string& name12) const;
    const std::string& StoreText(int slot) const { return mStoreText[slot]; }
    int MeasurementCount() const { return mMeasurements; }
    const float* Current() const { return mCurrent; }

private:
    std::string HandleLine(const std::string& line);
    // The answer to a received command (silence, a queued reply, ...).
    std::string Answer(const std::vector<uint8_t>& cmd);
    std::string Handle(const std::vector<uint8_t>& cmd);
    std::string HandleTable(const std::vector<uint8_t>& cmd);
    std::string HandleStore(const std::vector<uint8_t>& cmd);
    const Record* Source(uint8_t source) const;
    Record* SelectedRecord();
    void FillSpectrum(float* values, int seed) const;

    Profile mProfile;
    int mLineBaud = 0;
    bool mSilent = false;
    uint8_t mExecutionError = 0;
    uint8_t mTableError = 0;
    std::deque<std::string> mQueued;
    std::string mBeforeReply;
    int mHangUpOn = -1;
    int mUnansweredOn = -1;
    bool mHangUpRequested = false;
    std::string mLine;
    int mWakeRun = 0;        // wake-up bytes before the line
    bool mLineLost = false;  // the early model lost this line
    std::vector<std::string> mCommands;

    // instrument
    float mCurrent[36] = {};
    bool mHasCurrent = false;
    bool mNewMeasurement = false;
    int mMeasurements = 0;
    int16_t mCurrentDateTime[7] = {0, 30, 12, 15, 6, 24, 0};
    uint8_t mParameters[5] = {1, 1, 2, 2, 0};  // density standard, white base, illuminant, observer, filter
    std::vector<Record> mRecords;
    int mSelectedRecord = 1;     // word 0x40, 1-based
    int mSelectedReference = 0;  // word 0x80
    std::map<uint8_t, int16_t> mWords;
    int mStateB1 = -1;
    bool mWakeOff = false;

    // data store
    std::map<std::string, std::vector<uint8_t>> mStore;
    std::string mStoreText[2];

    // scanning table
    uint16_t mTableX = 0, mTableY = 0;
    bool mKeyNotices = false;
    bool mKeyPending = false;
};

// Hex frame helpers shared with the tests.
std::string Hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FloatBytes(const float* values, int count);

}  // namespace qmtsim
