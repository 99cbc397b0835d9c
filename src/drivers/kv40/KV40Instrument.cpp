#include "KV40Instrument.h"

#include <stdexcept>

#include "ExchangeScope.h"
#include "InstrumentException.h"
#include "InstrumentVisitor.h"
#include "KV40Keys.h"
#include "KV40Protocol.h"

namespace {

bool Missing(const std::shared_ptr<SerialPort>& port) { return !port || !port->IsOpen(); }

}  // namespace

KV40Instrument::KV40Instrument() : mMeasurement(this) {}

KV40Instrument::~KV40Instrument() = default;

String KV40Instrument::Exchange(std::shared_ptr<SerialPort> port, const String& command, int timeoutMs,
                                char terminator) {
    if (Missing(port)) throw InstrumentException(4);
    ExchangeScope exchange("KV40 command");
    if (exchange.Refused()) throw InstrumentException(4);
    // Nothing to send means: read the next line. Writing would purge the
    // input first and lose a line that came right behind the one before.
    if (!command.empty() && !port->WriteString(command.data(), static_cast<int>(command.size())))
        throw InstrumentException(4);
    String reply;
    if (port->ReadString(reply, timeoutMs, terminator, 0)) throw InstrumentException(4);
    return reply;
}

char KV40Instrument::ExchangeChar(std::shared_ptr<SerialPort> port, char ch, int timeoutMs) {
    if (Missing(port)) throw InstrumentException(4);
    ExchangeScope exchange("KV40 command");
    if (exchange.Refused()) throw InstrumentException(4);
    // Whatever waits in the input came before the question (line noise, a
    // late reply): read as the answer it would fail this probe and put every
    // later one a byte behind.
    port->ClearInput();
    if (!port->WriteChar(ch)) throw InstrumentException(4);
    char answer = 0;
    if (port->ReadChar(answer, timeoutMs, 0)) throw InstrumentException(4);
    return answer;
}

std::vector<unsigned char> KV40Instrument::ExchangeData(std::shared_ptr<SerialPort> port, const String& command,
                                                        int timeoutMs, int count) {
    if (Missing(port)) throw InstrumentException(4);
    ExchangeScope exchange("KV40 command");
    if (exchange.Refused()) throw InstrumentException(4);
    port->SetTimeout(timeoutMs);
    if (!port->WriteString(command.data(), static_cast<int>(command.size()))) throw InstrumentException(4);
    std::vector<unsigned char> data;
    port->ReadData(data, count, timeoutMs);
    if (data.empty()) throw InstrumentException(4);
    return data;
}

String KV40Instrument::SendCommand(const String& command, int timeoutMs, char terminator) {
    return Exchange(mPort, command, timeoutMs, terminator);
}

std::vector<unsigned char> KV40Instrument::ReadData(const String& command, int timeoutMs, int count) {
    return ExchangeData(mPort, command, timeoutMs, count);
}

// A silent or vanished instrument is simply not there: the search goes on to
// the next port and rate, and the status says "not connected".
bool KV40Instrument::IsAlive(std::shared_ptr<SerialPort> port) {
    if (Missing(port)) return false;
    try {
        return ExchangeChar(port, kv40::ENQ, kv40::AliveTimeout) == kv40::ACK;
    } catch (const InstrumentException&) {
        return false;
    }
}

void KV40Instrument::Trace(const std::string& text) {
    if (mLogWindow) mLogWindow->Log(text);
}

bool KV40Instrument::Connect(const ConnectionParameters& params, std::function<void()> /*progress*/) {
    mParams = params;
    // A port kept from before would block its own device from being opened again.
    mPort.reset();
    const HeldKeys keys = KV40Keys::Held();
    if (keys.ctrl && keys.shift) {
        mLogWindow = std::make_shared<LogWindow>("KV40");
        mLogWindow->show();
    }
    for (unsigned short portIndex : params.GetPorts()) {
        for (unsigned baud : params.GetBaudRates()) {
            // A port that cannot be opened ends the search with "Could not open port".
            auto port = std::make_shared<SerialPort>(portIndex, static_cast<int>(baud), 8, 0, 1, false, 2048);
            port->AddListener(mLogWindow);
            if (IsAlive(port)) {
                mPort = port;
                return true;
            }
        }
    }
    return false;
}

void KV40Instrument::Disconnect() {
    mPort.reset();
    mLogWindow.reset();
}

bool KV40Instrument::IsConnected() { return IsAlive(mPort); }

int KV40Instrument::GetStatus() {
    try {
        return IsConnected() ? 0 : 2;
    } catch (const std::exception&) {
        return 2;
    }
}

void KV40Instrument::Accept(InstrumentVisitor& visitor) { visitor.VisitKV40(*this); }
