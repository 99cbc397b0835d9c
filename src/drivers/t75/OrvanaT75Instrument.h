#pragma once
// The T71, T73 and T75 behind the instrument interfaces; one device-list
// entry serves all three, the model is known from the identification.
#include <memory>

#include "InstrumentInterface.h"
#include "OrvanaT71_T73_T75.h"
#include "OrvanaT75Measurement.h"

class SerialPort;

class OrvanaT75Instrument : public InstrumentInterface {
public:
    static std::string GetFactoryId() { return "T71, T75"; }

    OrvanaT75Instrument();
    ~OrvanaT75Instrument() override;

    // The port's open error passes out, for the connection search.
    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void Disconnect() override;
    bool IsConnected() override;
    int GetStatus() override { return IsConnected() ? 0 : 2; }
    ConnectionParameters GetConnectionParameters() override;
    std::string GetDeviceName() override { return mDriver.GetDeviceName(); }
    std::string GetSerialNumber() override { return mDriver.GetSerialNumber(); }
    std::string GetFirmwareVersion() override { return mDriver.GetSWVersion(); }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    // These models have no settings dialog.
    void Accept(InstrumentVisitor&) override {}
    int GetSourceStandard(const Spectrum&) override { return 0; }
    int GetTargetStandard(const Spectrum&) override { return 0; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    OrvanaT71_T73_T75& GetDriver() { return mDriver; }

private:
    OrvanaT75Measurement mMeasurement;
    OrvanaT71_T73_T75 mDriver;
    std::shared_ptr<SerialPort> mPort;
};
