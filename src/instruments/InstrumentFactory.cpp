/*
 * Holds the process-wide factory and picks the creator for a selection: a registered device name
 * first, then the vendor's family, then the default instrument.
 */
#include "InstrumentFactory.h"

#include <algorithm>
#include <stdexcept>

#include "InstrumentFamilies.h"

std::shared_ptr<InstrumentFactoryType> InstrumentFactory;

void RegisterInstruments() {
    if (InstrumentFactory) return;
    auto factory = std::make_shared<InstrumentFactoryType>();
    for (const InstrumentFamily& family : InstrumentFamilies())
        for (const std::string& id : family.ids()) factory->Register(id, family.create);
    // Published only once complete: if a family's ids throws, the global stays empty and the next
    // call registers from scratch.
    InstrumentFactory = factory;
}

void ResetInstrumentFactory() { InstrumentFactory.reset(); }

std::shared_ptr<InstrumentInterface> CreateInstrument(const InstrumentSelection& selection) {
    RegisterInstruments();
    const std::string device = selection.GetDevice();
    try {
        const std::vector<std::string> ids = InstrumentFactory->GetIdentifiers();
        // Looking the name up first lets an unregistered one reach the vendor families without an
        // exception from Create.
        if (std::find(ids.begin(), ids.end(), device) != ids.end()) return InstrumentFactory->Create(device);
    } catch (const std::runtime_error&) {
        // A family that cannot make its object falls back like an unknown name.
    }
    if (device.empty()) return CreateDefaultInstrument();
    for (const VendorFamily& family : VendorFamilies())
        if (family.vendor == selection.GetVendor()) return family.create(selection);
    return CreateDefaultInstrument();
}
