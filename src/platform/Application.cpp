#include "Application.h"

#include "BusyState.h"
#include "LogFile.h"
#include "PostOffice.h"
#include "UserAction.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const kLogSection = "Application";
void Log(const std::string& text) { LogFile::Instance().WriteLog(text, kLogSection); }

bool gInExecute = false;
// Set by the signal handlers too, so it must be lock-free.
std::atomic<bool> gQuitRequested {false};
static_assert(std::atomic<bool>::is_always_lock_free);
bool gQuitLogged = false;
int gNextIdleId = 1;
std::multimap<int, std::pair<int, std::function<void()>>>& IdleHandlers() {
    static std::multimap<int, std::pair<int, std::function<void()>>> handlers;
    return handlers;
}
QTimer* gIdleTimer = nullptr;

// An idle run yields to messages that wait for the server (they are served
// first), but not for ever: after this long it takes its turn between two.
constexpr std::chrono::milliseconds kIdleYieldLimit {1000};
std::optional<std::chrono::steady_clock::time_point> gIdleYieldingSince;

bool IdleRunMayStart() {
    // A person's action that waits goes first.
    if (!gInExecute || BusyState::IsBusy() || gQuitRequested || UserAction::Due()) return false;
    if (PostOffice::AnyMessagesWaiting()) {
        const auto now = std::chrono::steady_clock::now();
        if (!gIdleYieldingSince) gIdleYieldingSince = now;
        if (now - *gIdleYieldingSince < kIdleYieldLimit) return false;
    }
    gIdleYieldingSince.reset();
    return true;
}
// The request is logged once per event loop, with what asked for it.
void RequestQuit(const std::string& why) {
    gQuitRequested = true;
    if (!gQuitLogged) {
        gQuitLogged = true;
        Log("Quit requested: " + why);
    }
    // Not quit(): that asks every window to close first, and a window that
    // refuses (the settings dialog while it searches) would cancel the quit.
    // exit() ends every loop that runs, a start-up dialog's too (the event
    // loop proper has not started then).
    QCoreApplication::exit(0);
}

int gSignalPipe[2] = {-1, -1};

// Each byte in the pipe is the number of a signal that came.
void OnSignal(int signal) {
    gQuitRequested = true;
    char c = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// What the signals left in the pipe, as a text for the log ("" when none).
std::string DrainSignalPipe() {
    std::string names;
    char buf[16];
    for (ssize_t n; gSignalPipe[0] >= 0 && (n = ::read(gSignalPipe[0], buf, sizeof buf)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            const char* name = ::sigabbrev_np(static_cast<unsigned char>(buf[i]));
            const std::string text = name ? std::string("SIG") + name : std::to_string(buf[i]);
            if (names.find(text) == std::string::npos) names += (names.empty() ? "" : ", ") + text;
        }
    }
    return names;
}

// The loop has ended: the request is served. What runs after it (the
// shutdown's own exchanges) runs as usual until a further signal comes.
void EndQuitRequest() {
    // Cleared before the pipe is drained: a signal that comes between the two
    // sets it again and keeps it.
    gQuitRequested = false;
    gQuitLogged = false;
    DrainSignalPipe();
}

// Handlers first, from the first moment of the process: a signal before
// the event loop sets the mark and leaves its byte in the pipe.
void InstallSignalPipe() {
    if (gSignalPipe[0] >= 0) return;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

// Logs and serves the quit signals that came.
void ServeSignalPipe() {
    const std::string names = DrainSignalPipe();
    if (!names.empty()) RequestQuit(names);
}

// Once the application object exists, every event pass serves the pipe.
void WatchSignalPipe() {
    static QPointer<QSocketNotifier> notifier;
    if (notifier || gSignalPipe[0] < 0 || !QCoreApplication::instance()) return;
    notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier.data(), &QSocketNotifier::activated, [] { ServeSignalPipe(); });
}

void InstallSignalHandlers() {
    InstallSignalPipe();
    WatchSignalPipe();
}

// A soft limit below the hard one only makes the process fail sooner: Qt
// and GLib need descriptors of their own before anything else runs.
void RaiseDescriptorLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void Application::EnsureInstance(int& argc, char** argv) {
    if (QCoreApplication::instance()) return;
    RaiseDescriptorLimit();
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!display || !*display) && (!wayland || !*wayland) && (!platform || !*platform))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    WatchSignalPipe();
}

