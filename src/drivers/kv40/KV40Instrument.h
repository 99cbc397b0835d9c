#pragma once
// The KV40 spectrophotometer behind the instrument interfaces: finds its
// serial port, probes it, and carries the exchanges of the measurement side.
#include <functional>
#include <memory>
#include <vector>

#include "ConnectionParameters.h"
#include "InstrumentInterface.h"
#include "KV40Measurement.h"
#include "LogWindow.h"
#include "SerialPort.h"
#include "String.h"

class KV40Instrument : public InstrumentInterface {
public:
    static std::string GetFactoryId() { return "KV 40"; }

    KV40Instrument();
    ~KV40Instrument() override;

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void Disconnect() override;
    bool IsConnected() override;
    int GetStatus() override;
    ConnectionParameters GetConnectionParameters() override { return mParams; }
    std::string GetDeviceName() override { return "KV40"; }
    std::string GetSerialNumber() override { return "?"; }
    std::string GetFirmwareVersion() override { return "1.00"; }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum&) override { return 2; }
    int GetTargetStandard(const Spectrum&) override { return 2; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    // The exchanges; a missing port, a failed write or a failed read throws
    // InstrumentException(4). Replies include their terminator; an empty
    // command sends nothing and reads the next line.
    static String Exchange(std::shared_ptr<SerialPort> port, const String& command, int timeoutMs, char terminator);
    static char ExchangeChar(std::shared_ptr<SerialPort> port, char ch, int timeoutMs);
    // Possibly fewer than count bytes; none at all throws.
    static std::vector<unsigned char> ExchangeData(std::shared_ptr<SerialPort> port, const String& command,
                                                   int timeoutMs, int count);
    String SendCommand(const String& command, int timeoutMs, char terminator);
    std::vector<unsigned char> ReadData(const String& command, int timeoutMs, int count);
    // ENQ answered by ACK; false for a missing port or no answer.
    static bool IsAlive(std::shared_ptr<SerialPort> port);
    // Shows the text in the communication log window, when it is open (Ctrl
    // and Shift held at Connect, read through KV40Keys).
    void Trace(const std::string& text);

    std::shared_ptr<LogWindow> GetLogWindow() const { return mLogWindow; }

private:
    ConnectionParameters mParams;
    std::shared_ptr<SerialPort> mPort;
    std::shared_ptr<LogWindow> mLogWindow;
    KV40Measurement mMeasurement;
};
