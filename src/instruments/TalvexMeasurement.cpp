#include "TalvexMeasurement.h"

#include <stdexcept>

#include "ExchangeScope.h"
#include "InstrumentException.h"
#include "QMTxx.h"
#include "TalvexInstrument.h"

namespace {

// The parameter request's five codes.
struct Parameters {
    uint8_t densityStandard = 0;
    uint8_t whiteBase = 0;
    uint8_t illuminant = 0;
    uint8_t observer = 0;
    uint8_t filter = 0;
};

bool RequestParameters(QMTxx& device, Parameters& p) {
    return device.ParameterRequest(&p.densityStandard, &p.whiteBase, &p.illuminant, &p.observer, &p.filter);
}

void DropMeasurementStatus(QMTxx& device) {
    int first = 0, second = 0;
    device.ReadMeasurementStatus(&first, &second);
}

// Bounds the characters a key poll drops while looking for a notice, so a
// line that only sends noise cannot hold the GUI thread.
constexpr int kMaxSkippedChars = 4096;

}  // namespace

void TalvexMeasurement::Calibrate() {
    if (mDevice->HasScanTable() || mDevice->IsRavoscanT()) {
        mDevice->ScanCommand06(0);
        mDevice->ScanCommand04();
    }
    if (!mDevice->Calibrate()) throw InstrumentException(0);
    // The calibration leaves a new-measurement notice behind.
    DropMeasurementStatus(*mDevice);
}

void TalvexMeasurement::TriggerMeasurement() {
    if (!mDevice->TriggerMeasurement()) throw InstrumentException(1);
    DropMeasurementStatus(*mDevice);
}

bool TalvexMeasurement::PollScanTableKey() {
    if (!mDevice->HasScanTable()) return false;
    // The poll reads the line and takes what the device kept: never inside
    // another exchange's wait.
    ExchangeScope exchange("Talvex key poll");
    if (exchange.Refused()) return false;
    std::shared_ptr<CommunicationPort> port = mDevice->GetPort();
    if (!port) return false;

    // Every byte read goes to the device's notice scan, which also holds
    // the presses that earlier exchanges met on the line.
    char ch = 0;
    bool colon = false;
    for (int i = 0; i < kMaxSkippedChars && !port->ReadChar(ch, 0, 0); ++i) {
        mDevice->ExamineInput(&ch, 1);
        if (ch == ':') {
            colon = true;
            break;
        }
    }
    // The notice ends with the byte 0x10 or, like every other frame, with
    // CR LF; either ends the read.
    for (int i = 0; colon && i < kMaxSkippedChars && !port->ReadChar(ch, 200, 0); ++i) {
        mDevice->ExamineInput(&ch, 1);
        if (ch == '\x10' || ch == '\n') break;
    }
    // One press a poll; the table is told it was taken.
    if (!mDevice->TakeKeyPress()) return false;
    mDevice->ScanCommand25(1);
    return true;
}

bool TalvexMeasurement::IsMeasurementAvailable() {
    if (mDevice->HasScanTable()) return false;
    // Early instruments do not report measurements this way.
    if (mDevice->IsDeviceType0() && FirmwareNumber(mDevice->GetFirmwareVersion()) < 2.0) return false;
    int first = 0, second = 0;
    if (!mDevice->ReadMeasurementStatus(&first, &second)) return false;
    return first != 0;
}

Spectrum TalvexMeasurement::GetLastMesurement() {
    float values[Spectrum::Count] = {};
    uint8_t flag = 0;
    if (!mDevice->ReadSpectrum(9, 0, values, &flag)) throw InstrumentException(2);
    return Spectrum(values, PhysicalConditions());
}

bool TalvexMeasurement::SetMeasuringCondition(MeasuringCondition condition) {
    if (!mDevice->SetParameters(static_cast<uint8_t>(condition.GetDensityStandard().GetType()),
                                static_cast<uint8_t>(condition.GetPhysicalConditions().GetWhiteBase().GetType()),
                                static_cast<uint8_t>(condition.GetIlluminant().GetType()),
                                static_cast<uint8_t>(condition.GetObserver().GetType())))
        throw InstrumentException(3);
    return true;
}

MeasuringCondition TalvexMeasurement::GetMeasuringCondition() {
    Parameters p;
    // Codes of a failed request would be reported as the instrument's
    // condition; the caller answers the failure instead.
    if (!RequestParameters(*mDevice, p)) throw InstrumentException(3);
    return MeasuringCondition(IllumClass(p.illuminant, 65), ObserverClass(p.observer), DStdClass(p.densityStandard),
                              PhysicalConditions(ActualFilterClass(p.filter), WBaseClass(p.whiteBase), 4));
}

bool TalvexMeasurement::SetFilter(int index) {
    uint8_t code = 1;
    switch (index) {
    case 1: code = 2; break;
    case 2: code = 3; break;
    case 3: code = 5; break;
    default: break;
    }
    // Only some models switch their mode; the others refuse, and the client
    // is told so.
    return mDevice->SetMeasurementMode(code);
}

int TalvexMeasurement::GetFilter() {
    Parameters p;
    if (!RequestParameters(*mDevice, p)) throw std::runtime_error("Parameter request failed");
    switch (p.filter) {
    case 2: return 1;
    case 3: return 2;
    case 5: return 3;
    default: return 0;
    }
}
