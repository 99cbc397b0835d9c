#pragma once
// The byte-stream port of an instrument connection.
#include "String.h"

class CommunicationPort {
public:
    virtual ~CommunicationPort() = default;
    // Reads up to and including the terminator; true = failure (time-out).
    virtual bool ReadString(String& text, int timeoutMs, char terminator, int reserved) = 0;
    // false = got one character, true = time-out.
    virtual bool ReadChar(char& ch, int timeoutMs, int reserved) = 0;
    // true = all bytes written.
    virtual bool WriteString(const char* data, int length) = 0;
    virtual int GetBaudRate() = 0;
    virtual String GetPortName() = 0;
    virtual int GetPortNumber() = 0;
    virtual void ClearInput() = 0;
    // Everything received and not yet read, taken out of the port without
    // waiting for more: what a caller examines before it clears the input.
    virtual String TakeWaitingInput() = 0;
    virtual void Close() = 0;
};
