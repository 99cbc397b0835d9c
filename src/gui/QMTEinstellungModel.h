#pragma once
// What the device settings dialog shows and does, without a window: the
// vendor, device, port and baud lists with their selections, the identity of
// the instrument and of a scanning table, which buttons work, and the
// actions behind the dialog's controls. The dialog (QMTEinstellung) draws
// this state and forwards its controls here.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SerialPort.h"

class ConnectionController;
class InstrumentManager;
class InstrumentInterface;

// One entry of the port list: the text the search reads ("COM" + n, or the
// entry that stands for the default port list), the device file it stands
// for, and why the port cannot be used when the probe found out.
struct SetupPortEntry {
    std::string text;
    std::string device;
    std::string note;
    bool operator==(const SetupPortEntry&) const = default;
};

class QMTEinstellungModel {
public:
    // Tells how a port index (0 = COM1) can be opened.
    using PortProbeFunction = std::function<SerialPort::PortProbe(int portIndex)>;

    static constexpr int kHeight = 385;
    static constexpr int kHeightWithScanTable = 480;

    // Builds the port and baud lists and refreshes; probe defaults to the
    // serial port's own.
    explicit QMTEinstellungModel(ConnectionController* controller, PortProbeFunction probe = {});

    // Brings everything up to date with the instrument layer.
    void Refresh();

    // The user's choices in the lists; each returns after the refresh that
    // it needs, if any.
    void SelectVendor(const std::string& text);
    void SelectDevice(const std::string& name);
    void SelectPort(int index);
    void SelectBaud(int index);

    // Disconnects and searches the selected port and baud rate; a call while
    // a search runs does nothing.
    void Search();
    void Disconnect();
    // Opens the settings dialog of the connected instrument's family.
    void Setup();
    // Calibrates and reports the outcome in a message box.
    void Calibrate();
    // Switches the highest speed and stores the choice at once.
    void SetMaxSpeed(bool on);
    // True when the dialog may end: connected, or the user agreed to close
    // without an instrument. Stores the choice then.
    bool Close();

    bool IsSearching() const { return mSearching; }

    const std::vector<std::string>& GetVendors() const { return mVendors; }
    int GetVendorIndex() const { return mVendorIndex; }
    const std::vector<std::string>& GetDevices() const { return mDevices; }
    int GetDeviceIndex() const { return mDeviceIndex; }
    const std::vector<SetupPortEntry>& GetPorts() const { return mPorts; }
    int GetPortIndex() const { return mPortIndex; }
    const std::vector<std::string>& GetBaudRates() const { return mBaudRates; }
    int GetBaudIndex() const { return mBaudIndex; }

    bool IsMaxSpeedEnabled() const { return mMaxSpeedEnabled; }
    bool IsMaxSpeedChecked() const { return mMaxSpeedChecked; }

    const std::string& GetInfoTitle() const { return mInfoTitle; }
    const std::string& GetSerialNumber() const { return mSerial; }
    const std::string& GetFirmwareVersion() const { return mFirmware; }

    bool IsScanTableShown() const { return mScanShown; }
    const std::string& GetScanTitle() const { return mScanTitle; }
    const std::string& GetScanSerialNumber() const { return mScanSerial; }
    const std::string& GetScanFirmwareVersion() const { return mScanFirmware; }
    int GetHeight() const { return mHeight; }

    // Disconnect, setup and calibrate work only with a connected instrument.
    bool AreInstrumentButtonsEnabled() const { return mInstrumentButtons; }

    // Called after every change of the state above.
    void SetChangedHandler(std::function<void()> handler) { mChanged = std::move(handler); }

private:
    InstrumentManager& Manager() const;
    void FillPorts(PortProbeFunction probe);
    void RefreshVendors();
    void RefreshDevices();
    void RefreshConnection();
    void RefreshInfo();
    void RefreshScanTable();
    void Changed();

    ConnectionController* mController;

    std::vector<std::string> mVendors;
    int mVendorIndex = -1;
    std::vector<std::string> mDevices;
    int mDeviceIndex = -1;
    std::vector<SetupPortEntry> mPorts;
    int mPortIndex = 0;
    std::vector<std::string> mBaudRates;
    int mBaudIndex = 0;

    bool mMaxSpeedEnabled = false;
    bool mMaxSpeedChecked = false;
    std::string mInfoTitle = "?";
    std::string mSerial = "?";
    std::string mFirmware = "?";
    bool mScanShown = false;
    std::string mScanTitle, mScanSerial, mScanFirmware;
    int mHeight = kHeight;
    bool mInstrumentButtons = false;
    bool mSearching = false;

    std::function<void()> mChanged;
};
