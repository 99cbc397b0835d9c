#include "InstrumentFamilyTable.h"

#include "BrenlowInstrument.h"
#include "DatacolorInstrument.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "KV40Instrument.h"
#include "Language.h"
#include "OrvanaInstrument.h"
#include "OrvanaT75Instrument.h"
#include "TalvexInstrument.h"

// Adding a family: one row below (its ids, device-list order, creator), its
// library in this folder's CMakeLists.txt, its visit slot in
// InstrumentVisitor, and its action in the settings dialog's visitor.

namespace {

// Device-list order of vendor 0: Talvex, the T42/T72/T81/T83/QS21/QS23 line,
// the T71/T75 line, the KV40; the driver folder's instruments follow them.
std::vector<InstrumentFamily> FamilyRows() {
    return {
        {0, [] { return std::vector<std::string>{TalvexInstrument::GetFactoryId()}; },
         [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<TalvexInstrument>()); },
         {{"QMTEinstellung", TalvexInstrument::FactoryIdText}}},
        {0, [] { return OrvanaInstrument::GetFactoryIds(); },
         [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<OrvanaInstrument>()); },
         {}},
        // The T71, T73 and T75 share one entry; the model is known only from
        // the identification reply.
        {0, [] { return std::vector<std::string>{OrvanaT75Instrument::GetFactoryId()}; },
         [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<OrvanaT75Instrument>()); },
         {}},
        // The KV40 comes last of the fixed families.
        {0, [] { return std::vector<std::string>{KV40Instrument::GetFactoryId()}; },
         [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<KV40Instrument>()); },
         {}},
    };
}

// Vendor 0: a device name that no family registered names its driver
// library (the manager lists the driver folder's devices). Vendor 1: the
// Datacolor instrument. Other vendors get the default instrument.
std::vector<VendorFamily> VendorRows() {
    return {
        {0,
         [](const InstrumentSelection& selection) {
             return std::shared_ptr<InstrumentInterface>(std::make_shared<BrenlowInstrument>(selection));
         },
         [] { return std::vector<std::string>{}; },
         {}},
        // Vendor 1: every device name is the Datacolor instrument; its one
        // device-list entry comes from the language file.
        {1,
         [](const InstrumentSelection&) {
             return std::shared_ptr<InstrumentInterface>(std::make_shared<DatacolorInstrument>());
         },
         [] { return std::vector<std::string>{TextSegment("QMTInstruments")[0]}; },
         {{"QMTInstruments", 0}}},
    };
}

}  // namespace

void InstallInstrumentFamilies() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::vector<InstrumentFamily> rows = FamilyRows();
    InstrumentFamilies().insert(InstrumentFamilies().begin(), rows.begin(), rows.end());
    std::vector<VendorFamily> vendors = VendorRows();
    VendorFamilies().insert(VendorFamilies().begin(), vendors.begin(), vendors.end());
    ResetInstrumentFactory();
}
