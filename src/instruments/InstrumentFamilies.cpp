#include "InstrumentFamilies.h"

#include "TalvexInstrument.h"

// Adding a family: one row below (its ids, device-list order, creator), its
// library in this folder's CMakeLists.txt, its visit slot in
// InstrumentVisitor, and its action in the settings dialog's visitor.
//
// Device-list order of vendor 0: Talvex, the T42/T72/T81/T83/QS21/QS23 line,
// the T71/T75 line, the KV40; the driver folder's instruments follow them.
std::vector<InstrumentFamily>& InstrumentFamilies() {
    static std::vector<InstrumentFamily> families = {
        {0, [] { return std::vector<std::string>{TalvexInstrument::GetFactoryId()}; },
         [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<TalvexInstrument>()); },
         {{"QMTEinstellung", TalvexInstrument::FactoryIdText}}},
    };
    return families;
}

// Vendor 0 (driver-library instruments, named after their library) and
// vendor 1 (Datacolor) belong here once their families exist; until then a
// device name that no family registered gets the default instrument.
std::vector<VendorFamily>& VendorFamilies() {
    static std::vector<VendorFamily> families;
    return families;
}

std::shared_ptr<InstrumentInterface> CreateDefaultInstrument() { return std::make_shared<TalvexInstrument>(); }
