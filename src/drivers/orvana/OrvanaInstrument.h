#pragma once
// The T42, T72, T81, T83, QS21 and QS23 instruments behind the instrument
// interfaces. One factory id serves the line; the model found in the "SV"
// reply and the device configuration decide the measurement class, the
// geometry and the filter handling.
#include <memory>
#include <string>
#include <vector>

#include "ConnectionParameters.h"
#include "InstrumentInterface.h"
#include "OrvanaDeviceConfiguration.h"

class OrvanaSerialPort;
class OrvanaMeasurement;
class OrvanaFilterSelection;

class OrvanaInstrument : public InstrumentInterface {
public:
    static constexpr const char* kFactoryId = "T42, T81, T83, QS21, QS23, T72";
    static std::vector<std::string> GetFactoryIds() { return {kFactoryId}; }

    OrvanaInstrument();
    ~OrvanaInstrument() override;

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void ApplyUserSettings() override;
    void Disconnect() override;
    bool IsConnected() override;
    int GetStatus() override;
    ConnectionParameters GetConnectionParameters() override { return mParameters; }
    std::string GetDeviceName() override;
    std::string GetSerialNumber() override;
    std::string GetFirmwareVersion() override;
    int GetGeometry() override { return mGeometry; }
    // Throws InstrumentException(4) while no measurement object exists
    // (not connected).
    MeasurementInterface& GetMeasurement() override;
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return mProfiler; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum& spectrum) override;
    int GetTargetStandard(const Spectrum& spectrum) override;
    QMTDevice* GetQMTDevice() override { return nullptr; }

    virtual void SetMeasureAtDevice(bool on);
    virtual bool CanChangePhysicalFilter();
    virtual void Init();

    std::string GetCalibrationTileSerialNr();
    const std::string& GetDeviceId() const { return mDeviceId; }
    std::shared_ptr<OrvanaDeviceConfiguration> LookUpDeviceConfiguration();
    void AskForPhysicalFilter(int& filter);
    void SetPhysicalFilter(int filter);
    static std::vector<std::string> SplitWords(const std::string& text, char separator);

    // The two-line exchange: the data line when the status line holds
    // "<00>", else "". The data line has 1000 ms, the status line 500 ms.
    std::string SendAndReceive(const std::string& command, int timeoutMs = 1000);

    // Replaces the filter question put to the user (tests answer it).
    void SetFilterSelection(std::shared_ptr<OrvanaFilterSelection> selection) { mFilterSelection = std::move(selection); }

private:
    bool Probe();

    std::string mDeviceId;
    ConnectionParameters mParameters;
    std::shared_ptr<OrvanaSerialPort> mPort;
    std::shared_ptr<OrvanaMeasurement> mMeasurement;
    std::shared_ptr<TuneviaInterface> mProfiler;
    int mGeometry = 0;
    std::shared_ptr<OrvanaFilterSelection> mFilterSelection;
};
