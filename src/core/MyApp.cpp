#include "MyApp.h"

#include <QWidget>
#include <cstdio>

#include "Application.h"
#include "BusyState.h"
#include "ConnectionParameters.h"
#include "Config.h"
#include "InstrumentFamilyTable.h"
#include "InstrumentInterface.h"
#include "InstrumentSelection.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "MyWorkWindow.h"
#include "ObjectIdQMT.h"
#include "PostOffice.h"
#include "QMTEinstellung.h"
#include "QMTxx.h"
#include "StartupLogo.h"
#include "Tintwire.h"

namespace {

MyApp* gApplication = nullptr;

// The device settings dialog runs at most once at a time.
bool gSetupDialogOpen = false;
QMTEinstellung* gSetupDialog = nullptr;

void LogStartup(const std::string& text) { LogFile::Instance().WriteLog(text, "Startup"); }

// Text of the segment "MyApp": the server cannot open its post office.
constexpr int kNoPostOffice = 0;
// Exit status of a server that could not open its post office.
constexpr int kExitNoPostOffice = 2;

}  // namespace

MyApp::MyApp() : mConnectionController(&mInstrumentManager) {
    gApplication = this;
    InstallInstrumentFamilies();
}

MyApp::~MyApp() {
    if (gApplication == this) gApplication = nullptr;
}

MyApp* MyApp::Instance() { return gApplication; }

std::shared_ptr<QWidget> MyApp::CreateStartupLogo() { return std::make_shared<StartupLogo>(nullptr); }

std::shared_ptr<InstrumentInterface> MyApp::GetInstrument() { return mInstrumentManager.GetInstrument(); }

QMTxx* MyApp::GetQMTDevice() {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return nullptr;
    return dynamic_cast<QMTxx*>(instrument->GetQMTDevice());
}

int MyApp::Main(int argc, char** argv) {
    { AutoLog scope("Vireon - Main", "Startup"); }

    LogStartup("PrepareApp");
    std::vector<std::string> arguments(argv, argv + argc);
    PrepareApp(arguments, "Vireon", "Vireon", 2.81, "QMTSER");

    LogStartup("Lng");
    for (const char* name : {"QMTSer", "QMTLib", "Talvex", "Device"}) LoadText(name);

    // Without its post office no client can reach the server: a second
    // server (the name is taken) or a refused runtime folder. It must not
    // go on to take the instrument's port from the server that runs.
    PostOffice& postOffice = PostOffice::Instance();
    if (!postOffice.IsCreated()) {
        LogStartup("No post office: the server ends");
        CloseStartupLogo();
        // Said on the terminal too: without a display the box is only logged.
        const std::string why = TextSegment("MyApp")[kNoPostOffice];
        std::fprintf(stderr, "%s: %s (exit status %d)\n", argv[0], why.c_str(), kExitNoPostOffice);
        MessageBox::ShowError(why, MessageBox::OkOnly);
        Exit();
        return kExitNoPostOffice;
    }

    LogStartup("Tintwire");
    Tintwire::CreateInstance(std::make_shared<ObjectIdQMT>());

    LogStartup("Links");
    RegisterLinks();
    RegisterDeviceLinks();

    mInstrumentManager.SelectInstrument(InstrumentSelection::Load());

    // The lock keeps idle runs out until the first device-state push.
    LogStartup("SetupDevice");
    while (!postOffice.LockApplication()) Application::Reschedule();

    mInstrumentManager.SelectInstrument(InstrumentSelection::Load());
    mInstrumentManager.SetConnectionParameters(ConnectionParameters::Load());

    LogStartup("Connect");
    if (mInstrumentManager.GetConnectionParameters().GetBaudRates().size() == 1) {
        mConnectionController.Connect();
        mConnectionController.SetMaxSpeed(UserConfig::Instance().ReadKey("Port", "MaxSpeed", "") == "1");
    }

    postOffice.ChangeReceiveFunction(&MyApp::ReceiveFunction);
    postOffice.SetInstrumentRule([this](const TALVEXEvent& event) { return NeedsInstrument(event); });

    if (!IsSilentStart()) {
        LogStartup("Setup dialog");
        CloseStartupLogo();
        ShowSetupDialog();
    }

    LogStartup("Start idle");
    if (UserConfig::Instance().ReadKey("Polling", "Disabled", "") != "TRUE")
        Application::InsertIdleHdl([this] { IdleHdl(); }, 1);

    auto mainWindow = std::make_unique<MyWorkWindow>(nullptr, &mConnectionController);
    Application::SetAppWindow(mainWindow.get());
    mainWindow->hide();
    mainWindow->show();

    LogStartup("Update");
    mainWindow->UpdateInfo();
    BroadcastDeviceState();
    postOffice.UnlockApplication();

    LogStartup("Execute");
    Application::Execute();

    LogStartup("Execute finished");
    // Nothing is delivered to a handler any more: what still waits is
    // answered 01 and its client let go now, not left to wait until the
    // instrument's port is closed (whose waits serve the event loop).
    postOffice.ClosePostOffice();
    if (std::shared_ptr<InstrumentInterface> instrument = mInstrumentManager.GetInstrument()) {
        LogStartup("Disconnecting device");
        instrument->Disconnect();
    }
    LogStartup("Device disconnected");

    mainWindow.reset();
    postOffice.SetInstrumentRule({});
    Exit();
    return 0;
}

void MyApp::ShowSetupDialog() {
    if (gSetupDialogOpen) {
        if (gSetupDialog) gSetupDialog->BringToTop();
        return;
    }
    gSetupDialogOpen = true;
    auto dialog = std::make_unique<QMTEinstellung>(Application::GetAppWindow(), &mConnectionController);
    gSetupDialog = dialog.get();
    dialog->BringToTop();
    if (auto* window = dynamic_cast<MyWorkWindow*>(Application::GetAppWindow())) window->SetSetupDialog(dialog.get());

    {
        // Requests are served while the dialog only waits for the user.
        BusyState::Release release;
        dialog->Execute();
    }

    // The main window may not exist (start-up) or may be gone meanwhile.
    if (auto* window = dynamic_cast<MyWorkWindow*>(Application::GetAppWindow())) {
        window->SetSetupDialog(nullptr);
        window->UpdateInfo();
    }
    BroadcastDeviceState();
    gSetupDialog = nullptr;
    dialog.reset();
    gSetupDialogOpen = false;
}
