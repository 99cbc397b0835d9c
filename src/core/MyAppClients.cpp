// Client service of the application object: the receive filter, the
// handler registration, the client lists and the notices pushed from the
// idle handler.
#include <algorithm>
#include <exception>

#include "Application.h"
#include "ClientProtocol.h"
#include "EnumConverter.h"
#include "InstrumentException.h"
#include "InstrumentInterface.h"
#include "LogFile.h"
#include "MeasurementInterface.h"
#include "MeasurementNotice.h"
#include "MyApp.h"
#include "MyMemoryBlock.h"
#include "MyWorkWindow.h"
#include "PostOffice.h"
#include "ScopedGuards.h"
#include "Ticks.h"
#include "QMTxx.h"

namespace {

// Notice state: the last run of each notice, the last reported connected
// state and the idle handler's re-entry flag.
uint32_t gLastMeasurementNotice = 0;
uint32_t gLastScanTableNotice = 0;
uint32_t gLastDeviceStateCheck = 0;
bool gLastConnected = false;
bool gIdleBusy = false;

void LogCommunication(const std::string& text) { LogFile::Instance().WriteLog(text, "Communication"); }

MyMemoryBlock StatusBlock(unsigned char status) {
    MyMemoryBlock block;
    block << status;
    return block;
}

void Register(std::list<String>& list, const String& name) {
    list.remove(name);
    list.push_back(name);
}

// One run of a notice: due when its interval has passed; the run's time is
// stored as the last one on every way out.
class NoticeRun {
public:
    NoticeRun(uint32_t& last, uint32_t interval)
        : mLast(last), mNow(Ticks::Now()), mDue(IntervalDue(last, interval, mNow)) {}
    ~NoticeRun() {
        if (mDue) mLast = mNow;
    }
    NoticeRun(const NoticeRun&) = delete;
    NoticeRun& operator=(const NoticeRun&) = delete;
    bool Due() const { return mDue; }

private:
    uint32_t& mLast;
    uint32_t mNow;
    bool mDue;
};

}  // namespace

void MyApp::ReceiveFunction(TALVEXEvent& event) {
    if (MyApp* app = MyApp::Instance()) app->Receive(event);
}

void MyApp::Receive(TALVEXEvent& event) {
    PostOffice& postOffice = PostOffice::Instance();
    if (!postOffice.IsCreated()) return;
    const long n = postOffice.NumberOfCommand(event);
    LogCommunication("-> " + event.GetSource());
    if (!mInstrumentManager.IsConnected() && n >= 8 && n <= 42 && n != 13) {
        postOffice.Answer(event, StatusBlock(1));
        return;
    }
    postOffice.CommunicationReceiveFunction(event);
}

// Which requests need an instrument exchange. Those that need none are
// answered at once, also while an exchange or an idle run is in progress;
// the others wait their turn and run one at a time
// (PostOffice::SetInstrumentRule). Every number not listed needs the
// instrument.
namespace {

enum class Needs {
    Nothing,      // never talks to the instrument
    QMTIdentity,  // reads what a QMT instrument reported when it was identified
    Instrument,
};

struct DispatchEntry {
    long first, last;
    Needs needs;
};

constexpr DispatchEntry kDispatchTable[] = {
    {1, 1, Needs::Nothing},          // a client went away
    {8, 9, Needs::QMTIdentity},      // firmware version, serial number
    {13, 14, Needs::QMTIdentity},    // capabilities, instrument name
    {46, 46, Needs::Nothing},        // measurement notices off
    {47, 47, Needs::QMTIdentity},    // device-state notices on (answers the kept state)
    {50, 50, Needs::Nothing},        // never answered
    {94, 94, Needs::Nothing},        // scanning table found at identification
    {96, 100, Needs::Nothing},       // device types
    {110, 111, Needs::Nothing},      // never answered
    {114, 117, Needs::Nothing},      // never answered
    {127, 127, Needs::Nothing},      // vendor name
};

Needs TableEntry(long n) {
    for (const DispatchEntry& e : kDispatchTable)
        if (n >= e.first && n <= e.last) return e.needs;
    return Needs::Instrument;
}

}  // namespace

bool MyApp::NeedsInstrument(const TALVEXEvent& event) {
    const long n = event.GetNumber();
    // The device settings dialog may start a connection search.
    if (n == 48 || n == 49) return true;
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return false;  // nothing to talk to: every answer is local
    // Refused by the receive filter without reaching the handler.
    if (!mInstrumentManager.IsConnected() && n >= 8 && n <= 42 && n != 13) return false;
    QMTxx* device = GetQMTDevice();
    switch (n) {
    case 45:  // reads the measurement status for the first client
        return MeasurementClients.empty() && mInstrumentManager.IsConnected() && device;
    case 82:
    case 83:  // switch the scanning table's key events on or off
        return device && device->HasScanTable();
    }
    switch (TableEntry(n)) {
    case Needs::Nothing: return false;
    case Needs::QMTIdentity: return device == nullptr;
    case Needs::Instrument: return true;
    }
    return true;
}

