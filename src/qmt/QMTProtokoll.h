#pragma once
// The command set of the QMT instrument family on top of the framing layer.
//
// Every command returns true on success and hands reply values out through
// its pointer parameters. A failed command zeroes them, so a caller that
// ignores the result never reads stale or half-decoded values.
//
// Texts in the instrument's fixed-size buffers are Latin-1: the buffers that
// the commands take and fill hold the instrument's bytes, and the callers
// convert at their boundary (Latin1.h). The String accessors return UTF-8.
#include <cstdint>
#include <functional>

#include "QMTDevice.h"

class QMTProtokoll : public QMTDevice {
public:
    explicit QMTProtokoll(bool debug = false);
    void Init() override;
    ~QMTProtokoll() override;

    // ---- identity ------------------------------------------------------------
    String GetFirmwareVersion() const;
    String GetSerialNumber() const;
    String GetRawDeviceName() const;
    String GetDeviceName() const;
    String GetVendorName() const;
    bool IsDeviceType0() const { return mDeviceType == 0; }
    bool IsDeviceType1() const { return mDeviceType == 1; }
    bool IsDeviceType2() const { return mDeviceType == 2; }
    bool IsDeviceType3() const { return mDeviceType == 3; }
    bool IsDeviceType6() const { return mDeviceType == 6; }
    int GetDeviceType() const { return mDeviceType; }
    bool HasScanTable() const { return IsScanTableFound(); }
    bool IsRavoscanT();
    bool IsSerialPort() const;
    void SetDeviceTypeUnknown() { mDeviceType = 255; }
    uint32_t GetCapabilities() const;

    int GetLastError() const { return mLastError; }
    uint16_t GetLastStatus() const { return mLastStatus; }

    // ---- identification, initialisation, control codes -----------------------
    bool ReadIdentification();
    bool SendControlCode(int code, int waitSeconds);
    bool Command5A(uint8_t a, uint8_t b, uint8_t c, int waitSeconds);
    bool CommandB1(uint16_t word, uint8_t value);
    void SwitchControlCode30(bool on);
    void SetStateB1On();
    void SetStateB1Off();

    // ---- error display --------------------------------------------------------
    bool ShowLastError();
    bool DebugMessage();

    // ---- measurement and parameters --------------------------------------------
    bool ReadSpectrum(uint8_t source, uint8_t index, float spectrum[36], uint8_t* flag);
    bool WriteSpectrum(uint8_t a, uint8_t b, const float values[36]);
    bool Command1B(uint8_t a, uint8_t b, const float values[3]);
    bool Command50(uint8_t a, uint8_t b, float* value, uint8_t* flag);
    bool Command28(float values[108]);
    bool Command3E(uint8_t* a, uint8_t b[4], uint8_t* c);
    bool ParameterRequest(uint8_t* densityStandard, uint8_t* whiteBase, uint8_t* illuminant, uint8_t* observer,
                          uint8_t* filter);
    bool SetParameters(uint8_t densityStandard, uint8_t whiteBase, uint8_t illuminant, uint8_t observer);
    bool TriggerMeasurement();
    bool Calibrate();
    bool Command22(uint8_t a, uint8_t b, bool showError);
    bool ReadMeasurementStatus(int* first, int* second);
    bool SetMeasurementMode(uint8_t mode);

    // ---- stored records and instrument words -------------------------------------
    bool ReadFilter(uint8_t source, uint8_t* filter);
    bool ReadWhiteBase(uint8_t source, uint8_t index, uint8_t* whiteBase);
    bool ReadDateTime(uint8_t source, int16_t values[7]);
    bool WriteDateTime(uint8_t source, const uint16_t values[7]);
    // 16 Latin-1 characters and a terminator.
    bool ReadName(uint8_t source, char name[17]);
    // A Latin-1 text, sent as 16 characters: cut, or padded with blanks.
    bool WriteName(uint8_t source, const char* text);
    bool ReadWord(int id, int16_t* value);
    bool QueryWord(int id, int16_t* value);
    bool WriteWord(int id, int16_t value);
    bool StoreWord(int id, int16_t value);
    bool Command4C(uint8_t a);
    bool Command4CWait(uint8_t a);
    // 18 Latin-1 characters and a terminator.
    bool Command71(uint8_t id, char text[19]);
    bool Command5B(uint8_t a, uint8_t* value);
    bool Command6B(uint16_t a, const uint16_t b[2], uint8_t c[2], int16_t* d, uint16_t* status);
    bool Command6D(uint16_t a, const uint16_t b[2], const uint8_t data[512], uint16_t* status);
    bool Command33(const uint8_t values[3]);

    bool GetName(uint8_t source, char name[17]) { return ReadName(source, name); }
    bool SetName(uint8_t source, const char* text) { return WriteName(source, text); }
    bool GetWord(int id, int16_t* value) { return ReadWord(id, value); }
    bool SetWord(int id, int16_t value) { return WriteWord(id, value); }

    // ---- data store ------------------------------------------------------------
    bool CommandC8_00(char text[129]);
    bool CommandC8_01(const char* text);
    bool CommandC8_0A(char text[129]);
    bool CommandC8_0B(const char* text);
    bool CommandC8_15(const char name1[12], const char name2[12]);
    bool CommandC8_16(const char name[12], int32_t* a, uint8_t b[4], uint8_t c[3], uint8_t* d);
    bool CommandC8_17(uint16_t* value);
    bool CommandC8_18(const uint16_t* index, char text[13], int* value);
    bool CommandC8_19(const char name[12], char a, int32_t b);
    bool CommandC8_1E(const char name[12], char a);
    bool CommandC8_1F(const char name[12]);
    bool CommandC8_20(const char name[12], int32_t offset, const uint8_t block[512]);
    bool CommandC8_21(const char name[12], int32_t offset, uint8_t block[512], uint8_t* flag);
    // The 16-bit byte sum of a 512-byte block; 0 counts as 1.
    static uint16_t BlockSum(const uint8_t block[512]);

