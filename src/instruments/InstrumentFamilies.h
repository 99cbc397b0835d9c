#pragma once
// The instrument families the server knows. The family table above the
// families (src/families) installs one row per family: the device names it
// registers with the factory (which are also its entries in the device list),
// its creator, and, for the families chosen by vendor, a fallback creator.
// Its visit slot is in InstrumentVisitor.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InstrumentSelection.h"

class InstrumentInterface;

// A device name that comes from the language file; a stored name in any
// shipped language is taken as this entry.
struct LocalisedName {
    std::string segment;
    int index;
};

struct InstrumentFamily {
    // The vendor under whose device list the names appear.
    InstrumentVendor vendor = 0;
    // Factory ids of the family, in device-list order.
    std::function<std::vector<std::string>()> ids;
    // Makes a new, unconnected instrument for one of the ids.
    std::function<std::shared_ptr<InstrumentInterface>()> create;
    // Ids that are texts of the language file.
    std::vector<LocalisedName> localisedIds;
};

// A family that takes every device name of a vendor that no family
// registered (the device name names its driver).
struct VendorFamily {
    InstrumentVendor vendor = 0;
    std::function<std::shared_ptr<InstrumentInterface>(const InstrumentSelection&)> create;
    // Fixed device-list entries of the vendor.
    std::function<std::vector<std::string>()> names;
    std::vector<LocalisedName> localisedNames;
};

// Both lists are empty until the family table is installed; tests may change
// them (and then call ResetInstrumentFactory).
std::vector<InstrumentFamily>& InstrumentFamilies();
std::vector<VendorFamily>& VendorFamilies();

// The instrument for an empty device name and for vendors without a family.
std::shared_ptr<InstrumentInterface> CreateDefaultInstrument();