void MyApp::Link(long number, Handler handler, unsigned char flag) {
    PostOffice::Instance().ChangeMessageHdl(
        number, [this, handler](TALVEXEvent& event) { return (this->*handler)(event); }, flag);
}

void MyApp::RegisterLinks() {
    Link(1, &MyApp::ApplicationDisconnectedHdl);
    Link(8, &MyApp::GetFirmwareVersionHdl);
    Link(9, &MyApp::GetSerialNumberHdl);
    Link(13, &MyApp::GetCapabilitiesHdl);
    Link(14, &MyApp::GetInstrumentNameHdl);
    Link(15, &MyApp::GetSpectrumHdl);
    Link(26, &MyApp::GetMeasuringConditionHdl);
    Link(27, &MyApp::SetMeasuringConditionHdl);
    Link(28, &MyApp::MeasureHdl);
    Link(29, &MyApp::CalibrateHdl);
    Link(45, &MyApp::NotifyMessungHdl);
    Link(46, &MyApp::UnnotifyMessungHdl);
    Link(47, &MyApp::NotifyDeviceStateHdl);
    Link(48, &MyApp::DeviceReadyHdl, 0);
    Link(49, &MyApp::ActivateHdl);
    Link(50, &MyApp::EmptyHdl50);
    Link(82, &MyApp::NotifyScanTableHdl);
    Link(83, &MyApp::UnnotifyScanTableHdl);
    Link(128, &MyApp::GetTuneviaStatusHdl);
    Link(130, &MyApp::GetFilterListHdl);
    RegisterRelayLinks();
}

void MyApp::RegisterDeviceLinks() {
    Link(101, &MyApp::MeasurementModeHdl);
    RegisterDeviceRelayLinks();
}

void MyApp::Notify(const String& application, int number, const MyMemoryBlock& block) {
    PostOffice::Instance().Send(application, std::to_string(number), block, &MyApp::SendDone);
}

void MyApp::LogRegisteredApplications(const String& prefix) {
    String names;
    for (const String& name : MeasurementClients) names += name;
    LogCommunication(prefix + " - Registered applications: " + names);
}

long MyApp::ApplicationDisconnectedHdl(TALVEXEvent& event) {
    const String& name = event.GetApplicationName();
    MeasurementClients.remove(name);
    DeviceStateClients.remove(name);
    ScanTableClients.remove(name);
    LogCommunication("Application disconnected: " + name);
    LogRegisteredApplications("After disconnect");
    PostOffice::Instance().Answer(event, StatusBlock(0));
    return 0;
}

long MyApp::NotifyMessungHdl(TALVEXEvent& event) {
    const String& name = event.GetApplicationName();
    if (MeasurementClients.empty() && mInstrumentManager.IsConnected()) {
        if (QMTxx* device = GetQMTDevice()) {
            int status = 0, kind = 0;
            device->ReadMeasurementStatus(&status, &kind);
        }
    }
    Register(MeasurementClients, name);
    LogCommunication("Notify Messung - Registering application: " + name);
    LogRegisteredApplications("Notify Messung");
    PostOffice::Instance().Answer(event, StatusBlock(0));
    return 0;
}

long MyApp::UnnotifyMessungHdl(TALVEXEvent& event) {
    const String& name = event.GetApplicationName();
    MeasurementClients.remove(name);
    LogCommunication("Notify Messung - Unregistering application: " + name);
    LogRegisteredApplications("Unnotify Messung");
    PostOffice::Instance().Answer(event, StatusBlock(0));
    return 0;
}

long MyApp::NotifyDeviceStateHdl(TALVEXEvent& event) {
    const String name = event.GetApplicationName();
    Register(DeviceStateClients, name);
    PostOffice::Instance().Answer(event, MyMemoryBlock());
    MyMemoryBlock notice;
    notice << GetDeviceState();
    Notify(name, 44, notice);
    return 0;
}

long MyApp::DeviceReadyHdl(TALVEXEvent& event) {
    TALVEXEvent request = event;  // answered after the dialog
    MyMemoryBlock data = request.GetData();
    unsigned char open = 0;
    data >> open;
    if (open != 0 && GetDeviceState() == 2) ShowSetupDialog();
    PostOffice::Instance().Answer(request, StatusBlock(GetDeviceState() == 0 ? 0 : 3));
    return 0;
}

long MyApp::ActivateHdl(TALVEXEvent& event) {
    TALVEXEvent request = event;  // answered when the dialog has closed
    ShowSetupDialog();
    PostOffice::Instance().Answer(request, MyMemoryBlock());
    return 0;
}

