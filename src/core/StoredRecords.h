#pragma once
// What the two readers of a QMT instrument's memory (ObjectIdQMT and
// ObjectIdQMTRef) share: the record selectors and word ids, the
// preconditions, dates, measurement values and the read's progress window.
#include <QPointer>
#include <cstdint>
#include <memory>

#include "FlagSet.h"
#include "String.h"

class InstrumentInterface;
class QMTxx;
class TPtMesswert;
class WaitVisualizer;
class objectId;

namespace storedrecords {

// Sources of the record commands.
constexpr uint8_t kCurrent = 9;
constexpr uint8_t kSelectedRecord = 0x40;
constexpr uint8_t kSelectedReference = 0x80;

// Word ids.
constexpr int kRecordCount = 0x44;
constexpr int kRecordSelector = 0x40;
constexpr int kReferenceCount = 0xA0;
constexpr int kReferenceSelector = 0x80;

// Capabilities that change the reading.
constexpr uint32_t kNoWhiteBaseQuery = 0x10;
constexpr uint32_t kFixedMemories = 0x10000;  // 9 memories by index; no names, no references
constexpr uint32_t kNoRecords = 0x400000;     // only the current measurement
constexpr int kFixedMemoryCount = 9;

// White base code meaning "not stored with the record".
constexpr uint8_t kWhiteBaseUnknown = 2;

// Both objects' Match: the set shares a bit with 6.
inline bool MatchesRecords(const FlagSet& flags) { return flags & 6; }

struct Device {
    std::shared_ptr<InstrumentInterface> instrument;  // keeps the device alive while it is read
    QMTxx* qmt = nullptr;
    uint32_t capabilities = 0;
};

// The current instrument's QMT device when it may be read: the flags ask
// for records, the instrument is present (when mustBePresent) and the
// user has put its white base in place.
bool OpenDevice(const FlagSet& flags, bool mustBePresent, Device& device);

// Whether the firmware keeps date and time with its measurements (3.55 on).
bool HasDates(QMTxx& device);
// Date and time from the seven words of a date read.
void ApplyDateTime(const int16_t words[7], objectId& object);
// Reads the date of a source into object; false, and nothing set, when the
// read failed.
bool ReadDateTime(QMTxx& device, uint8_t source, objectId& object);

// Fills a measurement value with the spectrum, converted from the
// instrument's source standard to its target standard.
void SetMeasurement(InstrumentInterface& instrument, TPtMesswert& value, const float values[36], uint8_t filter,
                    uint8_t whiteBase);

// One read of the memory: the instrument's wake-up is off and the progress
// window open for its lifetime; both are undone on every way out.
class Reading {
public:
    Reading(QMTxx& device, const String& title, const String& message, bool show);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Also true once the window is gone or the server is asked to quit.
    bool Aborted() const;
    // Shows the fraction done and lets the GUI run once.
    void Progress(double fraction);
    void SetExtraText(const String& text);

private:
    QMTxx& mDevice;
    // The window goes with its parent if that closes during the read.
    QPointer<WaitVisualizer> mWindow;
};

}  // namespace storedrecords
