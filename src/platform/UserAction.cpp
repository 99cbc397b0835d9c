#include "UserAction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <exception>
#include <vector>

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

// An action that runs, with the windows that were open when it began: a
// click in one of them waits until it has returned; a window it opened
// meanwhile is above it.
struct Runs {
    std::string name;
    std::vector<QPointer<QWidget>> beneath;
};

std::vector<Runs>& Stack() {
    static std::vector<Runs> stack;
    return stack;
}

std::function<void(const std::string&)>& Observer() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

bool gPosted = false;
bool gHooked = false;

// The modal window on top (a box, the about box, a running action's
// dialog) when window lies beneath it: neither that window nor one opened
// from it.
QWidget* ModalAbove(const QWidget* window) {
    QWidget* modal = QApplication::activeModalWidget();
    for (const QWidget* w = window; w && modal; w = w->parentWidget())
        if (w == modal) return nullptr;
    return modal;
}

// Whether a click in window waits for the innermost running action: that
// window was open when the action began. A click without a window follows
// every running action.
bool UnderRunning(const QWidget* window) {
    if (Stack().empty()) return false;
    if (!window) return true;
    const std::vector<QPointer<QWidget>>& beneath = Stack().back().beneath;
    return std::any_of(beneath.begin(), beneath.end(), [window](const QPointer<QWidget>& w) { return w == window; });
}

// Whether a click in window may run now as far as the windows above it go:
// no modal window is open above it, and it is not beneath a running action.
bool Above(const QWidget* window) { return !ModalAbove(window) && !UnderRunning(window); }

bool Gone(const Pending& p) { return p.hadWindow && (!p.window || !p.window->isVisible()); }

// A window that was deleted made it Gone, so its window is null only when it
// had none.
bool MayRun(const Pending& p) { return !Gone(p) && Above(p.window); }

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

void Post();

// A window that closes may be the modal window that clicks beneath it wait
// for; they are looked at again once it has gone.
class ModalWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && !Queue().empty() && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            QMetaObject::invokeMethod(this, [] { Post(); }, Qt::QueuedConnection);
        return false;
    }
};
QPointer<ModalWatch> gModalWatch;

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

// Runs an action with the windows open now beneath it.
void Begin(const std::string& name, const std::function<void()>& action) {
    Runs runs;
    runs.name = name;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) runs.beneath.emplace_back(w);
    Stack().push_back(std::move(runs));
    struct Pop {
        ~Pop() { Stack().pop_back(); }
    } pop;
    // What waits behind it now waits for it to return, so the clients'
    // requests are served meanwhile, inside the window it may open.
    if (!UserAction::Due()) BusyState::AnnounceIdle();
    Start(name, action);
}

// Ran: the one behind it may go now, or the clients.
void AfterAction() {
    Post();
    if (!UserAction::Due()) BusyState::AnnounceIdle();
}

void RunNext() {
    gPosted = false;
    // Busy again: the end of that work posts the next attempt.
    if (BusyState::IsBusy()) return;
    for (auto it = Queue().begin(); it != Queue().end();) {
        if (Gone(*it)) {
            const Pending gone = std::move(*it);
            it = Queue().erase(it);
            Dropped(gone);
            continue;
        }
        if (!MayRun(*it)) {
            ++it;
            continue;
        }
        Pending next = std::move(*it);
        Queue().erase(it);
        ShowDone(next);
        Log(next.name + " runs now that the instrument is free");
        Begin(next.name, next.action);
        break;
    }
    AfterAction();
}

// The next action that may run does so from an event of its own.
void Post() {
    if (gPosted || !UserAction::Due() || !QCoreApplication::instance()) return;
    gPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunNext(); }, Qt::QueuedConnection);
}

void Hook() {
    if (!gModalWatch && QCoreApplication::instance()) {
        gModalWatch = new ModalWatch(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(gModalWatch);
    }
    if (gHooked) return;
    gHooked = true;
    BusyState::AddOnIdle([] { Post(); });
}

// What a click in window that may not run yet waits for.
std::string HeldBy(const QWidget* window) {
    return UnderRunning(window) ? Stack().back().name + " has ended" : "the window above it has closed";
}

}  // namespace

namespace UserAction {

bool Run(QWidget* control, const std::string& name, std::function<void()> action) {
    Hook();
    QWidget* window = control ? control->window() : nullptr;
    const bool follows = !Above(window);
    if (!BusyState::IsBusy() && !follows && !Due()) {
        Begin(name, action);
        AfterAction();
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
    if (BusyState::IsBusy())
        Log(name + " waits: the instrument is busy");
    else if (follows)
        Log(name + " waits until " + HeldBy(window));
    else
        Log(name + " waits behind an earlier action");
    Pending p;
    p.control = control;
    p.window = window;
    p.hadWindow = window != nullptr;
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

bool Due() { return std::any_of(Queue().begin(), Queue().end(), MayRun); }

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
    if (!dropped.empty() && !Due()) BusyState::AnnounceIdle();
}

void SetObserver(std::function<void(const std::string& name)> observer) { Observer() = std::move(observer); }

}  // namespace UserAction
