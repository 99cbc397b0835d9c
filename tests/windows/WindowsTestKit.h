#pragma once
// Shared pieces of the window tests: a private program folder, ini files and
// log with the shipped texts, and a scriptable fake instrument family.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>
#include <gtest/gtest.h>

#include "InstrumentFamilies.h"
#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "MessageBox.h"
#include "ScanInterface.h"
#include "TestSupport.h"
#include "TuneviaInterface.h"

class TalvexInstrument;

namespace windowstest {

// The program folder, the ini files and the process log in a temporary
// folder; the shipped texts in English; a QApplication.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const testsupport::TempDir& Dir() const { return mDir; }
    std::string ProgramDir() const { return mDir.Path(); }
    std::string UserKey(const std::string& section, const std::string& key) const;
    void SetUserKey(const std::string& section, const std::string& key, const std::string& value);

private:
    testsupport::TempDir mDir;
};

// Records every message box and answers with a chosen button.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = MessageBox::Ok);
    ~BoxRecorder();
    void SetAnswer(int answer) { mAnswer = answer; }
    const std::vector<MessageBox::Request>& Boxes() const { return mBoxes; }

private:
    int mAnswer;
    std::vector<MessageBox::Request> mBoxes;
};

// What the fake instrument is like and what happened to it. One world is
// shared by every object that the factory makes for a test.
struct FakeWorld {
    // Whether an attempt at (port, baud) finds the instrument.
    std::function<bool(unsigned short, unsigned)> answer = [](unsigned short, unsigned) { return false; };
    // Runs inside every attempt, as a nested GUI event would.
    std::function<void()> duringConnect;
    std::vector<unsigned> baudRates = {9600, 19200};

    std::string name = "Fake Spectro";
    std::string serial = "4711";
    std::string firmware = "2.10";
    // GetStatus of a connected object; an unconnected one says 2.
    int connectedStatus = 0;
    bool statusThrows = false;
    bool supportsMaxSpeed = true;

    bool hasScan = false;
    std::string scanName = "Fake Table", scanSerial = "815", scanFirmware = "1.02";

    bool hasTunevia = false;
    bool tuneviaSupported = true;
    bool tuneviaEnabled = false;
    std::string profileA = "Offset", profileB = "Paper white";
    std::vector<bool> enableCalls;

    // Calibrate throws an InstrumentException with this code, or a plain
    // runtime error for -1.
    std::optional<int> calibrationFails;
    int calibrations = 0;

    std::vector<std::pair<unsigned short, unsigned>> attempts;
    std::vector<bool> maxSpeedCalls;
    int accepts = 0;
    // Accept hands this instrument to the visitor's Talvex slot.
    TalvexInstrument* visitAs = nullptr;
};

class FakeInstrument : public InstrumentInterface, public MeasurementInterface {
public:
    explicit FakeInstrument(FakeWorld& world) : mWorld(world) {}

    bool Connect(const ConnectionParameters& params, std::function<void()> progress) override;
    void Disconnect() override { mConnected = false; }
    bool IsConnected() override { return mConnected; }
    bool SupportsMaxSpeed() override { return mWorld.supportsMaxSpeed; }
    bool SetMaxSpeed(bool on) override;
    int GetStatus() override;
    ConnectionParameters GetConnectionParameters() override;
    std::string GetDeviceName() override { return mWorld.name; }
    std::string GetSerialNumber() override { return mWorld.serial; }
    std::string GetFirmwareVersion() override { return mWorld.firmware; }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return *this; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override;
    std::shared_ptr<ScanInterface> CreateScan() override;
    void Accept(InstrumentVisitor& visitor) override;
    int GetSourceStandard(const Spectrum&) override { return 1; }
    int GetTargetStandard(const Spectrum&) override { return 1; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    void Calibrate() override;
    void TriggerMeasurement() override {}
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override { return false; }
    Spectrum GetLastMesurement() override { return Spectrum(); }
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override { return MeasuringCondition(); }
    bool SetTransmission(int) override { return true; }
    bool SetSpecularExcluded(int) override { return true; }
    bool SetFilter(int) override { return true; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 0; }
    int GetFilter() override { return 0; }

private:
    FakeWorld& mWorld;
    bool mConnected = false;
    ConnectionParameters mUsed;
};

// Registers, for its lifetime, the fake family under two device names of
// vendor 0 and one of vendor 1; all three make FakeInstruments of one world.
class FakeFamilies {
public:
    static constexpr const char* kSpectro = "Fake Spectro";
    static constexpr const char* kDensito = "Fake Densito";
    static constexpr const char* kOtherVendorDevice = "Fake Colorimeter";

    explicit FakeFamilies(FakeWorld& world);
    ~FakeFamilies();

private:
    size_t mAdded = 0;
    // The real vendor fallbacks are set aside: the fake world has its own.
    std::vector<VendorFamily> mSavedVendors;
};

// A widget's child by object name; fails the test when missing.
template <typename T> T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// When VIREON_SCREENSHOTS names a folder, saves the widget's picture there.
void SaveScreenshot(QWidget* widget, const std::string& fileName);

}  // namespace windowstest
