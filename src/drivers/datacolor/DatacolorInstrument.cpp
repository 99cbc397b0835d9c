/*
 * Opens the serial port for a Datacolor driver and passes the instrument queries on to that
 * driver. Instrument and driver share the port object, so Connect has to replace both references
 * together.
 */
#include "DatacolorInstrument.h"

#include "InstrumentVisitor.h"
#include "SerialPort.h"

// mMeasurement is declared ahead of mDriver and is built first, so its constructor may store this
// address but not call through it.
DatacolorInstrument::DatacolorInstrument() : mMeasurement(&mDriver) {}

DatacolorInstrument::~DatacolorInstrument() = default;

// One port and rate per call: the connection search walks the combinations.
bool DatacolorInstrument::Connect(const ConnectionParameters& params, std::function<void()> /*progress*/) {
    // Both references go before the new port is opened, as the old one may hold the same device.
    mPort.reset();
    mDriver.ReleasePort();
    if (params.GetPorts().empty() || params.GetBaudRates().empty()) return false;
    const int port = *params.GetPorts().begin();
    const int baud = static_cast<int>(params.GetBaudRates().front());
    mPort = std::make_shared<SerialPort>(port, baud, 8, 0, 1, false, 2048);
    return mDriver.AttachPort(mPort);
}

bool DatacolorInstrument::IsConnected() { return mDriver.IsConnected(); }

int DatacolorInstrument::GetStatus() { return IsConnected() ? 0 : 2; }

ConnectionParameters DatacolorInstrument::GetConnectionParameters() {
    ConnectionParameters params;
    // A port whose instrument did not answer is still reported here.
    if (mPort) {
        params.SetPort(static_cast<unsigned short>(mPort->GetPortNumber()));
        params.SetBaudRate(static_cast<unsigned>(mPort->GetBaudRate()));
    } else {
        params.SetPort(0);
        params.SetBaudRate(9600);
    }
    return params;
}

std::string DatacolorInstrument::GetDeviceName() { return mDriver.GetDeviceName(); }
std::string DatacolorInstrument::GetSerialNumber() { return mDriver.GetSerialNumber(); }
std::string DatacolorInstrument::GetFirmwareVersion() { return mDriver.GetSWVersion(); }

void DatacolorInstrument::Accept(InstrumentVisitor& visitor) { visitor.VisitDatacolor(*this); }
