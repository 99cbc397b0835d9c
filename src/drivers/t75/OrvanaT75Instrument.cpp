/*
 * Opens the first offered port at the first offered speed and has the driver identify the model
 * over it. This object and the driver then share the port until disconnecting drops both shares.
 */
#include "OrvanaT75Instrument.h"

#include "SerialPort.h"

// mMeasurement keeps this address, which is why Disconnect assigns a fresh state into mDriver and
// the pointer stays valid.
OrvanaT75Instrument::OrvanaT75Instrument() : mMeasurement(&mDriver) {}

OrvanaT75Instrument::~OrvanaT75Instrument() = default;

bool OrvanaT75Instrument::Connect(const ConnectionParameters& params, std::function<void()>) {
    // begin() and front() below need at least one element each.
    if (params.GetPorts().empty() || params.GetBaudRates().empty()) return false;
    mPort = std::make_shared<SerialPort>(*params.GetPorts().begin(), static_cast<int>(params.GetBaudRates().front()),
                                         8, 0, 1, false, 2048);
    if (!mDriver.AttachPort(mPort)) return false;
    mDriver.Initialize();
    return true;
}

void OrvanaT75Instrument::Disconnect() {
    mPort.reset();
    // Drops the driver's share of the port too, so the line is closed.
    mDriver = OrvanaT71_T73_T75();
}

bool OrvanaT75Instrument::IsConnected() { return mPort && mDriver.IsConnected(); }

ConnectionParameters OrvanaT75Instrument::GetConnectionParameters() {
    if (!mPort) return ConnectionParameters(0, 9600);
    return ConnectionParameters(static_cast<unsigned short>(mPort->GetPortNumber()),
                                static_cast<unsigned>(mPort->GetBaudRate()));
}
