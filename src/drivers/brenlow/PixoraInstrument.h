/*
 * Puts a Pixora driver behind the general instrument and measurement interfaces. The instrument
 * object owns both the driver and the measurement adapter, and the adapter works on that same
 * driver through a plain pointer. The transmission, specular and filter setters send nothing: they
 * return true just when the requested value is the one already in force.
 */
#pragma once
// The Pixora's own adapters. The server reaches the Pixora through the
// driver-library adapters (BrenlowInstrument); these are kept for a direct
// use of the driver.
#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "Pixora.h"

class PixoraMeasurement : public MeasurementInterface {
public:
    explicit PixoraMeasurement(Pixora* driver) : mDriver(driver) {}
    // A failure throws, as in every measurement adapter.
    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override;
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override;
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override { return excluded == 1; }
    // Compares without switching. While the driver reports filter 5, index 3 is accepted and the
    // rest refused; with another driver filter, index 0 alone passes.
    bool SetFilter(int index) override { return index == GetFilter(); }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 1; }
    // Filter index: the second physical filter is index 3.
    int GetFilter() override { return mDriver->GetFilter() == 5 ? 3 : 0; }

private:
    Pixora* mDriver;
};

class PixoraInstrument : public InstrumentInterface {
public:
    PixoraInstrument() : mMeasurement(&mDriver) {}
    // Opens nothing: the parameters and the progress callback are ignored, and the result is the
    // driver's present state.
    bool Connect(const ConnectionParameters&, std::function<void()>) override { return IsConnected(); }
    void Disconnect() override {}
    bool IsConnected() override { return mDriver.IsConnected(); }
    int GetStatus() override { return IsConnected() ? 0 : 2; }
    ConnectionParameters GetConnectionParameters() override { return ConnectionParameters(); }
    std::string GetDeviceName() override { return mDriver.GetDeviceName(); }
    std::string GetSerialNumber() override { return mDriver.GetSerialNumber(); }
    std::string GetFirmwareVersion() override { return mDriver.GetSWVersion(); }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return mMeasurement; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum&) override { return 1; }
    int GetTargetStandard(const Spectrum&) override { return 1; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

private:
    // Must stay declared before mMeasurement: members are built in this order and destroyed in
    // reverse, so the adapter's pointer stays valid for its whole life.
    Pixora mDriver;
    PixoraMeasurement mMeasurement;
};
