/*
 * Ties the post office, the instrument and the client lists together. Main registers a handler per
 * message number, connects, and then runs the event loop. A request passes ReceiveFunction and
 * Receive to its handler, which answers through the post office; NeedsInstrument decides whether
 * it has to wait its turn. In the other direction IdleHdl pushes notices to the names in the
 * client lists. Handlers and notices share these lists and the one instrument held by the manager.
 */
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
    // Makes this object the one Instance returns and installs the instrument families, so both are
    // in place before Main runs.
    MyApp();
    ~MyApp() override;

    // Connects by itself only when the stored parameters hold exactly one baud rate. Returns 2
    // when the post office could not be created, otherwise 0 after the event loop has ended.
    int Main(int argc, char** argv) override;
    bool UseSVLook() override { return true; }
    std::shared_ptr<QWidget> CreateStartupLogo() override;

    // Null before the object is constructed and after it is destroyed; ReceiveFunction drops the
    // event then.
    static MyApp* Instance();

    InstrumentManager& GetInstrumentManager() { return mInstrumentManager; }
    ConnectionController& GetConnectionController() { return mConnectionController; }
    std::shared_ptr<InstrumentInterface> GetInstrument();
    // Null without an instrument or when its device is not a QMTxx. The plain pointer does not
    // keep the instrument alive, so fetch it anew for each use.
    QMTxx* GetQMTDevice();

    // Blocks until the dialog closes, then updates the main window and broadcasts the device
    // state. A call while the dialog is open only brings it to the top and returns at once.
    void ShowSetupDialog();

    // Client service.
    static void ReceiveFunction(TALVEXEvent& event);
    // Without a connection, messages 8 to 42 except 13 get status 1 here and reach no handler: 15
    // is refused, 45 passes. NeedsInstrument repeats this test, so change both together.
    void Receive(TALVEXEvent& event);
    // Whether a request needs an instrument exchange (else it is answered at
    // once, also while the server is busy).
    bool NeedsInstrument(const TALVEXEvent& event);
    // Binds the numbers that Main needs before it connects; it calls RegisterRelayLinks last.
    void RegisterLinks();
    void RegisterDeviceLinks();
    // The QMT relay requests (kept apart: they only serve the QMT family).
    void RegisterRelayLinks();
    void RegisterDeviceRelayLinks();
    // Does nothing when re-entered, outside the event loop, without the application lock or
    // without an instrument. Device state is checked even when not connected, as that is how a
    // change is noticed.
    void IdleHdl();
    // Due every 1000 ms. The text is built, and the spectrum converted, once per run; every client
    // gets the same block. After an InstrumentException the run still counts, so the next attempt
    // waits for the interval.
    void NotifyMeasurement();
    // Polls the key before looking at the client list, so the poll also happens with nobody
    // registered.
    void NotifyScanTable();
    // Due every 30000 ms and sends notice 44 only on a change: 0 for connected, 2 for not. The
    // remembered state starts as not connected, so the first check that finds a connection reports
    // it.
    void NotifyDeviceState();
    // Gives 0 when the instrument's status is 0, and 2 for any other status, for no instrument and
    // for an exception.
    unsigned char GetDeviceState();
    // Polls a QMT device first, then reads the state again for each client, since the event loop
    // runs between two notices and the state may change.
    void BroadcastDeviceState();
    // Lists the names in MeasurementClients only.
    void LogRegisteredApplications(const String& prefix);
    // Passed along with each notice that Notify sends.
    static bool SendDone() { return true; }

    // Client registry and device state.
    long ApplicationDisconnectedHdl(TALVEXEvent& event);  // 1
    // The first client on a connected QMT device causes a status read before it is registered.
    // NeedsInstrument tests the same condition, so keep the two in step.
    long NotifyMessungHdl(TALVEXEvent& event);            // 45
    long UnnotifyMessungHdl(TALVEXEvent& event);          // 46
    // Answers with an empty block, then sends notice 44 at once, so a new client need not wait for
    // a change to learn the state.
    long NotifyDeviceStateHdl(TALVEXEvent& event);        // 47
    // A nonzero first byte opens the settings dialog, but only in device state 2. The answer is 0
    // when the state is then 0, otherwise 3.
    long DeviceReadyHdl(TALVEXEvent& event);              // 48
    // Works on a copy of the event, because the answer goes out only after the dialog has closed.
    long ActivateHdl(TALVEXEvent& event);                 // 49
    long EmptyHdl50(TALVEXEvent& event);                  // 50
    // Registers the client even when the device has no scanning table; only the device command is
    // left out then.
    long NotifyScanTableHdl(TALVEXEvent& event);          // 82
    long UnnotifyScanTableHdl(TALVEXEvent& event);        // 83
    // Answers 0, the count as a short and one short per filter type, so three filters give 0, 3
    // and three types. Without a connection or with an empty list the answer is the single byte 1.
    long GetFilterListHdl(TALVEXEvent& event);            // 130

    // Requests served through the instrument interfaces.
    long GetFirmwareVersionHdl(TALVEXEvent& event);       // 8
    long GetSerialNumberHdl(TALVEXEvent& event);          // 9
    // The receive filter lets 13 through without a connection, so this handler can run with no
    // instrument at all.
    long GetCapabilitiesHdl(TALVEXEvent& event);          // 13
    long GetInstrumentNameHdl(TALVEXEvent& event);        // 14
    long GetSpectrumHdl(TALVEXEvent& event);              // 15
    long GetMeasuringConditionHdl(TALVEXEvent& event);    // 26
    long SetMeasuringConditionHdl(TALVEXEvent& event);    // 27
    long MeasureHdl(TALVEXEvent& event);                  // 28
    long CalibrateHdl(TALVEXEvent& event);                // 29
    // 101 lies outside the refused range 8 to 42, so a missing connection does not keep the
    // request from the handler.
    long MeasurementModeHdl(TALVEXEvent& event);          // 101
    long GetTuneviaStatusHdl(TALVEXEvent& event);         // 128

    // ---- QMT relay requests (MyAppRelays*.cpp) ----
    // False when the instrument measures in the OVGA standard: messages 120
    // to 123 are refused then.
    bool IsSourceStandardNotOVGA();
    long Command50Hdl(TALVEXEvent& event);                // 16
    long ReadDateTimeHdl(TALVEXEvent& event);             // 17
    long WriteDateTimeHdl(TALVEXEvent& event);            // 18
    long SetNameHdl(TALVEXEvent& event);                  // 19
    long ReadWordHdl(TALVEXEvent& event);                 // 20
    long GetNameHdl(TALVEXEvent& event);                  // 21
    long Command71Hdl(TALVEXEvent& event);                // 22
    long Command4CWaitHdl(TALVEXEvent& event);            // 23
    long GetWordHdl(TALVEXEvent& event);                  // 24
    long SetWordHdl(TALVEXEvent& event);                  // 25
    long Command22Hdl(TALVEXEvent& event);                // 30
    long Command28Hdl(TALVEXEvent& event);                // 31
    long Command3EHdl(TALVEXEvent& event);                // 32
    long QueryWordHdl(TALVEXEvent& event);                // 33
    long StoreWordHdl(TALVEXEvent& event);                // 34
    long ReadMeasurementStatusHdl(TALVEXEvent& event);    // 35
    long SendControlCodeHdl(TALVEXEvent& event);          // 36
    long Command5BHdl(TALVEXEvent& event);                // 37
    long Command6BHdl(TALVEXEvent& event);                // 38
    long Command6DHdl(TALVEXEvent& event);                // 39
    long WriteWordHdl(TALVEXEvent& event);                // 40
    long Command1BHdl(TALVEXEvent& event);                // 41
    long WriteSpectrumHdl(TALVEXEvent& event);            // 42
    // The scan requests from here on lie above the refused range, so Receive does not stop them
    // when nothing is connected.
    long ScanMoveToHdl(TALVEXEvent& event);               // 51
    long ScanCommand01Hdl(TALVEXEvent& event);            // 52
    long ScanCommand02Hdl(TALVEXEvent& event);            // 53
    long ScanCommand03Hdl(TALVEXEvent& event);            // 54
    long ScanCommand04Hdl(TALVEXEvent& event);            // 55
    long ScanCommand06Hdl(TALVEXEvent& event);            // 56
    long ScanCommand05Hdl(TALVEXEvent& event);            // 57
    long ScanCommand0AHdl(TALVEXEvent& event);            // 58
    long ScanCommand0BHdl(TALVEXEvent& event);            // 59
    long ScanCommand10Hdl(TALVEXEvent& event);            // 60
    long ScanCommand11Hdl(TALVEXEvent& event);            // 61
    long ScanCommand12Hdl(TALVEXEvent& event);            // 62
    long ScanCommand13Hdl(TALVEXEvent& event);            // 63
    long ScanCommand14Hdl(TALVEXEvent& event);            // 64
    long ScanCommand15Hdl(TALVEXEvent& event);            // 65
    long ScanCommand22Hdl(TALVEXEvent& event);            // 68
    long ScanCommand23Hdl(TALVEXEvent& event);            // 69
    long ScanCommand24Hdl(TALVEXEvent& event);            // 70
    long ScanCommand25Hdl(TALVEXEvent& event);            // 71
    long ScanCommand26Hdl(TALVEXEvent& event);            // 72
    long ScanCommand27Hdl(TALVEXEvent& event);            // 73
    long Command26Hdl(TALVEXEvent& event);                // 74
    long ScanReadModelNameHdl(TALVEXEvent& event);        // 76
    long ScanCommand31Hdl(TALVEXEvent& event);            // 77
    long ScanCommand32Hdl(TALVEXEvent& event);            // 78
    long ScanCommand33Hdl(TALVEXEvent& event);            // 79
    long ScanReadVersionHdl(TALVEXEvent& event);          // 80
    long ScanMeasureHdl(TALVEXEvent& event);              // 84
    long ScanCommand0DHdl(TALVEXEvent& event);            // 85
    long ScanCommand0EHdl(TALVEXEvent& event);            // 86
    long ScanCommand0FHdl(TALVEXEvent& event);            // 87
    long ScanCommandFBHdl(TALVEXEvent& event);            // 92
    long ScanCommandFCHdl(TALVEXEvent& event);            // 93
    long HasScanTableHdl(TALVEXEvent& event);             // 94
    // 95 is not in the dispatch table, so with an instrument present it waits its turn, unlike 94
    // and 96 to 100.
    long IsRavoscanTHdl(TALVEXEvent& event);              // 95
    long IsDeviceType2Hdl(TALVEXEvent& event);            // 96
    long IsDeviceType0Hdl(TALVEXEvent& event);            // 97
    long IsDeviceType1Hdl(TALVEXEvent& event);            // 98
    long IsDeviceType3Hdl(TALVEXEvent& event);            // 99
    long IsDeviceType6Hdl(TALVEXEvent& event);            // 100
    long CommandC8_00Hdl(TALVEXEvent& event);             // 108
    long CommandC8_01Hdl(TALVEXEvent& event);             // 109
    long EmptyHdl110(TALVEXEvent& event);                 // 110
    long EmptyHdl111(TALVEXEvent& event);                 // 111
    long CommandC8_0AHdl(TALVEXEvent& event);             // 112
    long CommandC8_0BHdl(TALVEXEvent& event);             // 113
    long EmptyHdl114(TALVEXEvent& event);                 // 114
    long EmptyHdl115(TALVEXEvent& event);                 // 115
    long EmptyHdl116(TALVEXEvent& event);                 // 116
    long EmptyHdl117(TALVEXEvent& event);                 // 117
    long CommandC8_15Hdl(TALVEXEvent& event);             // 118
    long CommandC8_16Hdl(TALVEXEvent& event);             // 119
    long CommandC8_17Hdl(TALVEXEvent& event);             // 120
    long CommandC8_18Hdl(TALVEXEvent& event);             // 121
    long CommandC8_19Hdl(TALVEXEvent& event);             // 122
    long CommandC8_1EHdl(TALVEXEvent& event);             // 123
    long CommandC8_1FHdl(TALVEXEvent& event);             // 124
    long CommandC8_20Hdl(TALVEXEvent& event);             // 125
    long CommandC8_21Hdl(TALVEXEvent& event);             // 126
    long GetVendorNameHdl(TALVEXEvent& event);            // 127
    // ---- end of the QMT relay requests ----

    std::list<String> MeasurementClients;
    // A name is removed before it is appended, so it stands here once however often the client
    // registers; message 1 takes it out.
    std::list<String> DeviceStateClients;
    std::list<String> ScanTableClients;

private:
    using Handler = long (MyApp::*)(TALVEXEvent&);
    // Binds a handler of this object to a message number.
    void Link(long number, Handler handler, unsigned char flag = 1);
    // Sends a notice to one application.
    void Notify(const String& application, int number, const MyMemoryBlock& block);

    // Has to stay above mConnectionController, whose constructor receives its address: members are
    // built in this order and destroyed in reverse.
    InstrumentManager mInstrumentManager;
    ConnectionController mConnectionController;
};
