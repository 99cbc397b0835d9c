#pragma once
// The server's one application object: start-up, the client lists, the
// request handlers and the idle notices, and shut-down.
#include <list>
#include <memory>

#include "ConnectionController.h"
#include "InstrumentManager.h"
#include "MyMemoryBlock.h"
#include "String.h"
#include "TALVEXApp.h"

class InstrumentInterface;
class QMTxx;
class QMTEinstellung;

class MyApp : public TALVEXApp {
public:
    MyApp();
    ~MyApp() override;

    int Main(int argc, char** argv) override;
    bool UseSVLook() override { return true; }
    std::shared_ptr<QWidget> CreateStartupLogo() override;

    static MyApp* Instance();

    InstrumentManager& GetInstrumentManager() { return mInstrumentManager; }
    ConnectionController& GetConnectionController() { return mConnectionController; }
    std::shared_ptr<InstrumentInterface> GetInstrument();
    QMTxx* GetQMTDevice();

    void ShowSetupDialog();

    // Client service.
    static void ReceiveFunction(TALVEXEvent& event);
    void Receive(TALVEXEvent& event);
    void RegisterLinks();
    void RegisterDeviceLinks();
    // The QMT relay requests (kept apart: they only serve the QMT family).
    void RegisterRelayLinks();
    void RegisterDeviceRelayLinks();
    void IdleHdl();
    void NotifyMeasurement();
    void NotifyScanTable();
    void NotifyDeviceState();
    unsigned char GetDeviceState();
    void BroadcastDeviceState();
    void LogRegisteredApplications(const String& prefix);
    static bool SendDone() { return true; }

    // Client registry and device state.
    long ApplicationDisconnectedHdl(TALVEXEvent& event);  // 1
    long NotifyMessungHdl(TALVEXEvent& event);            // 45
    long UnnotifyMessungHdl(TALVEXEvent& event);          // 46
    long NotifyDeviceStateHdl(TALVEXEvent& event);        // 47
    long DeviceReadyHdl(TALVEXEvent& event);              // 48
    long ActivateHdl(TALVEXEvent& event);                 // 49
    long EmptyHdl50(TALVEXEvent& event);                  // 50
    long NotifyScanTableHdl(TALVEXEvent& event);          // 82
    long UnnotifyScanTableHdl(TALVEXEvent& event);        // 83
    long GetFilterListHdl(TALVEXEvent& event);            // 130

    // Requests served through the instrument interfaces.
    long GetFirmwareVersionHdl(TALVEXEvent& event);       // 8
    long GetSerialNumberHdl(TALVEXEvent& event);          // 9
    long GetCapabilitiesHdl(TALVEXEvent& event);          // 13
    long GetInstrumentNameHdl(TALVEXEvent& event);        // 14
    long GetSpectrumHdl(TALVEXEvent& event);              // 15
    long GetMeasuringConditionHdl(TALVEXEvent& event);    // 26
    long SetMeasuringConditionHdl(TALVEXEvent& event);    // 27
    long MeasureHdl(TALVEXEvent& event);                  // 28
    long CalibrateHdl(TALVEXEvent& event);                // 29
    long MeasurementModeHdl(TALVEXEvent& event);          // 101
    long GetTuneviaStatusHdl(TALVEXEvent& event);         // 128

    std::list<String> MeasurementClients;
    std::list<String> DeviceStateClients;
    std::list<String> ScanTableClients;

private:
    using Handler = long (MyApp::*)(TALVEXEvent&);
    // Binds a handler of this object to a message number.
    void Link(long number, Handler handler, unsigned char flag = 1);
    // Sends a notice to one application.
    void Notify(const String& application, int number, const MyMemoryBlock& block);

    InstrumentManager mInstrumentManager;
    ConnectionController mConnectionController;
};
