#pragma once
// A port over a TCP connection. The server itself never creates one.
// It connects on the first write; each step leaves a trace line in the
// process log (section "TCPIP").
#include <string>

#include "CommunicationPort.h"
#include "String.h"

class TCPIPPort : public CommunicationPort {
public:
    // The user ini's "Settings" "IP", when set, replaces the host.
    TCPIPPort(std::string host, unsigned short port);
    ~TCPIPPort() override;
    TCPIPPort(const TCPIPPort&) = delete;
    TCPIPPort& operator=(const TCPIPPort&) = delete;

    // Receives 1024-byte chunks while they come full; the first shorter chunk
    // ends the text. The terminator is not looked at.
    bool ReadString(String& text, int timeoutMs, char terminator, int reserved) override;
    // One byte; after a CR the next byte is received and dropped.
    bool ReadChar(char& ch, int timeoutMs, int reserved) override;
    bool WriteString(const char* data, int length) override;
    int GetBaudRate() override { return 0; }
    String GetPortName() override { return mHost; }
    int GetPortNumber() override { return -1; }
    void ClearInput() override {}
    // Nothing is ever cleared here, so nothing needs taking out first.
    String TakeWaitingInput() override { return {}; }
    void Close() override;

    bool IsConnected() const { return mSocket >= 0; }

private:
    bool Connect();
    // Waits until the socket is readable; false on time-out or error.
    bool WaitReadable(int timeoutMs);

    std::string mHost;
    unsigned short mPort;
    int mSocket = -1;  // -1: not connected
};
