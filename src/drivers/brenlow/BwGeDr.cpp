/*
 * Drives an instrument through the library in the process-wide wrapper and translates the
 * library's codes into those the measurement code uses. Open hands over the port settings and then
 * initialises the library. A measurement first checks connection and calibration, offers a
 * calibration if there is none, then reads raw values and spreads them over the 36 slots of
 * mSpectrum. A filter switch may run such a measurement too, so it can replace the stored
 * spectrum.
 */
#include "BwGeDr.h"

#include <cstdlib>

#include "CInstrumentWrapper.h"
#include "Config.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Numbers.h"

namespace {

constexpr int NoFixedFilter = -9999;
// Measure gets a pointer without a size, so this must not be less than the library writes for one
// spectrum.
constexpr int BufferValues = 200;
// A library that keeps reporting "not calibrated" after each successful
// calibration would otherwise nest one measurement per round for ever.
constexpr int MaxCalibrationRounds = 3;

}  // namespace

BwGeDr::BwGeDr(String deviceName) : BwGeDr(deviceName, deviceName) {}

BwGeDr::BwGeDr(String deviceName, const String& libraryName) : Brenlow(deviceName, libraryName) {
    if (!mLoaded) return;
    // Keeps what follows the second backslash: A\B\C gives C, while A\B stays whole.
    const size_t first = deviceName.find('\\');
    const size_t second = first == String::npos ? String::npos : deviceName.find('\\', first + 1);
    if (second != String::npos) mDeviceName = deviceName.substr(second + 1);
}

bool BwGeDr::Open(unsigned short port, unsigned long baud) {
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    // Ports count from 0 here, so port 2 becomes "COM3:".
    String portText = "COM" + std::to_string(port + 1) + ":";
    wrapper.SetPort(portText.data());
    wrapper.SetBaudRate(static_cast<DriverULong>(baud));
    wrapper.SetByteSize(8);
    wrapper.SetParity(0);
    wrapper.SetStopBits(0);
    wrapper.SetEmulationMode(0);
    return mLoaded ? Initialize() : false;
}

String BwGeDr::GetSWVersion() {
    AutoLog log("GetSWVersion", "QMTServ");
    DriverText text;
    return InstrumentWrapper().GetFirmwareVersion(text.Data()) == 0 ? text.Text() : String("1.00");
}

String BwGeDr::GetSerialNumber() {
    AutoLog log("GetSerialNumber", "QMTServ");
    DriverText text;
    // If the library gives no number, the one CheckDevice stored is used, empty until then.
    // Brenlow::IsConnected takes a non-empty result as a sign of connection.
    return InstrumentWrapper().GetSerialNumber(text.Data()) == 0 ? text.Text() : mSerial;
}

String BwGeDr::GetVendor() { return mDeviceName.find("Ostelk") != String::npos ? "Ostelkirk" : "Others"; }

int BwGeDr::GetDeviceType() {
    AutoLog log("GetDeviceType", "QMTServ");
    // Codes other than 0 and 2 give type 2, the one type for which filter switching and
    // calibration below go ahead.
    switch (InstrumentWrapper().GetGeometry()) {
    case 0: return 32;
    case 2: return 512;
    default: return 2;
    }
}

int BwGeDr::GetFilter() {
    AutoLog log("GetFilter", "QMTServ");
    const String fixed = UserConfig::Instance().ReadKey("Brenlow", "FixFilter", "-9999");
    const int fixedFilter = static_cast<int>(Numbers::LeadingInteger(fixed));
    // A configured number is returned without asking the library. FilterDownload compares with
    // this result, so it can then succeed only for that number.
    if (fixedFilter != NoFixedFilter) return fixedFilter;
    if (GetDeviceType() != 2) return 1;
    int mode;
    {
        AutoLog modeLog("GetMode", "QMTServ");
        mode = InstrumentWrapper().GetMode();
    }
    // Mode 1 is 9 whatever the specular component; mode 0 gives 8 for a component of 1 and 7 for
    // any other value.
    if (mode == 1) return 9;
    if (mode != 0) return 1;
    AutoLog scLog("GetSC", "QMTServ");
    const int sc = InstrumentWrapper().GetSpecularComponent();
    LogFile::Instance().WriteLog("SC: " + std::to_string(sc), "QMTServ");
    return sc == 1 ? 8 : 7;
}

bool BwGeDr::FilterDownload(int filter) {
    AutoLog log("FilterDownload", "QMTServ");
    if (GetDeviceType() != 2) return false;
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    switch (filter) {
    case 7: wrapper.SetMode(0); wrapper.SetSpecularComponent(0); break;
    case 8: wrapper.SetMode(0); wrapper.SetSpecularComponent(1); break;
    // Component first, mode second: coming from mode 0, the component is still written in that
    // mode, as in the two cases above.
    case 9: wrapper.SetSpecularComponent(0); wrapper.SetMode(1); break;
    default: return false;
    }
    // Some instruments take the new setting over only with a measurement.
    if (GetFilter() != filter) ExecMeasurement();
    // Success is what the instrument reports now; the results of the setters and of the
    // measurement are not looked at.
    return GetFilter() == filter;
}

