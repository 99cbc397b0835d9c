#pragma once
// The serial port of an instrument connection, on a POSIX terminal device.
//
// Port index n (0 = COM1) names a device file: the user ini section
// "SerialDevices", key "COM" + (n + 1), when present; otherwise COM1..COM4
// are /dev/ttyS0..3, COM5..COM36 /dev/ttyUSB0..31 and COM37..COM68
// /dev/ttyACM0..31. COM1..COM99 can all be opened through the ini.
//
// Reads run in short cycles (at most 200 ms plus AdditionalTimeOut each) into
// a receive queue and let the GUI process its queue between empty cycles; a
// write that the line holds waits the same way. A quit request
// (Application::QuitRequested) ends every wait at once: the read or write
// fails as on a time-out. All traffic goes to the
// process log, to an optional traffic log file and to the attached listeners.
//
// One exchange at a time (ExchangeScope): a read, write or purge that a
// handler served inside another exchange's waits starts is refused, logged
// (section "Serial") and answered as a failure, never interleaved.
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CommunicationPort.h"
#include "LogInterface.h"
#include "String.h"

class SerialPort : public CommunicationPort {
public:
    // The five time-out values of a port, in ms. Only the read and write total
    // constants have an effect here; the others are kept for comparison.
    struct TimeOuts {
        uint32_t ReadIntervalTimeout = 0;
        uint32_t ReadTotalTimeoutMultiplier = 0;
        uint32_t ReadTotalTimeoutConstant = 0;
        uint32_t WriteTotalTimeoutMultiplier = 0;
        uint32_t WriteTotalTimeoutConstant = 0;
        bool operator==(const TimeOuts&) const = default;
    };

    // The line settings wanted, and after Open what the driver took.
    struct LineSettings {
        int BaudRate = 0;
        int ByteSize = 8;
        bool OddParity = false;
        bool TwoStopBits = false;
        bool XonXoff = false;
        // Both flow-control characters are 0xCD: DC1 and DC3 are data.
        unsigned char XonChar = 0xCD;
        unsigned char XoffChar = 0xCD;
    };

    // Why a port can or cannot be opened; the settings dialog shows it.
    enum class PortState { Present, Absent, Busy, NoRights };
    struct PortProbe {
        PortState State = PortState::Absent;
        std::string Device;  // the device file, empty when the index names none
        std::string Group;   // the owning group when State is NoRights
        std::string Text;    // one line for the log or a dialog
    };

    // Throws std::runtime_error("Could not open port") when the port cannot be opened.
    SerialPort(int port, int baud, int byteSize, int parity, int stopBits, bool xonXoff, int queueSize);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool ReadString(String& text, int timeoutMs, char terminator, int reserved) override;
    bool ReadChar(char& ch, int timeoutMs, int reserved) override;
    bool WriteString(const char* data, int length) override;
    int GetBaudRate() override;
    String GetPortName() override;
    int GetPortNumber() override;
    void ClearInput() override;
    // Everything already received and not yet read, taken out of the port
    // without serving the GUI queue. Bytes arriving meanwhile are taken for a
    // few character times at most; a line that keeps streaming is left there.
    std::string TakeWaitingInput() override;
    void Close() override;

    bool Open();
    bool ClosePort();
    bool Reopen();
    void ClearOutput();
    void SetTimeout(int ms);
    void ApplyTimeouts();
    bool IsOpen() { return true; }
    void AddListener(std::shared_ptr<LogInterface> listener);
    // Reads up to count bytes, waiting at most timeoutMs (plus
    // AdditionalTimeOut and the cycle under way) in all; true only when
    // nothing at all arrived.
    bool ReadData(std::vector<unsigned char>& out, int count, int timeoutMs);
    bool WriteChar(char ch);

    int GetAdditionalTimeOut() const { return AdditionalTimeOut; }
    const LineSettings& GetLineSettings() const { return mLine; }

    // n is the 1-based COM number; a port in use counts as existing.
    static bool PortExists(unsigned short n);
    // The device file of a 0-based port index, or "" when it names none.
    static std::string DevicePath(int portIndex);
    // Opens the port's device briefly to tell whether it can be used.
    static PortProbe ProbePort(int portIndex);

    // A flood without end never grows the queue (or a line) past this.
    static constexpr size_t kReceiveLimit = 64 * 1024;

protected:
    void NotifyText(const std::string& text);
    void NotifyData(const std::string& prefix, const std::vector<unsigned char>& data);
    // One read cycle; see the .cpp. serveOffice: see WaitOnLine.
    void FillBuffer(bool serveOffice = true);
    // Waits up to timeoutMs for `events` on the port (0: only lets the time
    // pass) and returns poll()'s revents for it, 0 on time-out, -1 (errno set)
    // on error, POLLNVAL when the port was closed meanwhile. With serveOffice,
    // while an exchange runs, input for the post office wakes the wait too:
    // the event loop is served and the wait goes on.
    int WaitOnLine(short events, int timeoutMs, bool serveOffice);
    // Waits for input as ReadChar does; true when none came in time.
    bool WaitForInput(int timeoutMs);
    bool ReadCharImpl(char& ch, int timeoutMs, bool notify);
    bool WriteBytes(const unsigned char* data, size_t length);
    // The time a byte count takes on the line (10 bits a byte), in ms, rounded up.
    int LineTimeMs(size_t bytes) const;
    // Gives up a write (no progress in time, or a quit request; why says
    // which in the log): drops what is pending and lifts a flow-control hold,
    // so a held line never outlives one command. Returns false.
    bool ReleaseHeldWrite(size_t done, size_t length, const std::string& why);
    void WriteTraffic(const char* data, size_t length);

private:
    std::shared_ptr<std::ofstream> mTrafficLog;
    int mHandle = -1;
    int mInputQueueSize;
    int mOutputQueueSize;
    LineSettings mLine;
    TimeOuts amTimeOuts;
    int mPortIndex;
    int AdditionalTimeOut = 0;
    std::deque<unsigned char> mReceiveQueue;
    TimeOuts amLastTimeOuts;
    std::vector<std::shared_ptr<LogInterface>> mListeners;
    // What ApplyTimeouts handed to the read and write paths (AdditionalTimeOut included).
    int mReadCycleMs = 1;
    int mWriteLimitMs = 1000;  // -1: no write time-out, only the line time of the bytes
    // Per-character log line, kept to spare an allocation per character.
    std::string mCharLine;
    std::string mTimeoutSuffix;  // "  (Timeout: N)" of mSuffixFor
    int mSuffixFor = -1;
};
