#include "UserAction.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <deque>

#include "BusyState.h"
#include "LogFile.h"

namespace {

const char* const kLogSection = "Connect";
void Log(const std::string& text) { LogFile::Instance().WriteLog(text, kLogSection); }

// How often a waiting action looks whether the server is free.
constexpr int kRetryMs = 10;

struct Pending {
    QPointer<QObject> window;
    bool hadWindow;
    std::string name;
    std::function<void()> action;
};

std::deque<Pending>& Queue() {
    static std::deque<Pending> queue;
    return queue;
}

QTimer* gRetry = nullptr;
bool Free() { return !BusyState::IsBusy(); }

void RunWaiting() {
    while (!Queue().empty() && Free()) {
        Pending next = std::move(Queue().front());
        Queue().pop_front();
        if (next.hadWindow && !next.window) {
            Log(next.name + " dropped: its window has closed");
            continue;
        }
        Log(next.name + " runs now that the instrument is free");
        next.action();
    }
    if (Queue().empty() && gRetry) gRetry->stop();
}

}  // namespace

namespace UserAction {

bool Run(QObject* window, const std::string& name, std::function<void()> action) {
    if (Free() && Queue().empty()) {
        action();
        return true;
    }
    Log(name + " waits: the instrument is busy");
    Queue().push_back(Pending{window, window != nullptr, name, std::move(action)});
    if (!gRetry && QCoreApplication::instance()) {
        gRetry = new QTimer(QCoreApplication::instance());
        gRetry->setInterval(kRetryMs);
        QObject::connect(gRetry, &QTimer::timeout, [] { RunWaiting(); });
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { gRetry = nullptr; });
    }
    if (gRetry && !gRetry->isActive()) gRetry->start();
    return false;
}

size_t Waiting() { return Queue().size(); }

}  // namespace UserAction
