#include "ColourTypes.h"

String ActualFilterClass::Name(int type) {
    switch (type) {
    case 1: return "No filter";
    case 2: return "Polarisation filter";
    case 3: return "D65 filter";
    case 4: return "UV filter";
    case 5: return "UV cut filter";
    default:
        if (type >= 6 && type <= MaxType) return "Filter " + std::to_string(type);
        return "Unknown filter";
    }
}

String WBaseClass::Name(int type) {
    switch (type) {
    case 0: return "Relative white";
    case 1: return "Absolute white";
    default: return "Unknown white base";
    }
}