void Application::HandleQuitSignals() { InstallSignalPipe(); }

bool Application::HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return false;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

void Application::EnsureInstance() {
    static int argc = 1;
    static char name[] = "qmtser";
    static char* argv[] = {name, nullptr};
    EnsureInstance(argc, argv);
}

namespace {
int gReschedules = 0;
}

void Application::Reschedule() {
    if (!QCoreApplication::instance()) return;
    struct Pass {
        Pass() { ++gReschedules; }
        ~Pass() { --gReschedules; }
    } pass;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int Application::EventPassDepth() { return gReschedules + QThread::currentThread()->loopLevel(); }

void Application::RescheduleAndSleep(int milliseconds) {
    Reschedule();
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool Application::IsInExecute() { return gInExecute; }

int Application::Execute() {
    EnsureInstance();
    InstallSignalHandlers();
    // A signal that came before anything served the pipe is logged here.
    ServeSignalPipe();
    if (gQuitRequested) {
        // Asked before the loop ran: there is nothing to end.
        EndQuitRequest();
        return 0;
    }
    gInExecute = true;
    // The log is written when the loop has nothing else to do (and by its
    // own timer), not line by line.
    LogFile& log = LogFile::Instance();
    log.SetBuffered(true);
    QMetaObject::Connection flush = QObject::connect(QAbstractEventDispatcher::instance(),
                                                     &QAbstractEventDispatcher::aboutToBlock, [&log] { log.Flush(); });
    int rc = QCoreApplication::exec();
    QObject::disconnect(flush);
    gInExecute = false;
    EndQuitRequest();
    log.SetBuffered(false);
    return rc;
}

void Application::Quit() { RequestQuit("the program asked"); }

bool Application::QuitRequested() { return gQuitRequested; }

int Application::QuitSignalDescriptor() { return gSignalPipe[0]; }

int Application::InsertIdleHdl(std::function<void()> handler, int priority) {
    int id = gNextIdleId++;
    IdleHandlers().emplace(priority, std::make_pair(id, std::move(handler)));
    if (!gIdleTimer && QCoreApplication::instance()) {
        gIdleTimer = new QTimer(qApp);
        // Five times a second is often enough for notices checked once a
        // second, and keeps an idle server from waking up needlessly.
        gIdleTimer->setInterval(200);
        QObject::connect(gIdleTimer, &QTimer::timeout, [] {
            // No idle run starts while an exchange or a request is in
            // progress or requests wait, and instrument requests that arrive
            // during a run wait for it.
            if (IdleRunMayStart()) {
                BusyState::Scope busy;
                RunIdleHandlers();
            }
        });
        gIdleTimer->start();
    }
    return id;
}

void Application::RemoveIdleHdl(int id) {
    auto& h = IdleHandlers();
    for (auto it = h.begin(); it != h.end(); ++it) {
        if (it->second.first == id) {
            h.erase(it);
            return;
        }
    }
}

namespace {

QPointer<QWidget> gAppWindow;  // forgets a window that was deleted

// The user's Exit: the application window's close.
class AppWindowCloseWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == gAppWindow.data() && !gQuitRequested)
            RequestQuit("the application window was closed");
        return false;
    }
};
QPointer<AppWindowCloseWatch> gCloseWatch;

}  // namespace

QWidget* Application::GetAppWindow() { return gAppWindow; }

void Application::SetAppWindow(QWidget* window) {
    if (gAppWindow && gCloseWatch) gAppWindow->removeEventFilter(gCloseWatch);
    gAppWindow = window;
    if (!window) return;
    if (!gCloseWatch) gCloseWatch = new AppWindowCloseWatch(qApp);
    window->installEventFilter(gCloseWatch);
}

void Application::RunIdleHandlers() {
    // Copy: a handler may insert or remove handlers.
    std::vector<std::function<void()>> handlers;
    for (auto& [prio, entry] : IdleHandlers()) handlers.push_back(entry.second);
    for (auto& h : handlers) h();
}
