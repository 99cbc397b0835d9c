#include "StoredRecords.h"

#include <QApplication>
#include <QDate>
#include <QTime>

#include "Application.h"
#include "InstrumentInterface.h"
#include "MyApp.h"
#include "QMTxx.h"
#include "StandardConversion.h"
#include "TPtMesswert.h"
#include "TalvexInstrument.h"
#include "WaitVisualizer.h"
#include "objectId.h"

namespace storedrecords {

namespace {

// Word value that marks a date or time field as not set.
constexpr int16_t kNotSet = 99;

}  // namespace

bool OpenDevice(const FlagSet& flags, bool mustBePresent, Device& device) {
    MyApp* app = MyApp::Instance();
    if (!app) return false;
    device.instrument = app->GetInstrument();
    device.qmt = app->GetQMTDevice();
    if (!device.instrument || !device.qmt || !MatchesRecords(flags)) return false;
    // Asked before the white-base check, which talks to the instrument and
    // may ask the user: an absent instrument needs neither.
    if (mustBePresent && device.qmt->GetConnectionState() != 0) return false;
    if (!device.qmt->CheckWhiteBase()) return false;
    device.capabilities = device.qmt->GetCapabilities();
    return true;
}

bool HasDates(QMTxx& device) {
    // The firmware keeps its version as a single-precision number.
    return FirmwareNumber(device.GetFirmwareVersion()) >= static_cast<double>(3.55f);
}

void ApplyDateTime(const int16_t words[7], objectId& object) {
    if (words[1] != kNotSet) {
        const QTime time(words[3], words[2], words[1]);
        if (time.isValid()) object.SetTime(time);
    }
    const int year = words[6] > 80 ? 1900 + words[6] : 2000 + words[6];
    if (words[4] != kNotSet) {
        const QDate date(year, words[5], words[4]);
        if (date.isValid()) object.SetDate(date);
    }
}

bool ReadDateTime(QMTxx& device, uint8_t source, objectId& object) {
    // Fresh words for every read: a failed read sets nothing.
    int16_t words[7] = {};
    if (!device.ReadDateTime(source, words)) return false;
    ApplyDateTime(words, object);
    return true;
}

void SetMeasurement(InstrumentInterface& instrument, TPtMesswert& value, const float values[36], uint8_t filter,
                    uint8_t whiteBase) {
    Spectrum spectrum(values, PhysicalConditions(ActualFilterClass(filter), WBaseClass(whiteBase), 4));
    ConvertSpectrum(spectrum, instrument.GetSourceStandard(spectrum), instrument.GetTargetStandard(spectrum));
    value.SetFromSpectrum(spectrum);
}

Reading::Reading(QMTxx& device, const String& title, const String& message, bool show) : mDevice(device) {
    mDevice.SwitchWakeMode(false);
    // The user must be able to reach the abort button.
    if (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    mWindow = new WaitVisualizer(QApplication::activeWindow(), title, message);
    if (show) mWindow->ShowOnTop();
}

Reading::~Reading() {
    delete mWindow.data();
    mDevice.SwitchWakeMode(true);
}

bool Reading::Aborted() const { return !mWindow || mWindow->Aborted() || Application::QuitRequested(); }

void Reading::Progress(double fraction) {
    if (mWindow) mWindow->SetProgress(fraction);
    Application::Reschedule();
}

void Reading::SetExtraText(const String& text) {
    if (mWindow) mWindow->SetExtraText(text);
}

}  // namespace storedrecords
