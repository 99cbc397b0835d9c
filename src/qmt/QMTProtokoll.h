#pragma once
// The command set of the QMT instrument family on top of the framing layer.
//
// Every command returns true on success and hands reply values out through
// its pointer parameters. A failed command zeroes its pure outputs, so a
// caller that ignores the result never reads stale or half-decoded values;
// buffers that go in and come back keep what went in.
//
// Texts in the instrument's fixed-size buffers are Latin-1 (the buffers here
// hold the instrument's bytes); the String accessors return UTF-8.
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

    // ---- scanning table ----------------------------------------------------------
    bool ScanReadModelName(char name[19]);

protected:
    enum class Outcome { Ok, Failed, GiveUp };
    using Attempt = std::function<Outcome()>;

    // The exchange with wake-mode escalation: attempt() builds, sends, reads
    // and decodes one frame; triesPerStep attempts are made at each wake
    // step. The debug message follows a final failure.
    bool Exchange(const Attempt& attempt, int triesPerStep = 1);
    // Reads the reply and checks its id.
    bool ReceiveReplyWithId(uint8_t id);
    // Decodes the status word into the last status; it must be 0.
    bool DecodeStatus();
    // Decodes an echoed request byte; it must equal what was sent.
    bool DecodeEcho(uint8_t sent);

    // Scanning-table exchange, wake mode 0, one attempt.
    enum class Display { None, NoneNoDebug, Show, RecordAndShow };
    bool ScanExchange(uint8_t subCode, const std::function<bool()>& encode, uint8_t kind,
                      const std::function<bool()>& decode, int timeoutMs, Display display);
    bool ScanReadText(uint8_t subCode, uint8_t kind, char* text, int length);

    bool mDebug = false;
    char mDeviceName[19] = {};
    uint16_t mSerialNumber = 0;
    uint16_t mFirmwareVersion = 0;
    uint16_t mIdentWords[5] = {};
    int mDeviceType = 1000;
    int16_t mIdentValues[3] = {};
    int mLastError = 0;
    uint16_t mLastStatus = 0;
};
