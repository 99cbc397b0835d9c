#pragma once
// The server's one application object: start-up, the client lists, the
// request handlers and the idle notices, and shut-down.
#include <list>
#include <memory>

#include "ConnectionController.h"
#include "InstrumentManager.h"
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
    void IdleHdl();
    unsigned char GetDeviceState();
    void BroadcastDeviceState();

    std::list<String> MeasurementClients;
    std::list<String> DeviceStateClients;
    std::list<String> ScanTableClients;

private:
    InstrumentManager mInstrumentManager;
    ConnectionController mConnectionController;
};
