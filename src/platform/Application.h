#pragma once
// The GUI library's application services over Qt: the event loop, the queue
// pass that long waits run (Reschedule), and idle handlers.
#include <functional>

class QWidget;

class Application {
public:
    // Creates the QApplication when there is none yet. Without a display
    // (neither DISPLAY nor WAYLAND_DISPLAY) Qt's offscreen platform is chosen.
    // First raises the soft limit of open descriptors to the hard limit.
    static void EnsureInstance(int& argc, char** argv);
    static void EnsureInstance();
    // Makes SIGTERM, SIGINT and SIGHUP a quit request (QuitRequested) from
    // now on. A program calls it first, so that a quit during its start-up
    // ends that as it ends an exchange; the log names the signal at the next
    // event pass. Execute installs them too.
    static void HandleQuitSignals();
    // Whether a person can see the windows: false on the offscreen or
    // minimal platform (chosen by EnsureInstance or given) and with neither
    // DISPLAY nor WAYLAND_DISPLAY.
    static bool HasDisplay();

    // Processes pending window and post office events once.
    static void Reschedule();
    // How deep the event passes on the stack are: a running Reschedule or a
    // modal loop (a dialog, a message box) each adds one. Code that runs at a
    // greater depth than some caller was called from an event served there.
    static int EventPassDepth();
    // Reschedule, then sleep.
    static void RescheduleAndSleep(int milliseconds);

    static bool IsInExecute();
    // Runs the event loop until Quit (or SIGTERM/SIGINT/SIGHUP, or the
    // application window closed). A quit requested before it starts makes it return at once.
    static int Execute();
    // Ends the event loop once control is back in it, and requests the quit.
    static void Quit();

    // A quit request (SIGTERM, SIGINT, SIGHUP, Quit, the application window
    // closed) holds until Execute returns; one during the start-up ends the
    // dialog that is open, and no dialog opens after it. Every wait for an instrument ends when it
    // sees one, no exchange starts and no box waits for a person meanwhile,
    // so the loop ends within a second even during a long exchange. The
    // signals set it at once, before the event loop has served them.
    static bool QuitRequested();
    // Readable once a quit signal has come (-1 before the handlers are
    // installed): a wait on descriptors polls it beside its own to wake.
    static int QuitSignalDescriptor();

    // Idle handlers run on a short timer while the event loop runs, in order
    // of priority (lower first). Returns an id for RemoveIdleHdl.
    static int InsertIdleHdl(std::function<void()> handler, int priority);
    static void RemoveIdleHdl(int id);
    // Runs every idle handler once (tests drive the idle path with it).
    static void RunIdleHandlers();

    // The application's main window (none until the server creates it).
    // Closing it is the user's Exit: it requests the quit.
    static QWidget* GetAppWindow();
    static void SetAppWindow(QWidget* window);
};
