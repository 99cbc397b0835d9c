/*
 * Drives the instrument over a port that is held open only while an operation runs. Public
 * operations create a Session, and nested ones share it, so ExecMeasurement can call Calibration
 * halfway. Below that, Command writes a text, reads the reply and shows errors and warnings, and
 * its callers judge the first letter. A measurement then fetches the raw block, averages it into
 * bands and stores them in mSpectrum. Failed steps come back as false or an empty optional.
 */
#include "Kv40.h"

#include <QApplication>
#include <QProgressDialog>
#include <stdexcept>

#include "KV40Keys.h"
#include "KV40Protocol.h"
#include "KV40Settings.h"
#include "MeasurementConverter.h"
#include "MessageBox.h"
#include "SerialPort.h"

namespace {

// Reply time-outs in ms.
constexpr int AliveTimeout = 500;
constexpr int StateTimeout = 500;
constexpr int TriggerTimeout = 1000;
constexpr int CalibrateTimeout = 20000;
constexpr int MeasureTimeout = 10000;
constexpr int FetchTimeout = 2000;
constexpr int WarningLineTimeout = 500;
constexpr unsigned long OnlyBaudRate = 9600;

// Entries of the text segment "Brenlow".
constexpr int kNotCalibrated = 0;
constexpr int kPlaceOnTile = 2;
constexpr int kInstrumentError = 6;
constexpr int kInstrumentWarning = 7;
constexpr int kReadyToMeasure = 9;
constexpr int kNotReady = 10;
constexpr int kCalibrateNow = 11;
constexpr int kNoAnswer = 13;

// Dialogs that wait for a person: not without a GUI, not in unattended runs.
bool CanShowDialogs() { return qobject_cast<QApplication*>(QCoreApplication::instance()) && !MessageBox::IsUnattended(); }

std::string WithoutTerminator(std::string reply) {
    if (!reply.empty() && reply.back() == kv40::CR) reply.pop_back();
    return reply;
}

}  // namespace

// mSessionDepth counts the sessions alive. A nested one reports open whenever mPort exists, so an
// operation must return on its own failed Open() before it starts another that nests.
class Kv40::Session {
public:
    explicit Session(Kv40& driver) : mDriver(driver) {
        // The depth rises even when Reopen fails, which keeps the decrement in the destructor
        // balanced.
        if (mDriver.mSessionDepth++ == 0) mOpen = mDriver.mPort && mDriver.mPort->Reopen();
        else mOpen = mDriver.mPort != nullptr;
    }
    ~Session() {
        // When Calibration ends inside ExecMeasurement the depth goes from 2 to 1 and the port
        // stays open for the measurement that follows.
        if (--mDriver.mSessionDepth == 0 && mDriver.mPort) mDriver.mPort->ClosePort();
    }
    bool Open() const { return mOpen; }

private:
    Kv40& mDriver;
    bool mOpen = false;
};

Kv40::Kv40() {
    mDeviceName = "Kv40";
    mTexts = std::make_unique<TextSegment>("Brenlow");
}

Kv40::~Kv40() = default;

bool Kv40::Open(unsigned short port, unsigned long baud) {
    // Dropped first, so each failure below leaves the driver without a port instead of with the
    // one from an earlier Open.
    mPort.reset();
    if (baud != OnlyBaudRate) return false;
    std::shared_ptr<SerialPort> opened;
    try {
        opened = std::make_shared<SerialPort>(port, static_cast<int>(baud), 8, 0, 1, false, 2048);
    } catch (const std::runtime_error&) {
        return false;
    }
    mPort = opened;
    const bool alive = Alive();
    // The port object is kept but closed; the outermost Session of each later operation reopens
    // it.
    mPort->ClosePort();
    if (!alive) mPort.reset();
    return alive;
}

// Needs an open port. Old input is cleared first so that a leftover byte is not taken for the
// answer, and the read is negated because it returns true on failure.
bool Kv40::Alive() {
    mPort->ClearInput();
    char answer = 0;
    return mPort->WriteChar(kv40::ENQ) && !mPort->ReadChar(answer, AliveTimeout, 0) && answer == kv40::ACK;
}

bool Kv40::CheckDevice() {
    Session session(*this);
    return session.Open() && Alive();
}

bool Kv40::Write(const std::string& text, bool dc1) {
    if (!mPort->WriteChar(kv40::ESC)) return false;
    if (!mPort->WriteString(text.data(), static_cast<int>(text.size()))) return false;
    return !dc1 || mPort->WriteChar(kv40::DC1);
}

// An empty result can mean a failed write, silence, an error reply or too many warnings; only
// `refused` singles out the error reply. It is cleared before the first write, so it is valid on
// every return.
std::optional<std::string> Kv40::Command(const std::string& text, bool dc1, int timeoutMs, bool* refused) {
    if (refused) *refused = false;
    if (!Write(text, dc1)) return std::nullopt;
    String reply;
    if (mPort->ReadString(reply, timeoutMs, kv40::CR, 0)) return std::nullopt;
    for (int warnings = 0;; ++warnings) {
        if (!reply.empty() && reply[0] == 'X') {
            MessageBox::ShowError(mTexts->GetText(kInstrumentError) + WithoutTerminator(reply), MessageBox::OkOnly);
            if (refused) *refused = true;
            return std::nullopt;
        }
        if (reply.empty() || reply[0] != 'Y') return reply;
        MessageBox::ShowWarning(mTexts->GetText(kInstrumentWarning) + WithoutTerminator(reply), MessageBox::OkOnly);
        // Tested after the message, so the 33rd warning is still shown before the command is given
        // up.
        if (warnings >= MaxWarnings) return std::nullopt;
        if (mPort->ReadString(reply, WarningLineTimeout, kv40::CR, 0)) return std::nullopt;
    }
}

