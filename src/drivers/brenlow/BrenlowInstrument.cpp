/*
 * Picks a driver for a device name and forwards the instrument interface to the newest one. The
 * constructor makes a first driver to learn the default baud rate; Connect makes another before it
 * opens the port. Earlier drivers stay in the list until the instrument goes, so a pointer handed
 * to the measurement stays valid that long.
 */
#include "BrenlowInstrument.h"

#include <algorithm>
#include <cctype>

#include "BrenlowTunevia.h"
#include "BwGeDr.h"
#include "CInstrumentWrapper.h"
#include "InstrumentVisitor.h"
#include "Language.h"
#include "Pixora.h"

namespace {

String Upper(String text) {
    // The unsigned char parameter matters: toupper is undefined for a negative char, which a
    // character beyond ASCII can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::unique_ptr<Brenlow> CreateBrenlowDriver(const String& deviceName) {
    const String upperName = Upper(deviceName);
    const String fragment = Upper(TextSegment("QMTEinstellung")[18]);
    // An empty text is part of every name; it selects nothing.
    if (!fragment.empty() && upperName.find(fragment) != String::npos) return std::make_unique<Pixora>();
    // The library is found under the name as the driver folder spells it;
    // file names keep their case here.
    return std::make_unique<BwGeDr>(upperName, deviceName);
}

BrenlowInstrument::BrenlowInstrument(const InstrumentSelection& selection) : mSelection(selection) {
    NewDriver();
    if (mDriver) mParameters.SetBaudRates({static_cast<unsigned>(mDriver->GetDefaultBaudRate())});
}

BrenlowInstrument::~BrenlowInstrument() {
    // Newest first: only the newest driver may release the library.
    while (!mDrivers.empty()) mDrivers.pop_back();
}

void BrenlowInstrument::NewDriver() {
    mDrivers.push_back(CreateBrenlowDriver(mSelection.GetDevice()));
    mDriver = mDrivers.back().get();
}

bool BrenlowInstrument::OpenPort(const ConnectionParameters& p) {
    if (!mDriver || p.GetPorts().empty() || p.GetBaudRates().empty()) return false;
    if (!mDriver->Open(*p.GetPorts().begin(), p.GetBaudRates().front())) return false;
    // Stored only after the driver opened, so a failed attempt leaves the earlier parameters to be
    // reported.
    mParameters = p;
    return true;
}

bool BrenlowInstrument::Connect(const ConnectionParameters& params, std::function<void()>) {
    NewDriver();
    mConnected = OpenPort(params);
    if (!mConnected) return false;
    // This also clears the measured flag, so a spectrum from before the reconnect can no longer be
    // fetched.
    mMeasurement.SetDriver(mDriver);
    // mConnected stays true when this probe fails, so IsConnected, which asks the driver anew, can
    // still turn true later.
    return mDriver->IsConnected();
}

void BrenlowInstrument::Disconnect() {
    if (mDriver) mDriver->UnloadLibrary();
}

bool BrenlowInstrument::IsConnected() { return mConnected && mDriver && mDriver->IsConnected(); }

std::string BrenlowInstrument::GetDeviceName() { return mDriver ? mDriver->GetDeviceName() : std::string(); }

std::string BrenlowInstrument::GetSerialNumber() { return mDriver ? mDriver->GetSerialNumber() : std::string(); }

std::string BrenlowInstrument::GetFirmwareVersion() { return mDriver ? mDriver->GetSWVersion() : std::string(); }

int BrenlowInstrument::GetGeometry() {
    // With BwGeDr, library geometry 0 arrives as 32 and goes back to 0, geometry 2 arrives as 512
    // and goes back to 2, and the rest end as 1, as does a missing driver.
    switch (mDriver ? mDriver->GetDeviceType() : 2) {
    case 32: return 0;
    case 512: return 2;
    default: return 1;
    }
}

std::shared_ptr<TuneviaInterface> BrenlowInstrument::CreateTunevia() {
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    // Either answer is enough for an object; BrenlowTunevia::GetStatus tells the two cases apart.
    // With neither, the caller gets a null pointer.
    if (wrapper.IsEmbeddedTuneviaSupported() != 0 || wrapper.IsProfiled() != 0)
        return std::make_shared<BrenlowTunevia>(mDriver);
    return nullptr;
}

void BrenlowInstrument::Accept(InstrumentVisitor& visitor) { visitor.VisitBrenlow(*this); }
