#include "OrvanaSerialPort.h"

#include <stdexcept>
#include <utility>

#include "ExchangeScope.h"
#include "LogFile.h"
#include "OrvanaProtocol.h"
#include "Ticks.h"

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
    ExchangeScope exchange("Orvana command");
    if (exchange.Refused()) return;
    ClearOutput();
    ClearInput();
    const std::string text = command + "\r";
    WriteString(text.c_str(), static_cast<int>(text.size()));
    // Only now: the write clears the input once more, and a status line found
    // there answers an earlier command, not this one.
    Owe();
}

void OrvanaSerialPort::Owe() {
    mStatusOwed = true;
    mGaveUpAt.reset();
}

bool OrvanaSerialPort::StatusOwed() const {
    return mStatusOwed && (!mGaveUpAt || Ticks::Now() - *mGaveUpAt <= kOwedAfterTimeOutMs);
}

bool OrvanaSerialPort::Received(const std::string& line) {
    const bool status = OrvanaProtocol::IsStatusLine(line);
    const bool press = OrvanaProtocol::HasStatusOk(line) && !StatusOwed();
    if (status) mStatusOwed = false;
    else Owe();
    return press;
}

std::string OrvanaSerialPort::CompleteLine(const std::string& raw) {
    const std::string piece = std::exchange(mClearedPiece, {});
    const std::string joined = OrvanaProtocol::StripLine(piece + raw);
    return !piece.empty() && OrvanaProtocol::IsStatusToken(joined) ? joined : OrvanaProtocol::StripLine(raw);
}

void OrvanaSerialPort::RememberPress(const char* where) {
    mPressPending = true;
    LogFile::Instance().WriteLog(std::string("A press came ") + where + "; kept for the next poll", "Orvana");
}

bool OrvanaSerialPort::ReadWholeLine(std::string& line, unsigned short timeoutMs) {
    String raw;
    if (ReadString(raw, timeoutMs, '\r', 0)) {
        // The owed reply's time runs from the first wait that gave up; the
        // idle poll's reads, which find nothing, do not extend it.
        if (mStatusOwed && !mGaveUpAt) mGaveUpAt = Ticks::Now();
        mPartial += raw;
        // A stream that never ends a line must not grow without bound.
        if (mPartial.size() > kReceiveLimit) mPartial.clear();
        return false;
    }
    line = CompleteLine(mPartial + raw);
    mPartial.clear();
    return true;
}

bool OrvanaSerialPort::ReadLine(std::string& line, unsigned short timeoutMs) {
    if (!ReadWholeLine(line, timeoutMs)) return false;
    if (Received(line)) RememberPress("among the lines read");
    return true;
}

bool OrvanaSerialPort::SendAndReceiveData(const std::string& command, std::string& line, unsigned short timeoutMs) {
    if (!SendAndReceive(command, line, timeoutMs)) return false;
    // The reply's own status line comes after its data line; one in front of
    // it announces a press, which the received-line bookkeeping took for the
    // end of the reply.
    std::string data;
    if (OrvanaProtocol::IsStatusLine(line) && OrvanaProtocol::HasStatusOk(line) && ReadLine(data, timeoutMs) &&
        !OrvanaProtocol::IsStatusLine(data)) {
        RememberPress("before the reply");
        line = data;
    }
    return true;
}

bool OrvanaSerialPort::ReadPress() {
    std::string line;
    return ReadWholeLine(line, 0) && Received(line);
}

// What waits is read out and examined rather than flushed unseen: a press
// among it must not be lost. Bytes still on their way are taken for a few
// character times (on a pseudo-terminal they wait in the kernel for a
// moment), and a command never waits for a stream to end: what comes after
// that is left to the next read, which examines it too. Only what a line
// streamed beyond all that one take holds is flushed.
void OrvanaSerialPort::ClearInput() {
    const std::string taken = TakeWaitingInput();
    const std::string waiting = mPartial + taken;
    mPartial.clear();
    if (taken.size() >= kReceiveLimit) SerialPort::ClearInput();
    size_t start = 0;
    for (size_t end; (end = waiting.find('\r', start)) != std::string::npos; start = end + 1) {
        if (Received(CompleteLine(waiting.substr(start, end + 1 - start)))) RememberPress("in the cleared input");
    }
    // A press whose status line is still on its way must not lose its first
    // characters; any other unfinished line is the stale end of a reply.
    const std::string rest = mClearedPiece + waiting.substr(start);
    mClearedPiece = OrvanaProtocol::BeginsStatusToken(rest) ? rest : "";
}

bool OrvanaSerialPort::TakePendingPress() {
    const bool pending = mPressPending;
    mPressPending = false;
    return pending;
}

bool OrvanaSerialPort::SendAndReceive(const std::string& command, std::string& line, unsigned short timeoutMs) {
    Send(command);
    return ReadLine(line, timeoutMs);
}
