/*
 * Reads the measurements held by a QMT instrument and hands them out as tree nodes. GetChildren
 * opens the device, fetches fallback parameters, reads the current measurement and then walks the
 * records, appending to the caller's list as it goes. Failures before the record loop return
 * false; a failure inside it ends the loop, keeps the children gathered so far and returns true.
 * The last valid current measurement outlives the call in a static shared by all ObjectIdQMT
 * objects.
 */
#include "ObjectIdQMT.h"

#include "InstrumentInterface.h"
#include "Latin1.h"
#include "ObjectIdQMTRef.h"
#include "QMTxx.h"
#include "StoredRecords.h"
#include "TPtMesswert.h"

using namespace storedrecords;

namespace {

// The last current measurement read, offered again while the instrument
// reports none.
struct Remembered {
    std::unique_ptr<TPtMesswert> value;
    bool valid = false;
};

Remembered& LastCurrent() {
    static Remembered remembered;
    return remembered;
}

// Parameter request codes that stand in for what a record does not say.
struct Defaults {
    uint8_t whiteBase = 0;
    uint8_t filter = 0;
};

bool RequestDefaults(QMTxx& device, Defaults& defaults) {
    uint8_t densityStandard = 0, illuminant = 0, observer = 0;
    return device.ParameterRequest(&densityStandard, &defaults.whiteBase, &illuminant, &observer, &defaults.filter);
}

}  // namespace

ObjectIdQMT::ObjectIdQMT() : mTexts("ObjectIdQMT") { SetName("QMT"); }

bool ObjectIdQMT::Match(const FlagSet& flags) const { return MatchesRecords(flags); }

bool ObjectIdQMT::GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags) {
    Device device;
    if (!OpenDevice(flags, true, device)) return false;
    QMTxx& qmt = *device.qmt;
    InstrumentInterface& instrument = *device.instrument;
    const uint32_t capabilities = device.capabilities;
    Remembered& remembered = LastCurrent();
    if (!remembered.value) remembered.value = std::make_unique<TPtMesswert>();

    Reading reading(qmt, mTexts[0], mTexts[1] + mTexts[2], capabilities != kNoRecords);

    Defaults defaults;
    if (!RequestDefaults(qmt, defaults)) return false;

    float values[36] = {};
    uint8_t valid = 0;
    if (!qmt.ReadSpectrum(kCurrent, 0, values, &valid)) return false;
    if (valid) {
        auto current = std::make_shared<TPtMesswert>();
        SetMeasurement(instrument, *current, values, defaults.filter, defaults.whiteBase);
        current->SetName(mTexts[3]);
        if (HasDates(qmt)) ReadDateTime(qmt, kCurrent, *current);
        *remembered.value = *current;
        // The copy is taken after name and date are set, so a later repeat carries both. Callers
        // get separate objects, and changing theirs leaves the remembered one alone.
        remembered.valid = true;
        children.push_back(current);
    } else if (remembered.valid) {
        children.push_back(std::make_shared<TPtMesswert>(*remembered.value));
    }

    int count = 0;
    if (capabilities == kFixedMemories) {
        count = kFixedMemoryCount;
    } else if (capabilities != kNoRecords) {
        int16_t stored = 0;
        // When this fails, children may already hold the current measurement although false is
        // returned.
        if (!qmt.ReadWord(kRecordCount, &stored)) return false;
        count = stored;
    }

    // The current measurement counts as one step: with 4 records this is 1/5, the first record
    // brings 2/5 and the last 5/5.
    reading.Progress(1.0 / (count + 1));
    for (int i = 0; i < count && !reading.Aborted(); ++i) {
        const int n = i + 1;
        auto value = std::make_shared<TPtMesswert>();
        auto record = std::make_shared<ObjectIdQMTRef>(n);
        const bool fixed = capabilities == kFixedMemories;
        // Fixed memories are addressed directly from 0, while other records are selected by their
        // number from 1 and then read through kSelectedRecord. The first record is thus source 0
        // or selector value 1.
        const uint8_t source = fixed ? static_cast<uint8_t>(i) : kSelectedRecord;
        if (!fixed) qmt.WriteWord(kRecordSelector, static_cast<int16_t>(n));

        uint8_t recordValid = 0;
        if (!qmt.ReadSpectrum(source, 0, values, &recordValid)) break;
        if (recordValid) {
            String name;
            if (fixed) {
                name = mTexts[4] + std::to_string(n);
            } else {
                char text[17] = {};
                if (!qmt.ReadName(kSelectedRecord, text)) break;
                name = Latin1ToUtf8(text, 16);
            }
            record->SetName(name);
            value->SetName(name);
            reading.SetExtraText(mTexts[1] + name);

            // A record keeps its own date or none: a read that fails twice
            // ends the reading rather than leave another record's date.
            if (HasDates(qmt) && !ReadDateTime(qmt, kSelectedRecord, *value) &&
                !ReadDateTime(qmt, kSelectedRecord, *value))
                break;

            // The 1 stands only for kNoWhiteBaseQuery devices. Fixed memories take the device's
            // default, and the rest are asked, with the default replacing an unknown reply.
            uint8_t whiteBase = 1;
            if (fixed) {
                whiteBase = defaults.whiteBase;
            } else if (capabilities != kNoWhiteBaseQuery) {
                if (!qmt.ReadWhiteBase(kSelectedRecord, 0, &whiteBase)) break;
                if (whiteBase == kWhiteBaseUnknown) whiteBase = defaults.whiteBase;
            }
            uint8_t filter = 0;
            if (!qmt.ReadFilter(source, &filter)) break;
            if (filter == 0) filter = defaults.filter;

            SetMeasurement(instrument, *value, values, filter, whiteBase);
            children.push_back(value);
            int16_t references = 0;
            // The reference node follows its measurement and bears the same name; fixed memories
            // get none.
            if (!fixed && qmt.ReadWord(kReferenceCount, &references)) children.push_back(record);
        }
        reading.Progress(static_cast<double>(i + 2) / (count + 1));
    }
    return true;
}
