#pragma once
// Shared pieces of the instrument layer's tests: private ini files, log and
// language texts, and a scriptable fake instrument family.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "TestSupport.h"

namespace instrumenttest {

// Ports and rates, for comparisons.
inline std::pair<std::set<unsigned short>, std::vector<unsigned>> Fields(const ConnectionParameters& params) {
    return {params.GetPorts(), params.GetBaudRates()};
}

// English and German texts of the vendor and device names.
inline const char* const kTalvexIdEn = "Talvex QMT";
inline const char* const kTalvexIdDe = "Talvex QMT-Geräte";

// Points the application ini, the user ini and the process log into a
// temporary folder, and loads two languages of test texts (English current).
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const testsupport::TempDir& Dir() const { return mDir; }
    std::string AppIni() const { return mDir.File("qmtser.ini"); }
    std::string UserIni() const { return mDir.File("QMTSER.ini"); }
    // Lines of the process log in one section, texts only, in order.
    std::vector<std::string> LogLines(const std::string& section) const;
    std::string ReadUserKey(const std::string& section, const std::string& key) const;

private:
    testsupport::TempDir mDir;
};

// What the fake instruments of one test do and what happened to them.
struct FakeScript {
    // Whether an attempt at (port, baud) finds the instrument; may throw.
    std::function<bool(unsigned short port, unsigned baud)> answer = [](unsigned short, unsigned) { return false; };
    // Runs inside every attempt, as a nested GUI event would.
    std::function<void()> duringConnect;
    bool isConnectedThrows = false;
    std::vector<unsigned> baudRates;  // what an unconnected instrument offers

    std::vector<std::pair<unsigned short, unsigned>> attempts;
    int created = 0;
    int destroyed = 0;
    int applied = 0;
    int measurementChecks = 0;
    int polls = 0;
    int disconnects = 0;
};

class FakeInstrument : public InstrumentInterface, public MeasurementInterface {
public:
    explicit FakeInstrument(FakeScript& script);
    ~FakeInstrument() override;

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void ApplyUserSettings() override { ++mScript.applied; }
    void Disconnect() override;
    bool IsConnected() override;
    void PollConnection() override { ++mScript.polls; }
    int GetStatus() override { return mConnected ? 0 : 2; }
    ConnectionParameters GetConnectionParameters() override;
    std::string GetDeviceName() override { return "Fake"; }
    std::string GetSerialNumber() override { return "1"; }
    std::string GetFirmwareVersion() override { return "1.00"; }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return *this; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor&) override {}
    int GetSourceStandard(const Spectrum&) override { return 2; }
    int GetTargetStandard(const Spectrum&) override { return 2; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    void Calibrate() override {}
    void TriggerMeasurement() override {}
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override;
    Spectrum GetLastMesurement() override { return Spectrum(); }
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override { return MeasuringCondition(); }
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override { return excluded == 1; }
    bool SetFilter(int) override { return false; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 1; }
    int GetFilter() override { return 0; }

private:
    FakeScript& mScript;
    bool mConnected = false;
    ConnectionParameters mUsed;
};

// Registers the fake family under the device name "Fake" (vendor 0) for its
// lifetime.
class FakeFamily {
public:
    static constexpr const char* kId = "Fake";
    explicit FakeFamily(FakeScript& script);
    ~FakeFamily();
};

}  // namespace instrumenttest
