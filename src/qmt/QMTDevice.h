#pragma once
// The byte level of the QMT protocol: text frames of hexadecimal digit pairs
// on a serial line, the reply reader, the wake-up preamble and the search for
// the instrument over ports and baud rates.
#include <cstdint>
#include <memory>

#include "CommunicationPort.h"
#include "ConnectionParameters.h"
#include "String.h"

class QMTDevice {
public:
    // Size of the command and reply buffers, terminator included.
    static constexpr int BufferSize = 4096;
    // The reply reader drops bytes outside a frame (noise before the ':',
    // unsolicited status frames and key notices, frames cut off by a new
    // ':'). After this many dropped bytes of one reply it gives up as on a
    // time-out: a line that never stops sending other bytes must not hold
    // the server. Four times the longest frame, far above the few stray
    // bytes and status frames that come before a real reply.
    static constexpr int MaxSkippedBytes = 4 * BufferSize;

    QMTDevice();
    virtual void Init() {}
    virtual ~QMTDevice();
    // The server never gives the device a separate driver object to set up.
    virtual void ShowDriverSetup() {}

    QMTDevice(const QMTDevice&) = delete;
    QMTDevice& operator=(const QMTDevice&) = delete;

    // Frame building: ';' then hex pairs, little-endian multi-byte values.
    void StartCommand(char c);
    bool EncodeByte(uint8_t value);
    bool EncodeChar(char value);
    bool EncodeBytes(const uint8_t* values, int count);
    bool EncodeChars(const char* text, int count);
    bool EncodeWord(uint16_t value);
    bool EncodeWords(const uint16_t* values, int count);
    bool EncodeLong(int32_t value);
    bool EncodeFloat(float value);
    bool EncodeFloats(const float* values, int count);

    // Reply decoding at PosBuffer; only '0'-'9' and 'A'-'F' are digits.
    bool DecodeByte(uint8_t& value);
    bool DecodeBytes(uint8_t* values, int count);
    // count bytes into text, then a terminating NUL (text holds count + 1).
    bool DecodeString(char* text, int count);
    bool DecodeWord(uint16_t& value);
    bool DecodeShort(int16_t& value);
    bool DecodeWords(uint16_t* values, int count);
    bool DecodeShorts(int16_t* values, int count);
    bool DecodeLong(int32_t& value);
    bool DecodeFloat(float& value);
    bool DecodeFloats(float* values, int count);

    bool SendCommand();
    // Reads what waits on the line (a key notice among it is kept), clears
    // the input and writes the frame.
    bool WriteCommand(const char* text);
    bool ReceiveReply();
    // buffer must hold BufferSize bytes. Fails on a time-out and after
    // MaxSkippedBytes dropped bytes.
    bool ReadReply(char* buffer, bool wakeOnTimeout);
    bool IsEndOfReply() const;

    // The scanning table sends its key notice (':', "D182", a byte whose
    // low bit is the key, ended by 0x10 or a line end) whenever the key is
    // pressed, also while an exchange runs. Every byte the family reads from
    // the line and takes for no reply comes here, in the order read: a key
    // press among them is kept until TakeKeyPress. True when a key notice
    // ended in these bytes (pressed or not).
    bool ExamineInput(const char* data, size_t length);
    // One kept key press, taken; false when none is kept.
    bool TakeKeyPress();

    int SetTimeout(int ms);
    int SetWakeMode(int mode);
    int GetWakeMode() const { return mWakeMode; }
    bool NextWakeMode();

    bool Identify();
    bool ProbeAt9600();
    bool SearchPort(ConnectionParameters& params);
    bool SearchPortWaiting(ConnectionParameters& params);

    int GetBaudRate();
    std::shared_ptr<CommunicationPort> GetPort() const { return mPort; }

    String GetSendBuffer() const;
    String GetReceiveBuffer() const;
    int GetPosBuffer() const { return PosBuffer; }
    int GetTimeout() const { return mCurrentTimeout; }
    int GetWakeDivisor() const { return mWakeDivisor; }
    const ConnectionParameters& GetSearchList() const { return mSearchList; }

protected:
    friend class TimeoutGuard;

    // Opens a port with the device's line settings; throws std::runtime_error
    // ("Could not open port") like the serial port itself. Tests replace it.
    virtual std::shared_ptr<CommunicationPort> CreatePort(int port, int baud);
    virtual void Beep();
    // The pause, with the GUI queue processed before, during and after it.
    // A quit request cuts it short; the caller's next step then fails.
    virtual void Pause(int ms);

    void ReleasePort() { mPort.reset(); }
    void SetPort(std::shared_ptr<CommunicationPort> port) { mPort = std::move(port); }
    // Sets the current time-out without the lower bound (restoring a value).
    void RestoreTimeout(int ms);
    bool IsScanTableFound() const { return mScanTable; }

    int mWakeDivisor = 64;
    int mProbeTimeout = 1000;
    int mCommandTimeout = 6000;
    int mCurrentTimeout = 6000;
    int mWakeMode = 1;
    bool mLastCommandWas07 = false;
    // ";D022" and ";D023" are answered with the notice's own id and kind.
    bool mLastCommandReadsKey = false;
    int MinimalTimeout = 200;
    int PosBuffer = 0;
    ConnectionParameters mSearchList;
    int mDataBits = 8;
    int mParity = 0;
    int mStopBits = 1;
    bool mXonXoff = true;
    std::shared_ptr<CommunicationPort> mPort;
    bool mScanTable = false;
    char SendBuffer[BufferSize] = {};
    char ReceiveBuffer[BufferSize] = {};

private:
    bool Append(const char* hex, int length);
    // A frame (from its id on) that is a key notice, not the running
    // command's reply.
    bool IsKeyNotice(const char* frame) const;
    // The frame the key notice scan is in: the text after its ':'.
    std::string mInputFrame;
    bool mInInputFrame = false;
    int mKeyPresses = 0;
    // Reads one line with ReadString and keeps what follows its last ':';
    // a key notice before that, or on a line of its own, is examined and
    // the next line read.
    bool ReadLine(String& text, int timeoutMs);
};
