#include "UserAction.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <exception>

#include "BusyState.h"
#include "LogFile.h"

namespace {

const char* const kLogSection = "Connect";
void Log(const std::string& text) { LogFile::Instance().WriteLog(text, kLogSection); }

struct Pending {
    QPointer<QWidget> control;
    QPointer<QWidget> window;
    bool hadWindow = false;
    std::string name;
    std::function<void()> action;
};

std::deque<Pending>& Queue() {
    static std::deque<Pending> queue;
    return queue;
}

std::function<void(const std::string&)>& Observer() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

bool gPosted = false;
bool gHooked = false;

// Drops the waiting actions of a window that is hidden by the program (a
// dialog that ends); a window that the window system hides (minimised)
// keeps them.
class WindowWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType())
            UserAction::DropFor(static_cast<QWidget*>(watched));
        return false;
    }
};
QPointer<WindowWatch> gWatch;

size_t WaitingIn(const QWidget* window) {
    return static_cast<size_t>(std::count_if(Queue().begin(), Queue().end(),
                                             [window](const Pending& p) { return p.window == window; }));
}

// The control looks pressed and its window shows a wait cursor while the
// action waits.
void ShowWaiting(const Pending& p) {
    if (auto* button = qobject_cast<QAbstractButton*>(p.control.data())) button->setDown(true);
    if (!p.window) return;
    p.window->setCursor(Qt::WaitCursor);
    if (!gWatch) gWatch = new WindowWatch;
    p.window->installEventFilter(gWatch);
}

// Call after p has left the queue.
void ShowDone(const Pending& p) {
    if (auto* button = qobject_cast<QAbstractButton*>(p.control.data())) button->setDown(false);
    if (p.window && WaitingIn(p.window) == 0) {
        p.window->unsetCursor();
        if (gWatch) p.window->removeEventFilter(gWatch);
    }
}

// Call after p has left the queue.
void Dropped(const Pending& p) {
    ShowDone(p);
    Log(p.name + " dropped: its window has closed");
}

void Start(const std::string& name, const std::function<void()>& action) {
    if (Observer()) Observer()(name);
    try {
        action();
    } catch (const std::exception& e) {
        Log(name + " failed: " + e.what());
    } catch (...) {
        Log(name + " failed");
    }
}

void RunNext();

// Each waiting action runs from an event of its own.
void Post() {
    if (gPosted || Queue().empty() || !QCoreApplication::instance()) return;
    gPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunNext(); }, Qt::QueuedConnection);
}

void RunNext() {
    gPosted = false;
    while (!Queue().empty()) {
        // Busy again: the end of that work posts the next attempt.
        if (BusyState::IsBusy()) return;
        Pending next = std::move(Queue().front());
        Queue().pop_front();
        if (next.hadWindow && (!next.window || !next.window->isVisible())) {
            Dropped(next);
            continue;
        }
        ShowDone(next);
        // The one behind may run inside a modal loop that this one opens.
        Post();
        Log(next.name + " runs now that the instrument is free");
        Start(next.name, next.action);
        break;
    }
    // Nothing holds back the clients' requests any more.
    if (Queue().empty()) BusyState::AnnounceIdle();
}

void Hook() {
    if (gHooked) return;
    gHooked = true;
    BusyState::AddOnIdle([] { Post(); });
}

}  // namespace

namespace UserAction {

bool Run(QWidget* control, const std::string& name, std::function<void()> action) {
    Hook();
    if (!BusyState::IsBusy() && Queue().empty()) {
        Start(name, action);
        return true;
    }
    if (control) {
        auto same =
            std::find_if(Queue().begin(), Queue().end(), [control](const Pending& p) { return p.control == control; });
        if (same != Queue().end()) {
            Log(name + " already waits: the newest choice counts");
            same->name = name;
            same->action = std::move(action);
            return false;
        }
    }
    Log(name + (BusyState::IsBusy() ? " waits: the instrument is busy" : " waits behind an earlier action"));
    Pending p;
    p.control = control;
    p.window = control ? control->window() : nullptr;
    p.hadWindow = p.window != nullptr;
    p.name = name;
    p.action = std::move(action);
    Queue().push_back(std::move(p));
    ShowWaiting(Queue().back());
    if (!BusyState::IsBusy()) Post();
    return false;
}

size_t Waiting() {
    // A window that was deleted took its actions with it.
    for (auto it = Queue().begin(); it != Queue().end();) {
        if (it->hadWindow && !it->window) {
            const Pending gone = std::move(*it);
            it = Queue().erase(it);
            Dropped(gone);
        } else {
            ++it;
        }
    }
    return Queue().size();
}

void DropFor(const QWidget* window) {
    if (!window) return;
    std::deque<Pending> dropped;
    for (auto it = Queue().begin(); it != Queue().end();) {
        if (it->window == window) {
            dropped.push_back(std::move(*it));
            it = Queue().erase(it);
        } else {
            ++it;
        }
    }
    for (const Pending& p : dropped) Dropped(p);
    if (!dropped.empty() && Queue().empty()) BusyState::AnnounceIdle();
}

void SetObserver(std::function<void(const std::string& name)> observer) { Observer() = std::move(observer); }

}  // namespace UserAction
