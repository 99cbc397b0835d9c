/*
 * Shows the conversion window for a configured time and then removes it. The constructor reads the
 * time in milliseconds once; Show creates the window if needed and starts the single-shot timer,
 * whose timeout destroys the window. An interval of 0 turns the display off.
 */
#include "ConversionInformer.h"

#include <QApplication>
#include <algorithm>
#include <charconv>
#include <climits>

#include "Config.h"
#include "ConversionInfoWindow.h"

namespace {

std::shared_ptr<ConversionInformer>& Holder() {
    static std::shared_ptr<ConversionInformer> holder;
    return holder;
}

// Windows and timers must go before the application object does.
void ReleaseInstance() { Holder().reset(); }

}  // namespace

std::shared_ptr<ConversionInformer> ConversionInformer::Instance() {
    if (!Holder()) {
        Holder() = std::make_shared<ConversionInformer>();
        qAddPostRoutine(ReleaseInstance);
    }
    return Holder();
}

ConversionInformer::ConversionInformer() {
    const std::string text = AppConfig::Instance().ReadKey("Debug", "ConversionInfo", "0");
    unsigned long long ms = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && *begin == ' ') ++begin;
    // from_chars leaves ms at 0 when the text does not begin with a digit, as in "-5", and reads
    // "250ms" as 250. A number too large to hold becomes INT_MAX.
    if (std::from_chars(begin, text.data() + text.size(), ms).ec == std::errc::result_out_of_range) ms = INT_MAX;
    mTimer.setSingleShot(true);
    mTimer.setInterval(static_cast<int>(std::min<unsigned long long>(ms, INT_MAX)));
    QObject::connect(&mTimer, &QTimer::timeout, [this] { TimeoutHdl(); });
}

ConversionInformer::~ConversionInformer() = default;

void ConversionInformer::Show(int from, int to) {
    if (mTimer.interval() == 0) return;
    // Widgets need a QApplication; with a plain core application or none, nothing is shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!mWindow) mWindow = std::make_shared<ConversionInfoWindow>();
    mWindow->SetStandards(from, to);
    // Starting a running timer restarts it, so the window stays for the full interval after the
    // latest conversion.
    mTimer.start();
}

void ConversionInformer::TimeoutHdl() { mWindow.reset(); }
