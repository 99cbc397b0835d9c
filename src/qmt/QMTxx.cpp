/*
 * Tracks whether an instrument is present and wraps two procedures around it. Poll derives the
 * connection state from Identify, while SetDisconnected forces it to 2; losing the instrument also
 * resets the device type. SwitchWakeMode keeps the local wake mode in step with what the
 * instrument accepted, and CheckWhiteBase repeats its request until the answer fits or the user
 * cancels. These four open an ExchangeScope first and return at once if it is refused.
 */
#include "QMTxx.h"

#include <QApplication>

#include "ExchangeScope.h"
#include "Language.h"
#include "MessageBox.h"
#include "MyWarningBox.h"

namespace {

QWidget* ActiveWindow() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow() : nullptr;
}

}  // namespace

QMTxx::QMTxx() : QMTProtokoll(false) {}

void QMTxx::Init() { QMTProtokoll::Init(); }

QMTxx::~QMTxx() = default;

void QMTxx::Poll() {
    ExchangeScope exchange("QMT poll");
    if (exchange.Refused()) return;
    int state = Identify() ? 0 : 2;
    if (state == mConnectionState) {
        mFailureCount = 0;
        return;
    }
    // From state 0, two misses only count and the third sets 2; a good poll in between starts
    // again at 0. From state 2 one good poll is enough.
    ++mFailureCount;
    // A single missed answer is not a lost instrument.
    if (state == 2 && mFailureCount < 3) return;
    mConnectionState = state;
    mFailureCount = 0;
    if (state == 2) SetDeviceTypeUnknown();
}

void QMTxx::SetDisconnected() {
    ExchangeScope exchange("QMT disconnect");
    if (exchange.Refused()) return;
    SetDeviceTypeUnknown();
    mConnectionState = 2;
}

bool QMTxx::SwitchWakeMode(bool on) {
    ExchangeScope exchange("QMT wake switch");
    if (exchange.Refused()) return false;
    // Older firmware has no switchable wake-up.
    if (mFirmwareVersion < 199) return true;
    // The command goes out in wake mode 1, which also remains set if it fails.
    SetWakeMode(1);
    // The sense is inverted: switching on sends 0 three times, switching off sends 1.
    const uint8_t value = on ? 0 : 1;
    const uint8_t values[3] = {value, value, value};
    if (Command33(values)) {
        SetWakeMode(on ? 1 : 0);
        return true;
    }
    if (on) {
        TextSegment texts("QMTxx");
        MyWarningBox(ActiveWindow(), MessageBox::OkOnly, texts[1] + "\n\n" + texts[2] + "\n" + texts[3]).Execute();
    }
    return false;
}

bool QMTxx::CheckWhiteBase() {
    ExchangeScope exchange("QMT white-base check");
    if (exchange.Refused()) return false;
    uint8_t densityStandard, whiteBase, illuminant, observer, filter;
    ParameterRequest(&densityStandard, &whiteBase, &illuminant, &observer, &filter);
    for (;;) {
        bool ok = ParameterRequest(&densityStandard, &whiteBase, &illuminant, &observer, &filter);
        if (ok && whiteBase == 1) return true;
        if (MyWarningBox(ActiveWindow(), MessageBox::OkCancel, TextSegment("QMTxx")[4]).Execute() == MessageBox::Cancel)
            return false;
    }
}
