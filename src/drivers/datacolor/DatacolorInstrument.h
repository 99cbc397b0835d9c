#pragma once
// A Datacolor instrument behind the instrument interfaces. The driver and
// its measurement adapter live as long as the object; each Connect opens a
// fresh port and hands it to the driver.
#include <memory>

#include "CommunicationPort.h"
#include "DataColor.h"
#include "DatacolorMeasurement.h"
#include "InstrumentInterface.h"

class DatacolorInstrument : public InstrumentInterface {
public:
    DatacolorInstrument();
    ~DatacolorInstrument() override;

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    // The port stays open until the next Connect or the end of the object.
    void Disconnect() override {}
    bool IsConnected() override;
    int GetStatus() override;
    ConnectionParameters GetConnectionParameters() override;
    std::string GetDeviceName() override;
    std::string GetSerialNumber() override;
    std::string GetFirmwareVersion() override;
    int GetGeometry() override { return 1; }
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum&) override { return 2; }
    int GetTargetStandard(const Spectrum&) override { return 2; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    DataColor& GetDriver() { return mDriver; }

private:
    DatacolorMeasurement mMeasurement;
    DataColor mDriver;
    std::shared_ptr<CommunicationPort> mPort;
};
