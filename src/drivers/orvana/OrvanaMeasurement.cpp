#include "OrvanaMeasurement.h"

#include "CriticalSection.h"
#include "InstrumentException.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "OrvanaProtocol.h"
#include "OrvanaSerialPort.h"

using namespace OrvanaProtocol;

namespace {

void LogLine(const std::string& text) { LogFile::Instance().WriteLog(text, OrvanaMeasurement::kLogSection); }

}  // namespace

OrvanaMeasurement::OrvanaMeasurement(std::shared_ptr<OrvanaSerialPort> port, int geometry)
    : mPort(std::move(port)), mGeometry(geometry), mSpecularExcluded(geometry == 0 ? 1 : 0) {}

OrvanaMeasurement::~OrvanaMeasurement() = default;

void OrvanaMeasurement::Calibrate() {
    AutoLog log("OVMeasurement - Calibrate", kLogSection);
    MessageBox::Show(TextSegment("QMTEinstellung")[19], MessageBox::OkOnly);
    std::string line;
    // A step that gets no answer failed as much as a refused one: the
    // instrument must not be taken as calibrated.
    if (!mPort->SendAndReceive(kCalibrate, line, 10000) || !HasStatusOk(line)) throw InstrumentException(0);
    if (!IsTwoStepCalibration()) return;
    MessageBox::Show(TextSegment("QMTEinstellung")[20], MessageBox::OkOnly);
    if (!mPort->SendAndReceive(kCalibrateSecond, line, 10000) || !HasStatusOk(line)) throw InstrumentException(5);
}

void OrvanaMeasurement::TriggerMeasurement() {
    AutoLog log("OVMeasurement - TriggerMeasurement", kLogSection);
    CriticalSection lock(kLockName);
    LogLine("TriggerMeasurement entered");
    std::string line;
    // Without any answer there is no new spectrum; the old one must not be
    // handed out as if it were.
    if (!mPort->SendAndReceive(kMeasure, line, 10000)) throw InstrumentException(1);
    ReceiveSpectrum();
    DrainReplies();
}

bool OrvanaMeasurement::CheckNewMeasurement() {
    // A press that a command found waiting and had to clear away counts as
    // much as one waiting now; a status line that ends a reply is none.
    if (!mPort->TakePendingPress() && !mPort->ReadPress()) return false;
    ReceiveSpectrum();
    return true;
}

bool OrvanaMeasurement::IsMeasurementAvailable() {
    AutoLog log("OVMeasurement - IsMeasurementAvailable", kLogSection);
    CriticalSection lock(kLockName);
    AutoLog entered("IsMeasurementAvailable entered", kLogSection);
    return CheckNewMeasurement();
}

Spectrum OrvanaMeasurement::GetLastMesurement() {
    AutoLog log("OVMeasurement - GetLastMesurement", kLogSection);
    return mSpectrum;
}

bool OrvanaMeasurement::SetMeasuringCondition(MeasuringCondition condition) {
    AutoLog log("OVMeasurement - SetMeasuringCondition", kLogSection);
    std::string line;
    bool answered = mPort->SendAndReceiveData(ConditionCommand(condition), line, 1000);
    DrainReplies();
    return answered && HasStatusOk(line);
}

MeasuringCondition OrvanaMeasurement::QueryCondition() {
    int filter = GetActualFilter();
    std::string line;
    // A condition that did not come is not answered with a default one.
    if (!mPort->SendAndReceiveData(QueryParameter(kParamCondition), line, 1000))
        throw InstrumentException(InstrumentException::kMeasuringCondition,
                                  "Orvana: no answer to the measuring condition query " + QueryParameter(kParamCondition));
    // The instrument's answer is not evaluated: the line reports D65/2 degree.
    MeasuringCondition condition(IllumClass(3, 65), ObserverClass(0), DStdClass(2),
                                 PhysicalConditions(ActualFilterClass(filter), WBaseClass(1), 4));
    DrainReplies();
    return condition;
}

