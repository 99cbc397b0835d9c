#pragma once
// A second-company instrument driven through its driver library (or the
// Pixora driver), behind the instrument interfaces. The device name of the
// selection names the driver library.
#include <memory>
#include <vector>

#include "Brenlow.h"
#include "BrenlowMeasurement.h"
#include "InstrumentInterface.h"
#include "InstrumentSelection.h"

// The driver for a device name: Pixora when the name holds the Pixora name
// fragment (any case), otherwise the generic driver of the library of that
// name. The driver reports the device name upper-cased.
std::unique_ptr<Brenlow> CreateBrenlowDriver(const String& deviceName);

class BrenlowInstrument : public InstrumentInterface {
public:
    explicit BrenlowInstrument(const InstrumentSelection& selection);
    ~BrenlowInstrument() override;

    // Opens the driver on the first port and the first rate of p.
    bool OpenPort(const ConnectionParameters& p);
    Brenlow* GetDriver() { return mDriver; }

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void Disconnect() override;
    bool IsConnected() override;
    int GetStatus() override { return IsConnected() ? 0 : 2; }
    ConnectionParameters GetConnectionParameters() override { return mParameters; }
    std::string GetDeviceName() override;
    std::string GetSerialNumber() override;
    std::string GetFirmwareVersion() override;
    int GetGeometry() override;
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override;
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum&) override { return 2; }
    int GetTargetStandard(const Spectrum&) override { return 2; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

private:
    void NewDriver();

    InstrumentSelection mSelection;
    ConnectionParameters mParameters;
    Brenlow* mDriver = nullptr;
    bool mConnected = false;
    BrenlowMeasurement mMeasurement;
    // Every driver this instrument made; a replaced driver stays alive
    // because the measurement may still refer to it.
    std::vector<std::unique_ptr<Brenlow>> mDrivers;
};
