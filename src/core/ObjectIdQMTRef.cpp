/*
 * Reads the references belonging to one stored record, whose number is set at construction.
 * GetChildren works through the instrument's selectors: the record is chosen first, then each
 * reference in turn, and the reads that follow apply to that selection. Failures before the loop
 * return false, whereas one inside it keeps the references already added and returns true.
 */
#include "ObjectIdQMTRef.h"

#include "InstrumentInterface.h"
#include "QMTxx.h"
#include "StoredRecords.h"
#include "TPtMesswert.h"

using namespace storedrecords;

ObjectIdQMTRef::ObjectIdQMTRef(int number) : mTexts("ObjectIdQMTRef"), mNumber(number) { SetName("?"); }

bool ObjectIdQMTRef::Match(const FlagSet& flags) const { return MatchesRecords(flags); }

bool ObjectIdQMTRef::GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags) {
    Device device;
    if (!OpenDevice(flags, false, device)) return false;
    QMTxx& qmt = *device.qmt;
    InstrumentInterface& instrument = *device.instrument;
    const uint32_t capabilities = device.capabilities;

    Reading reading(qmt, mTexts[0], mTexts[1] + mTexts[2] + "1", true);

    uint8_t densityStandard = 0, defaultWhiteBase = 0, illuminant = 0, observer = 0, filter = 0;
    // The request fills five values together; only the white base is used later, as a fallback.
    if (!qmt.ParameterRequest(&densityStandard, &defaultWhiteBase, &illuminant, &observer, &filter)) return false;
    // Must precede the count, which is read for the selected record. ObjectIdQMT passes numbers
    // starting at 1, while the reference selector below starts at 0.
    if (!qmt.WriteWord(kRecordSelector, static_cast<int16_t>(mNumber))) return false;
    int16_t count = 0;
    if (!qmt.ReadWord(kReferenceCount, &count)) return false;

    for (int j = 0; j < count && !reading.Aborted(); ++j) {
        const String name = mTexts[2] + std::to_string(j);
        reading.SetExtraText(mTexts[1] + name);
        auto value = std::make_shared<TPtMesswert>();
        if (!qmt.WriteWord(kReferenceSelector, static_cast<int16_t>(j))) break;
        value->SetName(name);
        // A reference without a date of its own carries its record's.
        if (HasDates(qmt) && !ReadDateTime(qmt, kSelectedReference, *value) &&
            !ReadDateTime(qmt, kSelectedRecord, *value))
            break;

        uint8_t whiteBase = 1;
        if (capabilities == kFixedMemories) {
            whiteBase = defaultWhiteBase;
        } else if (capabilities != kNoWhiteBaseQuery) {
            if (!qmt.ReadWhiteBase(kSelectedReference, 0, &whiteBase)) break;
            // An unknown white base falls back to the device's default.
            if (whiteBase == kWhiteBaseUnknown) whiteBase = defaultWhiteBase;
        }
        uint8_t referenceFilter = 0;
        if (!qmt.ReadFilter(kSelectedReference, &referenceFilter)) break;
        float values[36] = {};
        uint8_t valid = 0;
        if (!qmt.ReadSpectrum(kSelectedReference, 0, values, &valid)) break;

        SetMeasurement(instrument, *value, values, referenceFilter, whiteBase);
        children.push_back(value);
        // Dividing by count is sound, since the loop body runs only when it is above 0; the second
        // of 4 references gives 0.5.
        reading.Progress(static_cast<double>(j + 1) / count);
    }
    return true;
}
