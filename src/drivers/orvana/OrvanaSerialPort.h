#pragma once
// The serial port of the T42/T72/T81/T83/QS21/QS23 line: CR-ended commands
// and CR-ended reply lines (8 data bits, no parity, 1 stop bit, no XON/XOFF).
#include <cstdint>
#include <optional>
#include <string>

#include "ConnectionParameters.h"
#include "SerialPort.h"

class OrvanaSerialPort : public SerialPort {
public:
    // Opens the first port and the first baud rate of params; throws
    // std::runtime_error("Could not open port") when it cannot.
    explicit OrvanaSerialPort(const ConnectionParameters& params);
    ~OrvanaSerialPort() override;

    // How long after its read gave up a reply is still owed; past that, a
    // status line is no longer its end. Late replies of this line come
    // within about a second of the wait's end, and the idle poll reads a
    // waiting line up to a second after it came: this covers both, and a
    // press the user makes a few seconds after a failed command is heard.
    static constexpr uint32_t kOwedAfterTimeOutMs = 2500;

    // Discards whatever is pending both ways, then writes command + CR. The
    // command's reply is owed from then until a status line ends it.
    void Send(const std::string& command);
    // One line up to CR, timeoutMs per character. On success the line comes
    // without its leading LFs and trailing CRs; on failure line is unchanged.
    // The characters of a line whose CR has not come yet are kept for the
    // next read: a status line may arrive split across two polls. A line
    // read here that is a press (see ReadPress) is remembered for
    // TakePendingPress, whoever reads it (a reply's reader, a drain).
    bool ReadLine(std::string& line, unsigned short timeoutMs);
    // Send, then ReadLine.
    bool SendAndReceive(const std::string& command, std::string& line, unsigned short timeoutMs);
    // Send, then the reply's data line, for a command answered by a data line
    // and a status line: a "<00>" in front of the data line is a press that
    // came between the command and its reply; it is remembered, and the data
    // line behind it (timeoutMs more) is the line read.
    bool SendAndReceiveData(const std::string& command, std::string& line, unsigned short timeoutMs);
    // Takes what is waiting now (and what arrives within a few character
    // times) and drops it with the kept part of a line; what arrives later is
    // left to the next read, unless the line streamed more than one take
    // holds (SerialPort::kReceiveLimit): then the rest is flushed. A
    // measurement taken at the instrument announces itself only by a status
    // line nobody asked for: one among the dropped lines that is a press (see
    // ReadPress) is remembered for TakePendingPress. The beginning of a status
    // line whose CR has not come yet is kept aside: when the next line read
    // completes it, the two are one line (a press on its way in pieces), else
    // it is dropped.
    void ClearInput() override;
    // Reads a line waiting now, without waiting; true when it is a press at
    // the instrument: a "<00>" that ends no reply, neither one whose data line
    // came before it nor one a command still owes (the late answer of a
    // command that timed out, for kOwedAfterTimeOutMs after it did).
    bool ReadPress();
    // Whether a press at the instrument was remembered (by ClearInput,
    // ReadLine or SendAndReceiveData) since the last call; the answer is
    // given once.
    bool TakePendingPress();
    // Forgets a remembered press: a spectrum just read covers it.
    void ForgetPendingPress() { mPressPending = false; }

private:
    // ReadLine without noting the line as received.
    bool ReadWholeLine(std::string& line, unsigned short timeoutMs);
    // A received line without its leading LFs and trailing CRs; joined to
    // the piece ClearInput kept aside when the two make a status line.
    std::string CompleteLine(const std::string& raw);
    void RememberPress(const char* where);
    // Whether a line received now is a press; then notes the line as received.
    bool Received(const std::string& line);
    // A status line is owed: by a command written, or by a data line received.
    void Owe();
    // Whether a status line received now would end an owed reply.
    bool StatusOwed() const;

    std::string mPartial;
    // The beginning of a status line that ClearInput met (see there).
    std::string mClearedPiece;
    bool mPressPending = false;
    // A reply has not ended yet: a command was written, or the last line
    // received was a data line. A status line ends it.
    bool mStatusOwed = false;
    // When the first read that waited for the owed status line gave up: the
    // debt lapses kOwedAfterTimeOutMs later. The instrument does not always
    // send what a timed-out command owes, and a press must not be taken for
    // it.
    std::optional<uint32_t> mGaveUpAt;
};