std::optional<char> Kv40::State() {
    bool refused = false;
    const std::optional<std::string> reply = Command("F", false, StateTimeout, &refused);
    if (refused) return std::nullopt;
    // No answer says no more than "not ready to measure".
    return reply && !reply->empty() ? (*reply)[0] : '\0';
}

bool Kv40::CheckState() {
    Session session(*this);
    if (!session.Open()) return false;
    const std::optional<char> state = State();
    return state && *state == 'm';
}

bool Kv40::SetTrigger(bool device) {
    Session session(*this);
    if (!session.Open()) return false;
    const std::optional<std::string> reply = Command(device ? "A1" : "A0", true, TriggerTimeout);
    return reply && !reply->empty() && (*reply)[0] == 'A';
}

// The answer is binary and has no closing CR, so Command cannot read it and the length is the only
// check. A block short of 802 bytes fails here, before DecodeRawValues would fill the gap with
// 0.0.
bool Kv40::Fetch(std::vector<unsigned char>& block) {
    if (!Write("B", false)) return false;
    mPort->ReadData(block, kv40::FetchBytes, FetchTimeout);
    return block.size() == static_cast<size_t>(kv40::FetchBytes);
}

bool Kv40::ExecMeasurement() {
    Session session(*this);
    if (!session.Open() || !Alive()) return false;
    const std::optional<char> state = State();
    if (!state) return false;
    // A silent instrument gives '\0' and lands here too, so it leads to a calibration just like
    // any letter other than 'm'.
    if (*state != 'm') {
        MessageBox::Show(mTexts->GetText(kNotCalibrated), MessageBox::OkOnly);
        if (!Calibration()) return false;
    }
    // Read once, after a possible calibration, so that skipping the trigger and showing the plot
    // below rest on the same keys.
    const HeldKeys keys = KV40Keys::Held();
    // With Ctrl and Alt the measurement was taken at the instrument: only fetch it.
    if (!(keys.ctrl && keys.alt)) {
        const std::optional<std::string> reply = Command("M0", true, MeasureTimeout);
        if (!reply || reply->empty() || (*reply)[0] != 'M') return false;
    }
    std::vector<unsigned char> block;
    if (!Fetch(block)) return false;
    const std::vector<double> raw = kv40::DecodeRawValues(block);
    const std::array<double, kv40::BandCount> bands = kv40::ReduceToPlainMeanBands(raw);
    if (keys.ctrl && keys.alt && keys.shift && CanShowDialogs()) {
        // This is 50: the values for 330 to 379 nm are cut off, and the 351 left start at 380 nm,
        // where the plot places its first raw value.
        const int first = kv40::BandFirstWavelength - kv40::RawFirstWavelength;
        MeasurementConverter converter(std::vector<double>(raw.begin() + first, raw.end()), bands);
        converter.exec();
    }
    // Reached only after every step has succeeded, so a failed call leaves the previous spectrum
    // in place.
    for (size_t b = 0; b < bands.size(); ++b) mSpectrum[b] = static_cast<float>(bands[b]);
    return true;
}

bool Kv40::Calibration() {
    std::unique_ptr<QProgressDialog> progress;
    if (CanShowDialogs()) {
        // The range 0 to 0 gives a busy indicator without an end, and the empty QString leaves out
        // the cancel button. The unique_ptr removes the window on every return path.
        progress = std::make_unique<QProgressDialog>(QString::fromStdString(mTexts->GetText(kPlaceOnTile)), QString(), 0, 0);
        progress->setWindowTitle(QString::fromStdString(mDeviceName));
        progress->setMinimumDuration(0);
        progress->show();
    }
    MessageBox::Show(mTexts->GetText(kPlaceOnTile), MessageBox::OkOnly);
    // Starts after the message is answered, so a calibration called on its own does not hold the
    // port open while the user prepares.
    Session session(*this);
    // The state letter itself does not matter here, and even silence passes; only an error reply
    // to the query stops the calibration.
    if (!session.Open() || !Alive() || !State()) return false;
    const std::optional<std::string> reply = Command("K", true, CalibrateTimeout);
    return reply && !reply->empty() && (*reply)[0] == 'K';
}

void Kv40::Setup() {
    Session session(*this);
    if (!session.Open() || !Alive()) {
        MessageBox::ShowError(mTexts->GetText(kNoAnswer), MessageBox::OkOnly);
        return;
    }
    const HeldKeys keys = KV40Keys::Held();
    if (keys.ctrl && keys.alt && keys.shift) {
        if (!CanShowDialogs()) return;
        KV40Settings settings;
        // The session is still alive, so SetTrigger runs nested on the port already open.
        if (settings.exec() == QDialog::Accepted) SetTrigger(settings.IsDeviceTrigger());
        return;
    }
    const std::optional<char> state = State();
    // A query answered with an error counts as not ready, like any letter but 'm'.
    const std::string text = mTexts->GetText(state && *state == 'm' ? kReadyToMeasure : kNotReady) + "\n\n" +
                             mTexts->GetText(kCalibrateNow);
    if (MessageBox::Show(text, MessageBox::YesNo) == MessageBox::Yes) Calibration();
}
