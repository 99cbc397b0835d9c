#include "OrvanaSerialPort.h"

#include <stdexcept>

#include "OrvanaProtocol.h"

namespace {

// Parameters without a port or a rate cannot be opened; checked before the
// base class would take a value from an empty list.
int FirstPort(const ConnectionParameters& params) {
    if (params.GetPorts().empty()) throw std::runtime_error("Could not open port");
    return *params.GetPorts().begin();
}

int FirstBaud(const ConnectionParameters& params) {
    if (params.GetBaudRates().empty()) throw std::runtime_error("Could not open port");
    return static_cast<int>(params.GetBaudRates().front());
}

}  // namespace

OrvanaSerialPort::OrvanaSerialPort(const ConnectionParameters& params)
    : SerialPort(FirstPort(params), FirstBaud(params), 8, 0, 1, false, 2048) {}

OrvanaSerialPort::~OrvanaSerialPort() = default;

void OrvanaSerialPort::Send(const std::string& command) {
    ClearOutput();
    ClearInput();
    const std::string text = command + "\r";
    WriteString(text.c_str(), static_cast<int>(text.size()));
}

bool OrvanaSerialPort::ReadLine(std::string& line, unsigned short timeoutMs) {
    String raw;
    if (ReadString(raw, timeoutMs, '\r', 0)) {
        mPartial += raw;
        // A stream that never ends a line must not grow without bound.
        if (mPartial.size() > kReceiveLimit) mPartial.clear();
        return false;
    }
    line = OrvanaProtocol::StripLine(mPartial + raw);
    mPartial.clear();
    return true;
}

void OrvanaSerialPort::ClearInput() {
    SerialPort::ClearInput();
    mPartial.clear();
}

bool OrvanaSerialPort::SendAndReceive(const std::string& command, std::string& line, unsigned short timeoutMs) {
    Send(command);
    return ReadLine(line, timeoutMs);
}
