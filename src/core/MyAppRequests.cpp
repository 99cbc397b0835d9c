// Requests served through the instrument interfaces.
#include <boost/lexical_cast.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "ClientProtocol.h"
#include "InstrumentException.h"
#include "InstrumentInterface.h"
#include "MeasurementInterface.h"
#include "MeasurementNotice.h"
#include "MyApp.h"
#include "MyMemoryBlock.h"
#include "Numbers.h"
#include "PostOffice.h"
#include "TuneviaInterface.h"
#include "QMTxx.h"

namespace {

// Posts the short form of an answer, a lone status. The handlers below pass 0 for a request
// carried out and 1 for one that failed or has nothing to report.
void AnswerStatus(TALVEXEvent& event, unsigned char status) {
    MyMemoryBlock block;
    block << status;
    PostOffice::Instance().Answer(event, block);
}

void AnswerBlock(TALVEXEvent& event, const MyMemoryBlock& block) { PostOffice::Instance().Answer(event, block); }

// The instrument, or an InstrumentException with code 4 when there is none.
std::shared_ptr<InstrumentInterface> RequireInstrument(MyApp& app) {
    std::shared_ptr<InstrumentInterface> instrument = app.GetInstrument();
    if (!instrument) throw InstrumentException(4);
    return instrument;
}

}  // namespace

// Rounded, not truncated: 1.15 * 100 is 114.999... in binary.
int FirmwareVersionNumber(const std::string& text) {
    // Skips any prefix up to the first digit, so "V1.15" is parsed from "1.15" and yields 115.
    size_t first = 0;
    while (first < text.size() && !std::isdigit(static_cast<unsigned char>(text[first]))) ++first;
    const std::string rest = text.substr(first);
    // Text without a digit, the empty string included, yields 0, which GetFirmwareVersionHdl takes
    // as no version.
    if (rest.empty()) return 0;
    return static_cast<int>(std::lround(Numbers::LeadingDouble(rest) * 100.0));
}

