/*
 * Puts one QMTxx device behind the instrument interface and forwards connecting, speed changes and
 * identity queries to it. Connect searches for the port and records the outcome, which decides
 * whether later periodic polls reach the device; Disconnect withdraws that permission before it
 * closes the port. The measurement, Tunevia and scan objects get a plain pointer to the device
 * owned here, so they must not be used after this instrument is gone.
 */
#include "TalvexInstrument.h"

#include <charconv>

#include "InstrumentVisitor.h"
#include "Language.h"
#include "StandardConversion.h"
#include "TalvexScan.h"
#include "TalvexTunevia.h"

// Parses the leading number independently of the locale's decimal sign and ignores what follows:
// "1.15b" gives 1.15, while "V1.15" gives 0 because the text must start with the number.
double FirmwareNumber(const std::string& version) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(version.data(), version.data() + version.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : 0.0;
}

std::string TalvexInstrument::GetFactoryId() { return TextSegment("QMTEinstellung")[FactoryIdText]; }

TalvexInstrument::TalvexInstrument() : TalvexInstrument(std::make_unique<QMTxx>()) {}

// The device is declared before the measurement in the class, so it is already in place when its
// pointer is taken here; swapping the two members would break this.
TalvexInstrument::TalvexInstrument(std::unique_ptr<QMTxx> device)
    : mDevice(std::move(device)), mMeasurement(mDevice.get()) {}

// The measurement adapter goes first, then the device, which releases its port.
TalvexInstrument::~TalvexInstrument() = default;

bool TalvexInstrument::Connect(const ConnectionParameters& params, std::function<void()> /*progress*/) {
    ConnectionParameters search = params;
    const bool found = mDevice->SearchPortWaiting(search);
    if (found) mDevice->Init();
    // Polls after a failed search too, but Init runs only once a port was found. The search works
    // on a copy, so the caller's parameters stay untouched.
    mDevice->Poll();
    mFound = found;
    return found;
}

void TalvexInstrument::Disconnect() {
    mFound = false;
    if (std::shared_ptr<CommunicationPort> port = mDevice->GetPort()) port->Close();
    mDevice->SetDisconnected();
}

bool TalvexInstrument::IsConnected() { return mDevice->GetConnectionState() == 0; }

void TalvexInstrument::PollConnection() {
    if (mFound) mDevice->Poll();
}

bool TalvexInstrument::SupportsMaxSpeed() {
    if (mDevice->HasScanTable() || mDevice->IsRavoscanT()) return false;
    return mDevice->IsSerialPort();
}

// Switching off sends code 39 whatever the present rate is. Switching on picks the code by the
// highest rate: a type 2 device running at 9600 gets code 40 for 19200, and one already at 19200
// returns true with nothing sent. A device limited to 9600 succeeds only if it is at that rate
// already.
bool TalvexInstrument::SetMaxSpeed(bool on) {
    if (!IsConnected() || !SupportsMaxSpeed()) return false;
    if (!on) return mDevice->SendControlCode(39, 2);
    const unsigned max = GetMaxBaudRate();
    if (static_cast<int>(max) == mDevice->GetBaudRate()) return true;
    if (max == 19200) return mDevice->SendControlCode(40, 2);
    if (max == 57600) return mDevice->SendControlCode(153, 2);
    return false;
}

int TalvexInstrument::GetStatus() { return mDevice->GetConnectionState(); }

ConnectionParameters TalvexInstrument::GetConnectionParameters() {
    ConnectionParameters params;
    if (std::shared_ptr<CommunicationPort> port = mDevice->GetPort()) {
        params.SetPort(static_cast<unsigned short>(port->GetPortNumber()));
        params.SetBaudRate(static_cast<unsigned>(port->GetBaudRate()));
    } else {
        // Without a port there is no rate to report, so the result is port 0 with the default baud
        // list.
        params.SetPort(0);
        params.SetDefaultBaudRates();
    }
    return params;
}

std::string TalvexInstrument::GetDeviceName() { return mDevice->GetDeviceName(); }
std::string TalvexInstrument::GetSerialNumber() { return mDevice->GetSerialNumber(); }
std::string TalvexInstrument::GetFirmwareVersion() { return mDevice->GetFirmwareVersion(); }

std::shared_ptr<TuneviaInterface> TalvexInstrument::CreateTunevia() {
    return std::make_shared<TalvexTunevia>(mDevice.get());
}

std::shared_ptr<ScanInterface> TalvexInstrument::CreateScan() {
    if (!mDevice->HasScanTable()) return nullptr;
    return std::make_shared<TalvexScan>(mDevice.get());
}

void TalvexInstrument::Accept(InstrumentVisitor& visitor) { visitor.VisitTalvex(*this); }

// For type 6 and a spectrum not detected as 0, firmware "3.0" gives 2 and "2.9" gives 1. An
// unreadable version counts as 0 and so also gives 1. The target standard follows the same tests
// but does not depend on the firmware.
int TalvexInstrument::GetSourceStandard(const Spectrum& spectrum) {
    if (!mDevice->IsDeviceType6()) return 1;
    if (DetectSpectrumStandard(spectrum) == 0) return 0;
    return FirmwareNumber(mDevice->GetFirmwareVersion()) >= 3.0 ? 2 : 1;
}

int TalvexInstrument::GetTargetStandard(const Spectrum& spectrum) {
    if (!mDevice->IsDeviceType6()) return 1;
    return DetectSpectrumStandard(spectrum) == 0 ? 0 : 1;
}

unsigned TalvexInstrument::GetMaxBaudRate() {
    if (mDevice->IsDeviceType6()) return 57600;
    if (mDevice->IsDeviceType2()) return 19200;
    return 9600;
}
