/*
 * Holds the current selection, its stored connection parameters and the one instrument in use, and
 * builds the device list from the family tables and the driver folder. TryConnect installs a fresh
 * instrument for each attempt and Disconnect releases it. The connected flag is a cached answer
 * that UpdateConnected renews, so callers refresh it after an attempt. Methods that call into the
 * instrument first copy the shared pointer, because a nested event may replace the held one
 * meanwhile.
 */
#include "InstrumentManager.h"

#include <exception>

#include "DriverFolder.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "SearchRound.h"
#include "TalvexInstrument.h"

bool IsInstrumentConnected(const std::shared_ptr<InstrumentInterface>& instrument) {
    if (!instrument) return false;
    try {
        return instrument->IsConnected();
    } catch (const std::exception&) {
        return false;
    }
}

void InstrumentManager::SelectInstrument(const InstrumentSelection& selection) {
    mSelection = selection;
    SearchRound::Begin();
    // This instrument is made only to read its baud rates and is dropped on return; the held one
    // stays untouched.
    std::shared_ptr<InstrumentInterface> probe = CreateInstrument(selection);
    mParameters.SetBaudRates(probe->GetConnectionParameters().GetBaudRates());
}

void InstrumentManager::BuildDeviceList() {
    mDeviceNames.clear();
    for (const InstrumentFamily& family : InstrumentFamilies()) {
        // Creates the vendor's entry even when the family has no ids, which is why GetVendors
        // skips empty lists.
        std::vector<std::string>& names = mDeviceNames[family.vendor];
        for (const std::string& id : family.ids()) names.push_back(id);
    }
    for (const std::string& device : DriverFolder::ListDevices()) mDeviceNames[0].push_back(device);
    for (const VendorFamily& family : VendorFamilies()) {
        if (!family.names) continue;
        for (const std::string& name : family.names()) mDeviceNames[family.vendor].push_back(name);
    }
}

std::vector<int> InstrumentManager::GetVendors() {
    BuildDeviceList();
    std::vector<int> vendors;
    for (const auto& entry : mDeviceNames)
        if (!entry.second.empty()) vendors.push_back(entry.first);
    return vendors;
}

// Answers from the list as BuildDeviceList last left it; an unknown vendor gets an empty list.
std::vector<std::string> InstrumentManager::GetDeviceNames(int vendor) const {
    auto it = mDeviceNames.find(vendor);
    return it == mDeviceNames.end() ? std::vector<std::string>() : it->second;
}

// A connected instrument reports the port and rate in use. After a disconnect the stored
// parameters are returned, which is what the search loops over.
ConnectionParameters InstrumentManager::GetConnectionParameters() {
    std::shared_ptr<InstrumentInterface> instrument = mInstrument;
    if (IsInstrumentConnected(instrument)) return instrument->GetConnectionParameters();
    return mParameters;
}

void InstrumentManager::UpdateConnected() {
    // Keep the object alive across the call: a nested event may replace it.
    std::shared_ptr<InstrumentInterface> instrument = mInstrument;
    mConnected = IsInstrumentConnected(instrument);
}

void InstrumentManager::RefreshConnected() {
    if (std::shared_ptr<InstrumentInterface> instrument = mInstrument) {
        try {
            instrument->PollConnection();
        } catch (const std::exception&) {
            // The live state below decides.
        }
    }
    UpdateConnected();
}

bool InstrumentManager::TryConnect(ConnectionParameters params, std::function<void()> progress,
                                   std::shared_ptr<InstrumentInterface>* attempt) {
    // The attempt holds its own reference: the search waits with the GUI
    // queue running, and a nested event may disconnect or replace the held one.
    std::shared_ptr<InstrumentInterface> instrument = CreateInstrument(mSelection);
    mInstrument = instrument;
    // Handed out before Connect, so that the caller can still compare it with the held instrument
    // when Connect throws.
    if (attempt) *attempt = instrument;
    return instrument->Connect(params, std::move(progress));
}

void InstrumentManager::Disconnect() {
    // Flag and pointer are cleared before the instrument is called, so a throw or a nested event
    // there already finds nothing held.
    mConnected = false;
    std::shared_ptr<InstrumentInterface> instrument = std::move(mInstrument);
    mInstrument.reset();
    if (instrument) instrument->Disconnect();
}

bool InstrumentManager::IsAtMaxSpeed() {
    std::shared_ptr<InstrumentInterface> instrument = mInstrument;
    if (!instrument || !mConnected) return false;
    auto* talvex = dynamic_cast<TalvexInstrument*>(instrument.get());
    if (!talvex) return false;
    ConnectionParameters params = talvex->GetConnectionParameters();
    // Only a single rate equal to the maximum counts; a list of several rates gives false even if
    // it contains the maximum.
    return params.GetBaudRates().size() == 1 && params.GetBaudRates().front() == talvex->GetMaxBaudRate();
}
