/*
 * Runs calibration and measurement as command exchanges with the instrument and turns unexpected
 * replies into InstrumentException codes. A measurement passes the connection check, the state
 * query and the trigger-off command before the measure command goes out; a calibration problem
 * leads into a guided recalibration and a new round. The spectrum is fetched in a separate call,
 * and mMeasurementFailed links the two: a failed trigger blocks the fetch until a later one
 * succeeds.
 */
#include "KV40Measurement.h"

#include "InstrumentException.h"
#include "KV40Instrument.h"
#include "KV40Protocol.h"
#include "Language.h"
#include "MessageBox.h"

namespace {

void TraceLines(KV40Instrument& instrument, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) instrument.Trace(line);
}

}  // namespace

void KV40Measurement::CheckConnected() {
    if (!mInstrument->IsConnected()) throw InstrumentException(4);
}

// The first letter decides: 'm' passes, 'k' throws 0 only when refuseUncalibrated is set, and
// anything else, an empty reply included, throws 6.
void KV40Measurement::CheckState(bool refuseUncalibrated) {
    const String reply = mInstrument->SendCommand(kv40::StateQuery(), kv40::StateTimeout, kv40::CR);
    if (reply.empty() || (reply[0] != 'm' && reply[0] != 'k')) throw InstrumentException(6);
    if (refuseUncalibrated && reply[0] == 'k') throw InstrumentException(0);
}

void KV40Measurement::SetTriggerOff() {
    const String reply = mInstrument->SendCommand(kv40::TriggerOff(), kv40::TriggerOffTimeout, kv40::CR);
    if (reply.empty() || reply[0] != 'A') throw InstrumentException(6);
}

// The reply is replaced in place, so after a return the caller tests the first letter of the real
// answer and not that of a warning. With MaxWarnings at 32, the 33rd warning line throws.
void KV40Measurement::CheckReply(String& reply) {
    for (int warnings = 0;; ++warnings) {
        switch (kv40::ClassifyReply(reply)) {
        case kv40::ReplyKind::Plain:
            return;
        case kv40::ReplyKind::CalibrationError:
            throw InstrumentException(0);
        case kv40::ReplyKind::Error:
            throw InstrumentException(6);
        case kv40::ReplyKind::Warning:
            if (warnings >= MaxWarnings) throw InstrumentException(6);
            reply = mInstrument->SendCommand("", kv40::WarningLineTimeout, kv40::CR);
            break;
        }
    }
}

void KV40Measurement::Calibrate() {
    CheckConnected();
    // An uncalibrated instrument is what a calibration is for.
    CheckState(false);
    MessageBox::Show(TextSegment("QMTEinstellung")[19], MessageBox::OkOnly);
    SetTriggerOff();
    String reply = mInstrument->SendCommand(kv40::CalibrateCommand(), kv40::CalibrateTimeout, kv40::CR);
    CheckReply(reply);
    // A reply that is no error line but lacks the leading 'K' ends with the same code 0 as a
    // reported calibration error.
    if (reply.empty() || reply[0] != 'K') throw InstrumentException(0);
}

void KV40Measurement::CalibrateWithRetry() {
    for (;;) {
        try {
            Calibrate();
            return;
        } catch (const InstrumentException& e) {
            const std::string text = TextSegment("Brenlow")[4] + "\n" + TextSegment("QMTEinstellung")[18] + "(" +
                                     e.what() + ")";
            // Cancel rethrows the exception of the last attempt with its own code; OK starts
            // another attempt.
            if (MessageBox::ShowError(text, MessageBox::OkCancel) == MessageBox::Cancel) throw;
        }
    }
}

void KV40Measurement::TriggerMeasurement() {
    // Until this measurement succeeds, the instrument's memory holds an
    // older one, which the fetch must not hand out as this one.
    mMeasurementFailed = true;
    // Each round repeats the connection and state checks, so the measure command goes out only
    // after a fresh 'm', also right after a recalibration.
    for (;;) {
        CheckConnected();
        try {
            CheckState(true);
            SetTriggerOff();
            String reply = mInstrument->SendCommand(kv40::MeasureCommand(), kv40::MeasureTimeout, kv40::CR);
            CheckReply(reply);
            // An answer without the leading 'M' is handled as a calibration problem, so the user
            // is offered a recalibration instead of a plain failure.
            if (reply.empty() || reply[0] != 'M') throw InstrumentException(InstrumentException::kCalibration);
            mMeasurementFailed = false;
            return;
        } catch (const InstrumentException& e) {
            // Only a calibration problem is the user's to solve; any other
            // failure fails the measurement.
            if (e.GetErrorCode() != InstrumentException::kCalibration)
                throw InstrumentException(InstrumentException::kMeasurement);
            const std::string text = TextSegment("Brenlow")[11] + "\n" + TextSegment("QMTEinstellung")[31];
            if (MessageBox::ShowError(text, MessageBox::YesNo) == MessageBox::No) throw;
        }
        // This stands outside the try block, so a cancelled calibration leaves the method with its
        // own code and is not turned into kMeasurement.
        CalibrateWithRetry();
        MessageBox::Show(TextSegment("QMTLib")[14], MessageBox::OkOnly);
    }
}

Spectrum KV40Measurement::GetLastMesurement() {
    // The flag starts as false, so a fetch before the first trigger is let through to the
    // instrument.
    if (mMeasurementFailed) throw InstrumentException(InstrumentException::kSpectrum);
    mInstrument->Trace("Fetch last measurement");
    const std::vector<unsigned char> data =
        mInstrument->ReadData(kv40::FetchCommand(), kv40::FetchTimeout, kv40::FetchBytes);
    mInstrument->Trace("Fetched (" + std::to_string(data.size()) + " bytes)");

    const std::vector<double> raw = kv40::DecodeRawValues(data);
    mInstrument->Trace("Measured values: ");
    // With step 1 and line step 50 the listing starts lines at 330, 350, 400 and so on.
    TraceLines(*mInstrument, kv40::ListValues(raw, kv40::RawFirstWavelength, 1, 50));

    mInstrument->Trace("Converting spectrum");
    const std::array<double, kv40::BandCount> bands = kv40::ReduceToBands(raw);
    mInstrument->Trace("Spectral values: ");
    TraceLines(*mInstrument, kv40::ListValues(std::vector<double>(bands.begin(), bands.end()),
                                              kv40::BandFirstWavelength, 10, 100));

    // A cut-off block is shown in the trace for diagnosis but never measured with.
    if (data.size() != static_cast<size_t>(kv40::FetchBytes)) throw InstrumentException(6);

    Spectrum::Values values {};
    // The loop is bounded by the spectrum's own size, which must not exceed the 36 bands it reads
    // from.
    for (size_t b = 0; b < values.size(); ++b) values[b] = static_cast<float>(bands[b]);
    return Spectrum(values, PhysicalConditions());
}
