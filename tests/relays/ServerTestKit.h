#pragma once
// The server's application object in a test process: private ini files,
// log and texts, every request handler bound, and an instrument of choice
// (a Talvex instrument on the QMT simulator, another family, or none).
// Requests go to the handlers as the post office dispatches them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "MessageBox.h"
#include "MyApp.h"
#include "MyMemoryBlock.h"
#include "QMTSimRunner.h"
#include "SerialPort.h"
#include "TestSupport.h"

namespace servertest {

// What the instrument of another family reports, and the mode calls it got.
struct OtherScript {
    int sourceStandard = 1;
    std::string serialNumber = "1";
    std::vector<int> filters;
    // The single value each mode setter accepts.
    int transmission = 0;
    int specularExcluded = 0;
    std::vector<std::string> calls;
};

// A connected instrument of a family without a QMT device.
class OtherInstrument : public InstrumentInterface, public MeasurementInterface {
public:
    explicit OtherInstrument(OtherScript& script) : mScript(script) {}
    bool Connect(const ConnectionParameters&, std::function<void()>) override { return true; }
    void Disconnect() override {}
    bool IsConnected() override { return true; }
    int GetStatus() override { return 0; }
    ConnectionParameters GetConnectionParameters() override { return {}; }
    std::string GetDeviceName() override { return "Other"; }
    std::string GetSerialNumber() override { return mScript.serialNumber; }
    std::string GetFirmwareVersion() override { return "1.00"; }
    int GetGeometry() override { return 0; }
    MeasurementInterface& GetMeasurement() override { return *this; }
    std::shared_ptr<TuneviaInterface> CreateTunevia() override { return nullptr; }
    std::shared_ptr<ScanInterface> CreateScan() override { return nullptr; }
    void Accept(InstrumentVisitor&) override {}
    int GetSourceStandard(const Spectrum&) override { return mScript.sourceStandard; }
    int GetTargetStandard(const Spectrum&) override { return mScript.sourceStandard; }
    QMTDevice* GetQMTDevice() override { return nullptr; }

    void Calibrate() override {}
    void TriggerMeasurement() override {}
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override { return false; }
    Spectrum GetLastMesurement() override { return {}; }
    bool SetMeasuringCondition(MeasuringCondition) override { return true; }
    MeasuringCondition GetMeasuringCondition() override { return {}; }
    bool SetTransmission(int on) override {
        mScript.calls.push_back("SetTransmission " + std::to_string(on));
        return on == mScript.transmission;
    }
    bool SetSpecularExcluded(int excluded) override {
        mScript.calls.push_back("SetSpecularExcluded " + std::to_string(excluded));
        return excluded == mScript.specularExcluded;
    }
    bool SetFilter(int) override { return false; }
    std::vector<int> GetFilterList() override { return mScript.filters; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override { return 0; }
    int GetFilter() override { return 0; }

private:
    OtherScript& mScript;
};

struct Answer {
    bool answered = false;
    MyMemoryBlock block;
    // Lower-case hex bytes separated by blanks, as vireon-send prints them;
    // "<none>" when the request was not answered.
    std::string Hex() const;
};

// Every port but the instrument's own is absent: the device settings dialog
// probes no device.
SerialPort::PortProbe Absent(int port);

// Serves the event loop until done() holds; false when limitMs passed first.
bool PumpUntil(const std::function<bool()>& done, int limitMs);

// The fields of a request in vireon-send's notation ("i:5", "x:0A0B", ...).
MyMemoryBlock Fields(const std::vector<std::string>& fields);

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A Talvex instrument found on a simulator of the profile on COM1.
    bool ConnectSimulator(const qmtsim::Profile& profile);
    void ConnectOther(int sourceStandard = 1);
    // The instrument of a driver library of the program folder's driver
    // folder (vendor 0), on COM1 at 9600 baud.
    bool ConnectDriverLibrary(const std::string& device);
    // The instrument of another family, as ConnectOther creates it.
    OtherScript& Other();
    void Disconnect();

    // Dispatches a request to its handler.
    Answer Request(long number, const std::vector<std::string>& fields = {});
    Answer Request(long number, const MyMemoryBlock& block);

    // The simulator (after ConnectSimulator).
    qmtsim::QMTSimRunner& Sim() { return *mRunner; }
    std::vector<std::string> Commands();
    void ClearCommands();
    // The next command is answered with this frame (":" + hex + CR LF).
    void Queue(const std::string& hex);

    // Serves the handlers over the wire as the server does, under "QMTSER"
    // in the runtime folder of the environment (a private one in tests);
    // closed again by ClosePostOffice or the destructor.
    bool OpenPostOffice();
    void ClosePostOffice();

    MyApp& App() { return *mApp; }
    // The message boxes shown so far; each was answered OK.
    const std::vector<MessageBox::Request>& Boxes() const { return mBoxes; }
    // The log's lines of a section, from a byte offset of the log on.
    std::vector<std::string> LogLines(const std::string& section, size_t from = 0) const;
    size_t LogSize() const;

private:
    testsupport::TempDir mDir;
    std::unique_ptr<MyApp> mApp;
    std::unique_ptr<qmtsim::QMTSimRunner> mRunner;
    // Selects the instrument and connects it with those parameters.
    bool Connect(const InstrumentSelection& selection, const ConnectionParameters& params);

    std::vector<MessageBox::Request> mBoxes;
    bool mServing = false;
};

}  // namespace servertest
