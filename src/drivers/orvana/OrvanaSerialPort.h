#pragma once
// The serial port of the T42/T72/T81/T83/QS21/QS23 line: CR-ended commands
// and CR-ended reply lines (8 data bits, no parity, 1 stop bit, no XON/XOFF).
#include <string>

#include "ConnectionParameters.h"
#include "SerialPort.h"

class OrvanaSerialPort : public SerialPort {
public:
    // Opens the first port and the first baud rate of params; throws
    // std::runtime_error("Could not open port") when it cannot.
    explicit OrvanaSerialPort(const ConnectionParameters& params);
    ~OrvanaSerialPort() override;

    // Discards whatever is pending both ways, then writes command + CR. The
    // command's reply is owed from then until a status line ends it.
    void Send(const std::string& command);
    // One line up to CR, timeoutMs per character. On success the line comes
    // without its leading LFs and trailing CRs; on failure line is unchanged.
    // The characters of a line whose CR has not come yet are kept for the
    // next read: a status line may arrive split across two polls.
    bool ReadLine(std::string& line, unsigned short timeoutMs);
    // Send, then ReadLine.
    bool SendAndReceive(const std::string& command, std::string& line, unsigned short timeoutMs);
    // Takes what is waiting now (and what arrives within a few character
    // times), drops it with the kept part of a line, and flushes the rest. A
    // measurement taken at the instrument announces itself only by a status
    // line nobody asked for: one among the dropped lines that is a press (see
    // ReadPress) is remembered for TakePendingPress.
    void ClearInput() override;
    // Reads a line waiting now, without waiting; true when it is a press at
    // the instrument: a "<00>" that ends no reply, neither one whose data line
    // came before it nor one a command still owes (the late answer of a
    // command that timed out).
    bool ReadPress();
    // Whether ClearInput dropped a press at the instrument since the last
    // call; the answer is given once.
    bool TakePendingPress();
    // Forgets a remembered press: a spectrum just read covers it.
    void ForgetPendingPress() { mPressPending = false; }

private:
    // ReadLine without noting the line as received.
    bool ReadWholeLine(std::string& line, unsigned short timeoutMs);
    // Whether a line received now is a press; then notes the line as received.
    bool Received(const std::string& line);

    std::string mPartial;
    bool mPressPending = false;
    // The last line received was a data line: a status line now ends it.
    bool mAfterData = false;
    // The last command's reply has not ended yet: a status line that comes,
    // however late, is its end. The next command replaces the debt.
    bool mReplyOwed = false;
};
