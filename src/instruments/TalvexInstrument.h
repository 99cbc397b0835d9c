#pragma once
// A Talvex instrument of the QMT family (spectrophotometers, densitometers,
// the Ravoscan scanning table) behind the instrument interfaces. All
// protocol work is the embedded QMTxx's.
#include <memory>

#include "InstrumentInterface.h"
#include "QMTxx.h"
#include "TalvexMeasurement.h"

class TalvexInstrument : public InstrumentInterface {
public:
    // Entry of the language segment "QMTEinstellung" that names the family.
    static constexpr int FactoryIdText = 11;
    static std::string GetFactoryId();

    TalvexInstrument();
    // Tests hand in a device that talks to a simulator.
    explicit TalvexInstrument(std::unique_ptr<QMTxx> device);
    ~TalvexInstrument() override;

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void Disconnect() override;
    bool IsConnected() override;
    // Polls the instrument, so that one that went away is seen as lost.
    void PollConnection() override;
    bool SupportsMaxSpeed() override;
    bool SetMaxSpeed(bool on) override;
    int GetStatus() override;
    ConnectionParameters GetConnectionParameters() override;
    std::string GetDeviceName() override;
    std::string GetSerialNumber() override;
    std::string GetFirmwareVersion() override;
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override;
    std::shared_ptr<ScanInterface> CreateScan() override;
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum& spectrum) override;
    int GetTargetStandard(const Spectrum& spectrum) override;
    QMTDevice* GetQMTDevice() override { return mDevice.get(); }

    // 57600 for device type 6, 19200 for type 2, else 9600.
    unsigned GetMaxBaudRate();
    QMTxx& GetDevice() { return *mDevice; }

private:
    std::unique_ptr<QMTxx> mDevice;
    TalvexMeasurement mMeasurement;
    // Connected by a search and not disconnected since: only then does the
    // periodic check poll the port.
    bool mFound = false;
};

// The firmware version text ("1.15") as a number; 0 when it is none.
double FirmwareNumber(const std::string& version);
