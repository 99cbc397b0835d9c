// The error display of the command set: the instrument's and the scanning
// table's error texts, and the developer's debug box.
#include <QApplication>
#include <QWidget>

#include "ExchangeScope.h"
#include "Language.h"
#include "MessageBox.h"
#include "MyInfoBox.h"
#include "QMTProtokoll.h"

namespace {

QWidget* RaiseActiveWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    QWidget* window = QApplication::activeWindow();
    if (window) window->raise();
    return window;
}

void ShowErrorBox(const std::string& title, const std::string& text) {
    QWidget* parent = RaiseActiveWindow();
    const std::string frame(7, ' ');
    MessageBox::Show(frame + text + frame, MessageBox::OkOnly, parent, title);
}

}  // namespace

bool QMTProtokoll::ShowLastError() {
    ExchangeScope exchange("QMT error display");
    if (exchange.Refused()) return false;
    bool scanTable = mLastError >= 0x7F;
    if (scanTable) mLastError -= 0x80;  // it stays so, also when nothing is shown
    int value = mLastError;

    // 0 and 0x13 are no errors: 0x13 only says the calibration was not needed.
    if (value == 0 || value == 0x13) return false;

    if (scanTable) {
        TextSegment messages("SCANProtokollMeldungen");
        if (value == -1)
            ShowErrorBox(messages[0], messages[1]);
        else
            ShowErrorBox(messages[0], TextSegment("SCANErrorTypeTexte")[value]);
    } else {
        TextSegment messages("QMTProtokollMeldungen");
        if (value == -1)
            ShowErrorBox(messages[1], messages[2]);
        else
            ShowErrorBox(messages[0], TextSegment("ErrorTypeTexte")[value]);
    }
    mLastError = 0;
    return false;
}

bool QMTProtokoll::DebugMessage() {
    ExchangeScope exchange("QMT debug message");
    if (exchange.Refused()) return false;
    if (!mDebug) return false;
    String text = "Debug message from QMTProtokoll";
    text += "\n\nSendBuffer: " + GetSendBuffer();
    text += "\nReceiveBuffer: " + GetReceiveBuffer();
    text += "\nPosBuffer: " + std::to_string(PosBuffer);
    MyInfoBox(RaiseActiveWindow(), text).Execute();
    return false;
}
