/*
 * Turns the loaded library's numeric answers into the yes-or-no results and status number of the
 * Tunevia interface.
 */
#include "BrenlowTunevia.h"

#include "CInstrumentWrapper.h"

bool BrenlowTunevia::IsSupported() { return InstrumentWrapper().IsEmbeddedTuneviaSupported() != 0; }

void BrenlowTunevia::Enable(bool on) {
    if (on)
        InstrumentWrapper().EnableTunevia();
    else
        InstrumentWrapper().DisableTunevia();
}

bool BrenlowTunevia::IsEnabled() { return InstrumentWrapper().IsEmbeddedTuneviaEnabled() != 0; }

int BrenlowTunevia::GetStatus() {
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    // The order decides: without embedded support a profile gives 1 and none gives 4; a disabled
    // Tunevia gives 3 even if its profile has expired.
    if (wrapper.IsEmbeddedTuneviaSupported() == 0) return wrapper.IsProfiled() != 0 ? 1 : 4;
    if (wrapper.IsEmbeddedTuneviaEnabled() == 0) return 3;
    if (wrapper.IsEmbeddedProfileExpired() != 0) return 2;
    return 1;
}
