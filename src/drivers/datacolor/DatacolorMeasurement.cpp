#include "DatacolorMeasurement.h"

#include <optional>

#include "DataColor.h"
#include "InstrumentException.h"

namespace {
constexpr int kSurfaceType = 4;
}

void DatacolorMeasurement::Calibrate() {
    if (!mDriver->Calibration()) throw InstrumentException(0);
}

// A failed measurement is reported, so that a client never takes the
// previous spectrum for a new one.
void DatacolorMeasurement::TriggerMeasurement() {
    if (!mDriver->ExecMeasurement()) throw InstrumentException(1);
}

PhysicalConditions DatacolorMeasurement::Conditions(int filter) {
    return PhysicalConditions(ActualFilterClass(filter), WBaseClass(mDriver->GetWhiteBase()), kSurfaceType);
}

Spectrum DatacolorMeasurement::GetLastMesurement() {
    float values[36] = {};
    if (!mDriver->GetSpectrum(values)) return Spectrum();
    return Spectrum(values, Conditions(mDriver->GetFilter()));
}

bool DatacolorMeasurement::SetMeasuringCondition(MeasuringCondition condition) {
    mDriver->SetMeasuringCondition(condition.GetIlluminant().GetType(), condition.GetObserver().GetType(),
                                   condition.GetPhysicalConditions().GetWhiteBase().GetType());
    return true;
}

MeasuringCondition DatacolorMeasurement::GetMeasuringCondition() {
    // Without a status line the filter is unknown; it must not read as 1.
    const std::optional<int> filter = mDriver->ReadFilter();
    if (!filter)
        throw InstrumentException(InstrumentException::kMeasuringCondition,
                                  "Datacolor: no status line, so no filter for the measuring condition");
    return MeasuringCondition(IllumClass(mDriver->GetIlluminant(), 65), ObserverClass(mDriver->GetObserver()),
                              DStdClass(2), Conditions(*filter));
}

// True only when the instrument took the switch.
bool DatacolorMeasurement::SetSpecularExcluded(int excluded) {
    if (excluded == 0) return mDriver->FilterDownload(7);
    if (excluded == 1) return mDriver->FilterDownload(8);
    return false;
}

int DatacolorMeasurement::IsSpecularExcluded() { return mDriver->GetFilter() == 8 ? 1 : 0; }
