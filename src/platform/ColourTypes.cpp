/*
 * Turns the numeric type codes of filters, white bases and illuminants into names; each code
 * yields some text, so a caller has no failure to handle.
 */
#include "ColourTypes.h"

String ActualFilterClass::Name(int type) {
    switch (type) {
    case 1: return "No filter";
    case 2: return "Polarisation filter";
    case 3: return "D65 filter";
    case 4: return "UV filter";
    case 5: return "UV cut filter";
    default:
        // Codes 6 to 11 have no name of their own and show their number: 7 gives "Filter 7", while
        // 0 and 12 give "Unknown filter".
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

String IllumClass::Name(int type, int temperature) {
    // The type code is the index, so the order of the entries must not change; null marks a code
    // without a name.
    static const char* const names[MaxType + 1] = {
        "Illuminant A", "Illuminant B", "Illuminant C", "Illuminant E",   // 0 to 3
        "D50", "D55", "D65", "D75",                                       // 4 to 7: fixed daylights
        "F2", "F7", "F11", "F12",                                         // 8 to 11
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,             // 12 to 17: reserved
        nullptr, nullptr, nullptr, nullptr, nullptr,                      // 18 to 22: reserved
        nullptr,                                                          // 23: daylight by temperature
        "TL84", "TL83", "CWF", "U30", "U35", "Horizon",                   // 24 to 29
        "LED-B1", "LED-B2", "LED-B3", "LED-B4", "LED-B5", "LED-BH1",      // 30 to 35
    };
    // Must come before the table lookup, whose entry 23 is null. Temperature 65 gives "D65", the
    // same text as type 6.
    if (type == Daylight) return "D" + std::to_string(temperature);
    if (type < 0 || type > MaxType) return "Unknown illuminant";
    // A null entry falls back to the number: 12 gives "Illuminant 12".
    return names[type] ? names[type] : "Illuminant " + std::to_string(type);
}
