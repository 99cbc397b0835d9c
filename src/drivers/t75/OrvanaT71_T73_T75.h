#pragma once
// Driver of the T71, T73 and T75 spectrophotometers: one- or two-letter
// ASCII commands ended by CR, reply lines ended by CR LF, spectra as a
// header line and one line per wavelength from 400 nm to 700 nm. Spectra
// the user takes at the instrument may arrive at any time; those that come
// while a command's reply is awaited are queued.
#include <array>
#include <deque>
#include <memory>
#include <optional>

#include "SpectralPhotometer.h"

class CommunicationPort;
class SerialPort;

class OrvanaT71_T73_T75 : public SpectralPhotometer {
public:
    using Values = std::array<float, 36>;

    OrvanaT71_T73_T75() = default;
    // The adapter resets its driver by assigning a fresh one.
    OrvanaT71_T73_T75& operator=(const OrvanaT71_T73_T75& other);
    ~OrvanaT71_T73_T75() override = default;

    bool IsConnected() override;
    bool Initialize() override;
    String GetSWVersion() override { return mFirmware; }
    String GetSerialNumber() override { return mSerial; }
    String GetDeviceName() override { return mDeviceName; }
    String GetVendor() override { return "Others"; }
    int GetDeviceType() override { return 32; }
    int GetFilter() override { return 1; }
    int GetIlluminant() override { return mIlluminant; }
    int GetObserver() override { return mObserver; }
    int GetWhiteBase() override { return 1; }
    void SetMeasuringCondition(int illuminant, int observer, int whiteBase) override;
    // false when a spectrum was obtained, true when none came.
    bool IsMeasurementAvailable(int* available, int* kind) override;
    bool ExecMeasurement() override;
    bool Calibration() override { return true; }
    bool GetSpectrum(float out[36]) override;
    bool SupportsFeature(int) override { return true; }

    // The port must be a SerialPort; true when the instrument identified.
    bool AttachPort(std::shared_ptr<CommunicationPort> port);

    // Lets the time pass with the GUI served; false when a quit request cut it short.
    bool Wait(int ms);
    bool WriteCommand(const String& command);
    bool ReadLine(String& line, int timeoutMs);
    bool ReadPortData(String& line, int timeoutMs);
    bool ParseSpectrumLines();
    bool ReadSpectrum(int timeoutMs);
    void Reset();

    // The command code of a measuring condition ("" when there is none).
    static String ConditionCode(int illuminant, int observer);
    size_t PendingSpectra() const { return mPending.size(); }

private:
    bool Identify();
    SerialPort* Serial();

    String mFirmware;
    String mSerial;
    String mDeviceName;
    Values mSpectrum{};
    // Before any condition is sent: D65 and 2 degree, as the instrument starts.
    int mIlluminant = 2;
    int mObserver = 0;
    std::deque<Values> mPending;
    std::shared_ptr<CommunicationPort> mPort;
    bool mIdentified = false;
    // Bytes read past the end of a line, for the lines after it: the
    // character after a lone CR, a spectrum's header line put back.
    String mCarry;
    // When this instrument was last sent a command (none yet: it may sleep);
    // kept when the object is set back to its start state.
    std::optional<uint32_t> mLastCommandTicks;
};
