#include "InstrumentFamilies.h"

#include "TalvexInstrument.h"

// The lists start empty; the family table of the assembled server fills them
// (InstallInstrumentFamilies), so this layer knows no family but its own
// QMT adapters, which also serve as the default instrument.
std::vector<InstrumentFamily>& InstrumentFamilies() {
    static std::vector<InstrumentFamily> families;
    return families;
}

std::vector<VendorFamily>& VendorFamilies() {
    static std::vector<VendorFamily> families;
    return families;
}

std::shared_ptr<InstrumentInterface> CreateDefaultInstrument() { return std::make_shared<TalvexInstrument>(); }
