/*
 * Runs calibrations, measurements and filter switches on the driver and turns failed ones into
 * exceptions or false. The flag mMeasured links them: it goes down before the driver is asked to
 * do anything and up only after a good measurement. Transmission and specular state are not stored
 * but worked out from the driver's filter value at each query.
 */
#include "BrenlowMeasurement.h"

#include "InstrumentException.h"
#include "SpectralPhotometer.h"

namespace {
// These numbers are the ones BwGeDr::GetFilter returns and FilterDownload accepts, so both sides
// have to change together.
constexpr int SpecularIncluded = 7;
constexpr int SpecularExcluded = 8;
constexpr int Transmission = 9;
}  // namespace

void BrenlowMeasurement::Calibrate() {
    if (!mDriver) throw InstrumentException(InstrumentException::kNoCommunication);
    mMeasured = false;
    if (!mDriver->Calibration()) throw InstrumentException(InstrumentException::kCalibration);
}

void BrenlowMeasurement::TriggerMeasurement() {
    if (!mDriver) throw InstrumentException(InstrumentException::kNoCommunication);
    // Cleared before the call, so a failed attempt cannot leave the previous spectrum looking like
    // its result.
    mMeasured = false;
    if (!mDriver->ExecMeasurement()) throw InstrumentException(InstrumentException::kMeasurement);
    mMeasured = true;
}

int BrenlowMeasurement::DriverFilter() { return mDriver ? mDriver->GetFilter() : 1; }

PhysicalConditions BrenlowMeasurement::Physical() {
    const int whiteBase = mDriver ? mDriver->GetWhiteBase() : 1;
    return PhysicalConditions(ActualFilterClass(DriverFilter()), WBaseClass(whiteBase), 4);
}

Spectrum BrenlowMeasurement::GetLastMesurement() {
    float values[36] = {};
    if (!mDriver || !mMeasured || !mDriver->GetSpectrum(values))
        throw InstrumentException(InstrumentException::kSpectrum);
    return Spectrum(values, Physical());
}

MeasuringCondition BrenlowMeasurement::GetMeasuringCondition() {
    // The library measures under its own fixed condition.
    return MeasuringCondition(IllumClass(2, 65), ObserverClass(0), DStdClass(2), Physical());
}

bool BrenlowMeasurement::SetTransmission(int on) {
    // Being in the wanted state already counts as success, even without a driver: the filter is
    // then 1, so 0 succeeds and 1 fails.
    if (on == IsTransmission()) return true;
    if (!mDriver) return false;
    if (on == 0) {
        // Coming from transmission the filter is 9, which reads as excluded, so this selects 8
        // whatever was set before transmission.
        const int excluded = IsSpecularExcluded();
        return SwitchFilter(excluded == 0 ? SpecularIncluded : SpecularExcluded);
    }
    if (on == 1) return SwitchFilter(Transmission);
    return false;
}

bool BrenlowMeasurement::SetSpecularExcluded(int excluded) {
    if (excluded == IsSpecularExcluded()) return true;
    if (!mDriver) return false;
    if (excluded == 0) return SwitchFilter(SpecularIncluded);
    if (excluded == 1) return SwitchFilter(SpecularExcluded);
    return false;
}

// The driver may measure to make the instrument take the new filter; that
// spectrum was asked for by nobody, and the one before was taken under the
// old filter.
bool BrenlowMeasurement::SwitchFilter(int filter) {
    mMeasured = false;
    return mDriver->FilterDownload(filter);
}

int BrenlowMeasurement::IsTransmission() { return DriverFilter() == Transmission ? 1 : 0; }

// Only 7 counts as included. Filters 1, 8 and 9 all give 1, so SetSpecularExcluded(1) returns true
// without a switch while transmission is on.
int BrenlowMeasurement::IsSpecularExcluded() { return DriverFilter() == SpecularIncluded ? 0 : 1; }
