/*
 * Holds what the settings dialog shows and carries out its actions through the connection
 * controller and the instrument manager. An action that changes the connection goes to these two
 * first; Refresh then reads the state back from them, and Changed tells the owner to redraw. The
 * port list is filled once, before the first Refresh, because the port in use is looked up among
 * its entries. Work on the instrument is bracketed by BusyState scopes, and setup and calibration
 * refuse to start while it is busy.
 */
#include "QMTEinstellungModel.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include <QApplication>

#include "Application.h"
#include "BusyState.h"
#include "Config.h"
#include "ConnectionController.h"
#include "ConnectionParameters.h"
#include "EnumConverter.h"
#include "InstrumentException.h"
#include "InstrumentInterface.h"
#include "InstrumentManager.h"
#include "InstrumentSelection.h"
#include "Language.h"
#include "LogFile.h"
#include "MeasurementInterface.h"
#include "MessageBox.h"
#include "ScanInterface.h"
#include "SetupDialogVisitor.h"

namespace {

const char* const kSegment = "QMTEinstellung";

// Positions in the same text segment the dialog uses, so they have to follow that table.
enum Texts {
    kCloseQuestion = 5,
    kDefaultPorts = 6,
    kCalibrationFailed = 18,
    kSecondStepFailed = 21,
    kPortNotInGroup = 32,
    kPortNoRights = 33,
    kPortBusy = 34,
};

// Brenlow's text 15 reports a successful calibration for every family.
const char* const kCalibratedSegment = "Brenlow";
const int kCalibrated = 15;

constexpr int kHighestPort = 99;

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

int IndexOf(const std::vector<std::string>& list, const std::string& text) {
    auto it = std::find(list.begin(), list.end(), text);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// The three identity texts of an instrument; "?" for each that fails.
template <typename Query> std::string Ask(Query query) {
    try {
        return query();
    } catch (const std::exception&) {
        return "?";
    }
}

// The dialog's own actions run only while the server is free (the dialog
// waits for that); a call that comes while busy runs inside an exchange or a
// request and is refused.
bool RefusedWhileBusy(const char* what) {
    if (!BusyState::IsBusy()) return false;
    LogFile::Instance().WriteLog(std::string(what) + " refused: the instrument is busy", "Connect");
    return true;
}

// Boxes belong to the window the user works in.
QWidget* ActiveWindow() { return QApplication::activeWindow(); }

std::string VendorName(InstrumentVendor vendor) {
    try {
        return VendorConverter(vendor).ToText();
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

QMTEinstellungModel::QMTEinstellungModel(ConnectionController* controller, PortProbeFunction probe)
    : mController(controller), mBaudRates{"?", "2400", "4800", "9600", "19200", "38400", "57600"} {
    FillPorts(probe ? std::move(probe) : PortProbeFunction(&SerialPort::ProbePort));
    Refresh();
}

// The pointer is not tested, so the controller must have a manager for as long as the model is
// used.
InstrumentManager& QMTEinstellungModel::Manager() const { return *mController->GetInstrumentManager(); }

// Does nothing while no handler is set, as during construction and after the dialog has cleared
// it.
void QMTEinstellungModel::Changed() {
    if (mChanged) mChanged();
}

void QMTEinstellungModel::FillPorts(PortProbeFunction probe) {
    TextSegment text(kSegment);
    mPorts.clear();
    // The default entry has to be at index 0, which Search turns into an empty port text. Absent
    // ports are left out, so an index is not a port number: without COM2, COM3 stands at index 2.
    mPorts.push_back({text[kDefaultPorts], "", ""});

    // The port of the connected instrument is open here; its probe would
    // only report it busy.
    int ownPort = -1;
    if (mController->IsConnected()) {
        // Port numbers count from 0 here and names from 1, so port 2 is COM3. With several ports
        // ownPort stays -1, which matches no port in the loop.
        const ConnectionParameters params = Manager().GetConnectionParameters();
        if (params.GetPorts().size() == 1) ownPort = *params.GetPorts().begin();
    }

    // Ports up to FixPorts are listed without opening them.
    const int fixedPorts = static_cast<int>(
        std::clamp<long>(UserConfig::Instance().ReadLeadingInteger("Settings", "FixPorts", "0"), 0, kHighestPort));
    // With FixPorts at 4, COM1 to COM4 are listed unprobed and probing begins at COM5. At 0 each
    // port but the own one is probed, at 99 none.
    for (int n = 1; n <= kHighestPort; ++n) {
        SetupPortEntry entry{"COM" + std::to_string(n), SerialPort::DevicePath(n - 1), ""};
        if (n > fixedPorts && n - 1 != ownPort) {
            const SerialPort::PortProbe found = probe(n - 1);
            if (found.State == SerialPort::PortState::Absent) continue;
            if (!found.Device.empty()) entry.device = found.Device;
            // A port that exists but cannot be used stays in the list, with a note that tells the
            // user why.
            if (found.State == SerialPort::PortState::NoRights)
                entry.note = found.Group.empty() ? text[kPortNoRights]
                                                 : Replace(text[kPortNotInGroup], "%1", found.Group);
            else if (found.State == SerialPort::PortState::Busy)
                entry.note = text[kPortBusy];
            if (found.State != SerialPort::PortState::Present)
                LogFile::Instance().WriteLog("COM" + std::to_string(n) + ": " + found.Text, "Serial");
        }
        mPorts.push_back(std::move(entry));
    }
    mPortIndex = 0;
}

// Search calls this while it holds a scope of its own, so scopes have to nest. Changed comes once,
// at the end, so the owner does not draw a half-read state.
void QMTEinstellungModel::Refresh() {
    // The queries below talk to the instrument; no request may start an
    // exchange in between.
    BusyState::Scope busy;
    RefreshVendors();
    RefreshDevices();
    RefreshConnection();
    RefreshInfo();
    RefreshScanTable();
    mInstrumentButtons = mController->IsConnected();
    Changed();
}

void QMTEinstellungModel::RefreshVendors() {
    // Once filled, the list and its index are left alone here; from then on SelectVendor moves the
    // index. Vendors without a text are skipped, so an index is not a vendor number.
    if (!mVendors.empty()) return;
    for (int vendor : Manager().GetVendors()) {
        std::string text = VendorName(vendor);
        if (!text.empty()) mVendors.push_back(text);
    }
    mVendorIndex = IndexOf(mVendors, VendorName(Manager().GetSelection().GetVendor()));
    if (mVendorIndex < 0) mVendorIndex = IndexOf(mVendors, VendorName(0));
}

void QMTEinstellungModel::RefreshDevices() {
    const InstrumentSelection& selection = Manager().GetSelection();
    std::vector<std::string> names = Manager().GetDeviceNames(selection.GetVendor());
    // An unchanged list also keeps mDeviceIndex, so whoever selects another device of the same
    // vendor has to set the index, as SelectDevice does.
    if (names == mDevices) return;
    mDevices = std::move(names);
    if (selection.GetDevice().empty())
        mDeviceIndex = mDevices.empty() ? -1 : 0;
    else
        mDeviceIndex = IndexOf(mDevices, selection.GetDevice());
}

void QMTEinstellungModel::RefreshConnection() {
    std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument();
    mMaxSpeedEnabled = false;
    if (IsInstrumentConnected(instrument)) {
        try {
            mMaxSpeedEnabled = instrument->SupportsMaxSpeed();
        } catch (const std::exception&) {
        }
    }

    // A text that is no entry ("?" for several ports) keeps the selection.
    const ConnectionParameters params = Manager().GetConnectionParameters();
    const std::string portText = params.GetPortText();
    for (size_t i = 1; i < mPorts.size(); ++i)
        if (mPorts[i].text == portText) mPortIndex = static_cast<int>(i);
    // "9600" gives index 3, after "?", "2400" and "4800". A rate that is not in the list keeps the
    // earlier choice.
    const int baud = IndexOf(mBaudRates, params.GetBaudRateText());
    if (baud >= 0) mBaudIndex = baud;

    mMaxSpeedChecked = Manager().IsAtMaxSpeed();
}

void QMTEinstellungModel::RefreshInfo() {
    std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument();
    if (instrument && mController->IsConnected()) {
        // Asked one by one, so a query that fails shows "?" and the others still show their
        // values.
        mInfoTitle = Ask([&] { return instrument->GetDeviceName(); });
        mSerial = Ask([&] { return instrument->GetSerialNumber(); });
        mFirmware = Ask([&] { return instrument->GetFirmwareVersion(); });
    } else {
        mInfoTitle = mSerial = mFirmware = "?";
    }
}

void QMTEinstellungModel::RefreshScanTable() {
    // Without an instrument object the group keeps what it showed last.
    std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument();
    if (!instrument) return;
    std::shared_ptr<ScanInterface> scan;
    try {
        scan = instrument->CreateScan();
    } catch (const std::exception&) {
    }
    if (!scan) {
        mScanShown = false;
        mHeight = kHeight;
        return;
    }
    mScanTitle = Ask([&] { return scan->GetDeviceName(); });
    mScanSerial = Ask([&] { return scan->GetSerialNumber(); });
    mScanFirmware = Ask([&] { return scan->GetFirmwareVersion(); });
    mScanShown = true;
    mHeight = kHeightWithScanTable;
}

void QMTEinstellungModel::SelectVendor(const std::string& text) {
    InstrumentVendor vendor = 0;
    try {
        vendor = VendorConverter(text).ToEnum();
    } catch (const std::exception&) {
        return;
    }
    const int index = IndexOf(mVendors, text);
    if (index >= 0) mVendorIndex = index;
    // Choosing the current vendor again must not cut the connection, so only the display is
    // refreshed.
    if (vendor == Manager().GetSelection().GetVendor()) {
        Changed();
        return;
    }
    mController->Disconnect();
    Manager().GetVendors();  // the device lists as they are now
    std::vector<std::string> names = Manager().GetDeviceNames(vendor);
    // A vendor without devices is selected with an empty device name, for which RefreshDevices
    // sets the index to -1.
    Manager().SelectInstrument(InstrumentSelection(vendor, names.empty() ? std::string() : names.front()));
    Refresh();
}

void QMTEinstellungModel::SelectDevice(const std::string& name) {
    const InstrumentSelection& selection = Manager().GetSelection();
    if (name == selection.GetDevice()) {
        Changed();
        return;
    }
    // Taken before Disconnect and SelectInstrument, which may change the selection it is read
    // from.
    const InstrumentVendor vendor = selection.GetVendor();
    mController->Disconnect();
    Manager().SelectInstrument(InstrumentSelection(vendor, name));
    const int index = IndexOf(mDevices, name);
    if (index >= 0) mDeviceIndex = index;
    Refresh();
}

// Only stores the choice; the next Search applies it. An index out of range, such as -1, is
// ignored, but Changed still sets the list back.
void QMTEinstellungModel::SelectPort(int index) {
    if (index >= 0 && index < static_cast<int>(mPorts.size())) mPortIndex = index;
    Changed();
}

void QMTEinstellungModel::SelectBaud(int index) {
    if (index >= 0 && index < static_cast<int>(mBaudRates.size())) mBaudIndex = index;
    Changed();
}

void QMTEinstellungModel::Search() {
    // The search keeps the GUI queue running; a second one started from
    // there (a session change) must not run inside it.
    if (mSearching) return;
    // The search is one piece of work on the instrument: requests wait until
    // it is done (the pause below serves the event loop).
    BusyState::Scope busy;
    mSearching = true;
    // Clears the flag on every way out. If it stayed set after an exception, later searches would
    // return at once and the dialog would stay disabled.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{mSearching};
    Changed();

    // The first entry, like "?" and "", stands for the default lists.
    std::string portText;
    if (mPortIndex > 0 && mPortIndex < static_cast<int>(mPorts.size())) portText = mPorts[mPortIndex].text;
    const std::string baudText =
        mBaudIndex >= 0 && mBaudIndex < static_cast<int>(mBaudRates.size()) ? mBaudRates[mBaudIndex] : "";
    Manager().SetConnectionParameters(ConnectionParameters(portText, baudText));
    mController->Disconnect();
    Application::RescheduleAndSleep(50);
    mController->Connect();
    Manager().UpdateConnected();
    // Cleared before Refresh, because the redraw that Refresh sets off enables the dialog only
    // when no search is running. The destructor of reset would come after that redraw, so it
    // serves only the way out by an exception.
    mSearching = false;
    Refresh();
}

void QMTEinstellungModel::Disconnect() {
    mController->Disconnect();
    Refresh();
}

void QMTEinstellungModel::Setup() {
    if (RefusedWhileBusy("Setup")) return;
    std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument();
    if (!IsInstrumentConnected(instrument)) return;
    SetupDialogVisitor visitor(&Manager());
    // The instrument passes itself to the visitor, so its own type decides which settings are
    // opened.
    instrument->Accept(visitor);
    Changed();
}

void QMTEinstellungModel::Calibrate() {
    if (RefusedWhileBusy("Calibration")) return;
    std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument();
    if (!instrument) return;
    TextSegment text(kSegment);
    try {
        // Lives inside the try block, so the busy state has ended before a message box waits for
        // the user.
        BusyState::Scope busy;
        instrument->GetMeasurement().Calibrate();
    } catch (const InstrumentException& e) {
        MessageBox::ShowError(text[e.GetErrorCode() == 5 ? kSecondStepFailed : kCalibrationFailed], MessageBox::OkOnly, ActiveWindow());
        return;
    } catch (const std::exception& e) {
        // Whatever else went wrong, the calibration did not succeed.
        LogFile::Instance().WriteLog(std::string("Calibration failed: ") + e.what(), "Connect");
        MessageBox::ShowError(text[kCalibrationFailed], MessageBox::OkOnly, ActiveWindow());
        return;
    }
    MessageBox::Show(TextSegment(kCalibratedSegment)[kCalibrated], MessageBox::OkOnly, ActiveWindow());
}

void QMTEinstellungModel::SetMaxSpeed(bool on) {
    mController->SetMaxSpeed(on);
    // The stored parameters follow the speed now in use.
    if (std::shared_ptr<InstrumentInterface> instrument = Manager().GetInstrument()) {
        try {
            Manager().SetConnectionParameters(instrument->GetConnectionParameters());
        } catch (const std::exception&) {
        }
    }
    // Written even when the instrument could not report its parameters, but not when the
    // controller's switch threw.
    UserConfig::Instance().WriteKey("Port", "MaxSpeed", on ? "1" : "0");
    Refresh();
}

// True lets the dialog end. With a connection nothing is asked; without one, only Yes goes on to
// save, and any other answer keeps the dialog open.
bool QMTEinstellungModel::Close() {
    if (!mController->IsConnected() &&
        MessageBox::Show(TextSegment(kSegment)[kCloseQuestion], MessageBox::YesNo, ActiveWindow()) != MessageBox::Yes)
        return false;
    mController->SaveSettings();
    return true;
}