    // ---- scanning table ----------------------------------------------------------
    bool ScanMoveTo(uint8_t mode, uint16_t x, uint16_t y);
    bool ScanCommand01(uint16_t a, uint16_t b);
    bool ScanCommand02();
    bool ScanCommand03();
    bool ScanCommand04();
    bool ScanCommand05(uint8_t a, uint16_t* b, uint16_t* c, int* d);
    bool ScanCommand06(uint8_t a);
    bool ScanCommand0A();
    bool ScanCommand0B();
    bool ScanCommand0D(uint8_t a);
    bool ScanCommand0E(uint8_t a);
    bool ScanCommand0F(uint8_t a, uint16_t b, uint16_t c);
    bool ScanCommand10();
    bool ScanCommand11();
    bool ScanCommand12();
    bool ScanCommand13();
    bool ScanCommand14();
    bool ScanCommand15(uint8_t a, uint16_t* w, uint16_t* b, uint16_t* c, int* d);
    bool ScanCommand16();
    bool ScanCommand17();
    bool ScanCommand22(uint8_t* a, int* b);
    bool ScanCommand23(uint8_t* a, int* b);
    bool ScanCommand24(uint8_t* a);
    bool ScanCommand25(uint8_t a);
    bool ScanCommand26(uint8_t a);
    bool ScanCommand27(uint8_t a);
    bool ScanReadModelName(char name[19]);
    bool ScanCommand31(uint16_t values[2]);
    bool ScanCommand32(char text[9]);
    bool ScanCommand33(int16_t values[3]);
    bool ScanReadVersion(char text[13]);
    bool ScanCommandFB(uint8_t a, uint16_t b, uint16_t c);
    bool ScanCommandFC(uint8_t a, uint16_t b, uint16_t c);
    bool Command26(uint8_t* value);
    bool ScanMeasure(uint16_t x, uint16_t y, float spectrum[36]);

protected:
    enum class Outcome { Ok, Failed, GiveUp };
    using Attempt = std::function<Outcome()>;

    // The exchange with wake-mode escalation: attempt() builds, sends, reads
    // and decodes one frame; triesPerStep attempts are made at each wake
    // step. The debug message follows a final failure.
    bool Exchange(const Attempt& attempt, int triesPerStep = 1, bool debugOnFailure = true);
    // One frame: ';', the opcode and encode(); then the reply with its id,
    // decode() and the line end.
    Outcome Transact(uint8_t opcode, const std::function<bool()>& encode, uint8_t replyId,
                     const std::function<bool()>& decode);
    // Reads the reply and checks its id.
    bool ReceiveReplyWithId(uint8_t id);
    // Decodes the status word into the last status; it must be 0.
    bool DecodeStatus();
    // Decodes an echoed request byte; it must equal what was sent.
    bool DecodeEcho(uint8_t sent);
    // A trigger, calibration or 0x22: reply 0x25 with an error byte.
    bool ExecutionCommand(uint8_t opcode, const std::function<bool()>& encode, int timeoutMs, bool atLeast,
                          std::initializer_list<uint8_t> accepted, bool showError);
    bool ReadWordExchange(int id, int16_t* value, bool giveUpOnOtherId);
    bool WriteWordExchange(int id, int16_t value);

    // Scanning-table exchange, wake mode 0, one attempt.
    enum class Display { None, NoneNoDebug, Show, RecordAndShow };
    bool ScanExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                      const std::function<bool()>& decode, int timeoutMs, Display display);
    bool ScanSimple(uint8_t subCode, const std::function<bool()>& encode, int timeoutMs, Display display);
    bool ScanReadText(uint8_t subCode, uint8_t kind, char* text, int length);
    bool ScanByte(uint8_t subCode, uint8_t a, int timeoutMs, Display display);
    bool ScanKind82(uint8_t subCode, uint8_t* a, int* b);
    // Move-and-measure steps that record the table's error code.
    bool ScanKind80Inline(uint8_t subCode, const std::function<bool()>& encode, int timeoutMs);
    // The spectrum reply of a measurement: 9, 0, 36 floats, a byte that must
    // be 1, status 0.
    bool DecodeMeasuredSpectrum(float spectrum[36]);

    // Data-store exchange: one attempt, reply 0xC9 of the given kind.
    bool DataStoreExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                           const std::function<bool()>& decode, int timeoutMs = 0);
    bool DataStoreText(uint8_t subCode, const char* text);
    bool DataStoreReadText(uint8_t subCode, char text[129]);

    bool mDebug = false;
    char mDeviceName[19] = {};
    uint16_t mSerialNumber = 0;
    uint16_t mFirmwareVersion = 0;
    // The scanning table's version, asked before the first measurement at a
    // position; below 0 while not asked since the instrument was identified
    // (another table may stand behind the same firmware).
    double mScanTableVersion = -1;
    uint16_t mIdentWords[5] = {};
    int mDeviceType = 1000;
    int16_t mIdentValues[3] = {};
    int mLastError = 0;
    uint16_t mLastStatus = 0;
};