long MyApp::EmptyHdl50(TALVEXEvent&) { return 0; }

long MyApp::NotifyScanTableHdl(TALVEXEvent& event) {
    Register(ScanTableClients, event.GetApplicationName());
    if (QMTxx* device = GetQMTDevice(); device && device->HasScanTable()) device->ScanCommand16();
    PostOffice::Instance().Answer(event, StatusBlock(0));
    return 0;
}

long MyApp::UnnotifyScanTableHdl(TALVEXEvent& event) {
    ScanTableClients.remove(event.GetApplicationName());
    if (QMTxx* device = GetQMTDevice(); device && device->HasScanTable()) device->ScanCommand17();
    PostOffice::Instance().Answer(event, StatusBlock(0));
    return 0;
}

long MyApp::GetFilterListHdl(TALVEXEvent& event) {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!IsInstrumentConnected(instrument)) {
        PostOffice::Instance().Answer(event, StatusBlock(1));
        return 0;
    }
    std::vector<int> filters = instrument->GetMeasurement().GetFilterList();
    if (filters.empty()) {
        PostOffice::Instance().Answer(event, StatusBlock(1));
        return 0;
    }
    MyMemoryBlock answer;
    answer << static_cast<unsigned char>(0) << static_cast<short>(filters.size());
    for (int index : filters) {
        ActualFilterClass filter(EnumConverter<ValueFilterType, int>(index).ToEnum());
        answer << static_cast<short>(filter.GetType());
    }
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

void MyApp::IdleHdl() {
    FlagGuard busy(gIdleBusy);
    if (busy.Get()) return;
    if (!Application::IsInExecute()) return;
    busy.Set(true);
    ApplicationLock lock;
    if (!lock.Lock()) return;
    if (!mInstrumentManager.GetInstrument()) return;
    // An instrument that fails inside a notice must not end the server;
    // the next run tries again.
    try {
        if (mInstrumentManager.IsConnected()) {
            NotifyMeasurement();
            NotifyScanTable();
        }
        NotifyDeviceState();
    } catch (const std::exception& e) {
        LogCommunication(std::string("Notice failed: ") + e.what());
    }
}

void MyApp::NotifyMeasurement() {
    NoticeRun run(gLastMeasurementNotice, 1000);
    if (!run.Due()) return;
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return;
    try {
        MeasurementInterface& measurement = instrument->GetMeasurement();
        if (!measurement.IsMeasurementAvailable() || MeasurementClients.empty()) return;
        MyMemoryBlock notice;
        notice << MeasurementNoticeText(*instrument);
        notice << 9;
        ForEachRegistered(MeasurementClients, [&](const String& name) {
            LogCommunication("Vireon -> " + name + ": Measurement notification");
            Notify(name, 43, notice);
        });
    } catch (const InstrumentException&) {
    }
}

void MyApp::NotifyScanTable() {
    NoticeRun run(gLastScanTableNotice, 1000);
    if (!run.Due()) return;
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return;
    if (instrument->GetMeasurement().PollScanTableKey() && !ScanTableClients.empty())
        ForEachRegistered(MeasurementClients, [&](const String& name) { Notify(name, 81, MyMemoryBlock()); });
}

void MyApp::NotifyDeviceState() {
    NoticeRun run(gLastDeviceStateCheck, 30000);
    if (!run.Due()) return;
    // Lets a QMT instrument find out whether it still answers.
    mInstrumentManager.RefreshConnected();
    const bool connected = mInstrumentManager.IsConnected();
    if (connected == gLastConnected) return;
    LogCommunication(connected ? "Device state: connected" : "Device state: not connected");
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (connected && instrument) instrument->GetMeasurement().IsMeasurementAvailable();
    gLastConnected = connected;
    if (auto* window = dynamic_cast<MyWorkWindow*>(Application::GetAppWindow())) window->UpdateInfo();
    MyMemoryBlock notice;
    notice << static_cast<unsigned char>(connected ? 0 : 2);
    ForEachRegistered(DeviceStateClients, [&](const String& name) { Notify(name, 44, notice); });
}

unsigned char MyApp::GetDeviceState() {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return 2;
    try {
        return instrument->GetStatus() == 0 ? 0 : 2;
    } catch (const std::exception&) {
        return 2;
    }
}

void MyApp::BroadcastDeviceState() {
    if (DeviceStateClients.empty()) return;
    if (QMTxx* device = GetQMTDevice()) {
        try {
            device->Poll();
        } catch (const std::exception&) {
        }
    }
    ForEachRegistered(DeviceStateClients, [&](const String& name) {
        MyMemoryBlock notice;
        notice << GetDeviceState();
        Notify(name, 44, notice);
        for (int i = 0; i < 30; ++i) Application::Reschedule();
    });
}