long MyApp::GetFirmwareVersionHdl(TALVEXEvent& event) {
    // With no instrument, RequireInstrument throws and the exception leaves this handler; the
    // status 1 below covers only a version number of 0.
    const int version = FirmwareVersionNumber(RequireInstrument(*this)->GetFirmwareVersion());
    if (version == 0) {
        AnswerStatus(event, 1);
        return 0;
    }
    MyMemoryBlock answer;
    // The cast matters: a plain 0 would be inserted as an int, not as a char. A successful answer
    // puts this 0 ahead of the value, where a failure posts the status alone.
    answer << static_cast<char>(0) << version;
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::GetSerialNumberHdl(TALVEXEvent& event) {
    int serial = 0;
    try {
        // lexical_cast needs the whole text to be a number that fits an int, so "A123", a trailing
        // blank and an overflowing value all throw and end up as status 1.
        serial = boost::lexical_cast<int>(RequireInstrument(*this)->GetSerialNumber());
    } catch (const boost::bad_lexical_cast&) {
        serial = 0;  // not a decimal number: answered like serial number 0
    }
    if (serial == 0) {
        AnswerStatus(event, 1);
        return 0;
    }
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << serial;
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::GetCapabilitiesHdl(TALVEXEvent& event) {
    long mask = 0;
    QMTxx* device = GetQMTDevice();
    // A QMT device takes precedence: even if its mask is 0, the instrument is not consulted.
    if (device) {
        mask = static_cast<long>(device->GetCapabilities());
    } else if (std::shared_ptr<InstrumentInterface> instrument = GetInstrument(); IsInstrumentConnected(instrument)) {
        // Without a QMT device the mask is derived from the geometry; geometry 1, for example,
        // answers 2. An unlisted geometry leaves it 0, which is answered as status 1.
        switch (instrument->GetGeometry()) {
        case 0: mask = 32; break;
        case 1: mask = 2; break;
        case 2: mask = 512; break;
        default: break;
        }
    }
    if (mask == 0) {
        AnswerStatus(event, 1);
        return 0;
    }
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << mask;
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::GetInstrumentNameHdl(TALVEXEvent& event) {
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << RequireInstrument(*this)->GetDeviceName();
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::GetSpectrumHdl(TALVEXEvent& event) {
    try {
        MyMemoryBlock request = event.GetData();
        int kind = 0, unused = 0;
        request >> kind >> unused;
        // The second int of the request is read but has no effect. A kind other than 9 throws in
        // order to share the catch below, so the client sees status 1 and not code 2.
        if (kind != 9) throw InstrumentException(2);
        Spectrum spectrum = ReportedSpectrum(*RequireInstrument(*this));
        // The block is created only once the spectrum has been read, so a failed reading is
        // answered by the status alone, without a partial list of values.
        MyMemoryBlock answer;
        answer << static_cast<char>(0);
        for (float v : spectrum.GetValues()) answer << v;
        // The number of floats is not written; an unsigned char 0 follows the last one.
        answer << static_cast<unsigned char>(0);
        AnswerBlock(event, answer);
    } catch (const InstrumentException&) {
        AnswerStatus(event, 1);
    }
    return 0;
}

long MyApp::GetMeasuringConditionHdl(TALVEXEvent& event) {
    // One local condition serves all five fields. SetMeasuringConditionHdl reads the first four in
    // this same order, so a change of order here must be made there too.
    MeasuringCondition condition = RequireInstrument(*this)->GetMeasurement().GetMeasuringCondition();
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << static_cast<long>(condition.GetDensityStandard().GetType())
           << static_cast<long>(condition.GetPhysicalConditions().GetWhiteBase().GetType())
           << static_cast<long>(condition.GetIlluminant().GetType())
           << static_cast<long>(condition.GetObserver().GetType())
           << static_cast<long>(condition.GetPhysicalConditions().GetFilter().GetType());
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::SetMeasuringConditionHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    long densityStandard = 0, whiteBase = 0, illuminant = 0, observer = 0;
    request >> densityStandard >> whiteBase >> illuminant >> observer;
    // Catches every exception, not just InstrumentException, so a failure while building the
    // condition from the client's numbers is answered with status 1 as well.
    try {
        MeasurementInterface& measurement = RequireInstrument(*this)->GetMeasurement();
        // The request carries no filter, so the current one is read first and carried over into
        // the new condition.
        ActualFilterClass filter = measurement.GetMeasuringCondition().GetPhysicalConditions().GetFilter();
        MeasuringCondition condition(IllumClass(static_cast<int>(illuminant), 65), ObserverClass(static_cast<int>(observer)),
                                     DStdClass(static_cast<int>(densityStandard)),
                                     PhysicalConditions(filter, WBaseClass(static_cast<int>(whiteBase)), 4));
        measurement.SetMeasuringCondition(condition);
        AnswerStatus(event, 0);
    } catch (...) {
        AnswerStatus(event, 1);
    }
    return 0;
}

long MyApp::MeasureHdl(TALVEXEvent& event) {
    try {
        // Status 0 says only that the trigger returned without throwing; the answer holds no
        // measured values.
        RequireInstrument(*this)->GetMeasurement().TriggerMeasurement();
        AnswerStatus(event, 0);
    } catch (const InstrumentException&) {
        AnswerStatus(event, 1);
    }
    return 0;
}

long MyApp::CalibrateHdl(TALVEXEvent& event) {
    try {
        RequireInstrument(*this)->GetMeasurement().Calibrate();
        AnswerStatus(event, 0);
    } catch (const InstrumentException&) {
        AnswerStatus(event, 1);
    }
    return 0;
}

long MyApp::MeasurementModeHdl(TALVEXEvent& event) {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) {
        AnswerStatus(event, 1);
        return 0;
    }
    MyMemoryBlock request = event.GetData();
    char code = 0;
    request >> code;
    // The local shared_ptr holds the instrument for as long as m is used.
    MeasurementInterface& m = instrument->GetMeasurement();
    bool result = false;
    // Codes 1, 2, 3 and 5 select filters 0 to 3, so code 5 means filter 3. Codes 7 to 9 choose
    // between specular and transmission settings. An unlisted code, such as 4, changes nothing and
    // leaves result false.
    switch (code) {
    case 1: result = m.SetFilter(0); break;
    case 2: result = m.SetFilter(1); break;
    case 3: result = m.SetFilter(2); break;
    case 5: result = m.SetFilter(3); break;
    // The opposite setting is switched off before the wanted one is set, and only the result of
    // the last call is reported.
    case 7: m.SetTransmission(0); result = m.SetSpecularExcluded(0); break;
    case 8: m.SetTransmission(0); result = m.SetSpecularExcluded(1); break;
    case 9: m.SetSpecularExcluded(0); result = m.SetTransmission(1); break;
    default: break;
    }
    MyMemoryBlock answer;
    // A mode that was not set is still answered in the long form, 0 followed by 0; status 1 alone
    // means there was no instrument.
    answer << static_cast<char>(0) << static_cast<unsigned char>(result ? 1 : 0);
    AnswerBlock(event, answer);
    return 0;
}

long MyApp::GetTuneviaStatusHdl(TALVEXEvent& event) {
    short status = 0;
    // A missing instrument or a null Tunevia interface is not an error here: status stays 0 and is
    // answered in the normal form.
    if (std::shared_ptr<InstrumentInterface> instrument = GetInstrument()) {
        if (std::shared_ptr<TuneviaInterface> tunevia = instrument->CreateTunevia())
            status = static_cast<short>(tunevia->GetStatus());
    }
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << status;
    AnswerBlock(event, answer);
    return 0;
}