MeasuringCondition OrvanaMeasurement::GetMeasuringCondition() {
    AutoLog log("OVMeasurement - GetMeasuringCondition", kLogSection);
    IsSpecularExcluded();
    return QueryCondition();
}

bool OrvanaMeasurement::SetSpecularExcluded(int excluded) {
    AutoLog log("OVMeasurement - SetSpecularExcluded", kLogSection);
    if (mGeometry == 0) return excluded == 1;
    std::string line;
    if (!mPort->SendAndReceiveData(SetParameter(excluded == 0 ? kValueOff : kValueOn, kParamSpecular), line, 1000))
        return false;
    // The status line after the reply would read as a measurement taken at
    // the instrument at the next poll.
    DrainReplies();
    mSpecularExcluded = excluded;
    return true;
}

int OrvanaMeasurement::IsSpecularExcluded() {
    AutoLog log("OVMeasurement - IsSpecularExcluded", kLogSection);
    if (mGeometry == 0) return 1;
    std::string line;
    if (mPort->SendAndReceiveData(QueryParameter(kParamSpecular), line, 1000)) {
        mSpecularExcluded = line == kValueOff ? 0 : 1;
        DrainReplies();
    }
    return mSpecularExcluded;
}

int OrvanaMeasurement::GetActualFilter() {
    AutoLog log("OVMeasurement - GetActualFilter", kLogSection);
    if (mGeometry == 0) return mConfiguredFilter == 1 ? 2 : mConfiguredFilter == 3 ? 5 : 1;
    return mSpecularExcluded == 0 ? 7 : 8;
}

void OrvanaMeasurement::DrainReplies() {
    std::string line;
    while (mPort->ReadLine(line, 100)) {
    }
    mPort->ClearInput();
}

void OrvanaMeasurement::Store(const std::array<double, kBandCount>& values) {
    Spectrum spectrum;
    FillSpectrum(spectrum, values);
    PhysicalConditions conditions = spectrum.GetPhysicalConditions();
    conditions.SetFilter(ActualFilterClass(GetActualFilter()));
    spectrum.SetPhysicalConditions(conditions);
    mSpectrum = spectrum;
}

bool OrvanaMeasurement::ReadSpectrumValues(std::array<double, kBandCount>& values) {
    const std::string command = kSpectrumFormat + kSpectrum;
    std::string line;
    if (!mPort->SendAndReceive(command, line, 5000)) return false;
    // A status line left over from the trigger: ask once more.
    if (line.rfind(kStatusOk, 0) == 0 && !mPort->SendAndReceive(command, line, 5000)) return false;

    std::vector<std::string> matches = NumberMatches(line);
    if (matches.size() == static_cast<size_t>(kBandCount)) {
        for (size_t i = 0; i < matches.size(); ++i) {
            std::optional<double> value = ToNumber(matches[i]);
            if (!value) return false;
            values[i] = *value / 100.0;
        }
        return true;
    }
    // Multi-line form: the line read so far is a header, one value line per
    // band follows.
    for (int i = 0; i < kBandCount; ++i) {
        std::string valueLine;
        if (!mPort->ReadLine(valueLine, i == 0 ? 5000 : 100)) return false;
        std::optional<double> value = MultiLineValue(valueLine);
        if (!value) return false;
        values[static_cast<size_t>(i)] = *value / 100.0;
    }
    return true;
}

void OrvanaMeasurement::ReceiveSpectrum() {
    AutoLog log("OVMeasurement - ReceiveSpectrum", kLogSection);
    std::array<double, kBandCount> values {};
    const bool read = ReadSpectrumValues(values);
    // The instrument hands out its latest measurement: a press remembered
    // until now (or a status line left by the trigger that looked like one)
    // is answered by this spectrum. A press the drain below finds came after
    // it and is a measurement of its own.
    mPort->ForgetPendingPress();
    // The status line after the spectrum, read or not, would otherwise count
    // as a new measurement at the next poll.
    DrainReplies();
    if (!read) throw InstrumentException(1);
    Store(values);
}