// Slot 0 of out stands for wavelength 380 and slot 35 for 730, in steps of 10. Slots for which the
// library has no value stay 0; an interval other than 10 or 20 is refused before out is touched.
bool BwGeDr::MapSpectrum(const double* values, int valueCount, int interval, int start, int end, float out[36]) {
    if (interval != 10 && interval != 20) return false;
    const int s = start / 10;
    const int e = end / 10;
    auto value = [&](int index, double& result) {
        // The range comes from the library and may reach past the buffer; such an index is
        // skipped.
        if (index < 0 || index >= valueCount) return false;
        result = values[index];
        return true;
    };
    for (int i = 0; i < 36; ++i) out[i] = 0.0f;
    const int step = interval / 10;
    for (int k = s; k <= e; k += step) {
        // Skipped wavelengths still count in the index: with start 360 and interval 10, k = 38
        // reads values[2].
        if (k < 38 || k > 73) continue;
        const int index = (k - s) / step;
        double here = 0.0;
        if (!value(index, here)) continue;
        out[k - 38] = static_cast<float>(here);
        double next = 0.0;
        // At interval 20 the slot between two values gets their mean: from start 400, values 10
        // and 20 fill slots 2, 3 and 4 with 10, 15 and 20. The limit of 72 keeps k - 37 inside the
        // array.
        if (step == 2 && k <= 72 && k + 2 <= e && value(index + 1, next))
            out[k - 37] = static_cast<float>((here + next) / 2.0);
    }
    return true;
}

bool BwGeDr::ExecMeasurement() { return MeasureOnce(0); }

bool BwGeDr::MeasureOnce(int depth) {
    AutoLog log("ExecMeasurement", "QMTServ");
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    {
        AutoLog connectedLog("IsConnected", "QMTServ");
        if (!IsConnected()) return false;
    }
    int calibrated;
    {
        AutoLog calibratedLog("IsCalibrated", "QMTServ");
        calibrated = wrapper.Calibrated();
    }
    if (calibrated == 0) {
        // Depth starts at 0, so depths 0, 1 and 2 may calibrate and a call at depth 3 returns
        // without asking again.
        if (depth >= MaxCalibrationRounds) return false;
        MessageBox::ShowWarning(mTexts ? mTexts->GetText(0) : String(), MessageBox::OkOnly);
        // Calibration gives false for device types other than 2, so such an instrument stops here
        // when it reports no calibration.
        if (!Calibration()) return false;
        MessageBox::Show(mTexts ? mTexts->GetText(5) : String(), MessageBox::OkOnly);
        MeasureOnce(depth + 1);
    }
    AutoLog measureLog("Measure", "QMTServ");
    double buffer[BufferValues] = {};
    if (wrapper.Measure(buffer) != 0) return false;
    const int interval = wrapper.GetWavelengthInterval();
    const int start = wrapper.GetStartingWavelength();
    const int end = wrapper.GetEndingWavelength();
    float mapped[36];
    if (!MapSpectrum(buffer, BufferValues, interval, start, end, mapped)) return false;
    // Copied only after measuring and mapping both worked, so a failure on the way leaves the
    // earlier values in place.
    for (int i = 0; i < 36; ++i) mSpectrum[static_cast<size_t>(i)] = mapped[i];
    return true;
}

bool BwGeDr::Calibration() {
    AutoLog log("Calibration", "QMTServ");
    if (!IsConnected()) return false;
    // Only sphere instruments are calibrated through the library; reporting
    // success for a calibration that never ran would let a measurement go on
    // uncalibrated.
    if (GetDeviceType() != 2) return false;
    if (InstrumentWrapper().Calibrate() == 0) return true;
    const String text = mTexts ? mTexts->GetText(0) + "\n\n" + mTexts->GetText(4) : String();
    // Each Yes starts over with the connection check, without a limit. Any other answer gives
    // false, which BrenlowMeasurement::Calibrate turns into an exception.
    if (MessageBox::ShowWarning(text, MessageBox::YesNo) == MessageBox::Yes) return Calibration();
    return false;
}

unsigned long BwGeDr::GetDefaultBaudRate() { return InstrumentWrapper().GetDefaultBaudRate(); }

bool BwGeDr::CheckDevice() {
    DriverText text;
    // A failed query returns before mSerial is written, so the last known number remains as the
    // fallback for GetSerialNumber.
    if (InstrumentWrapper().ReadHead(1, nullptr, nullptr, text.Data(), nullptr) != 0) return false;
    mSerial = text.Text();
    return true;
}
