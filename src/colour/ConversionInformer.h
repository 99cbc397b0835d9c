#pragma once
// Shows, for a while, which standard conversion the server just ran: a small
// window with the two standards' names. Meant for checking an installation;
// the application ini's "Debug" "ConversionInfo" gives the milliseconds the
// window stays after the last conversion, and 0 (the default) shows nothing.
#include <QTimer>
#include <memory>

class ConversionInfoWindow;

class ConversionInformer {
public:
    // The process-wide informer, created (and configured) on first use.
    static std::shared_ptr<ConversionInformer> Instance();

    // Reads its time-out from the application ini.
    ConversionInformer();
    ~ConversionInformer();
    ConversionInformer(const ConversionInformer&) = delete;
    ConversionInformer& operator=(const ConversionInformer&) = delete;

    // Opens the window (or reuses the open one), names the standards and
    // starts the time-out again. Does nothing when the time-out is 0 or the
    // process has no windows.
    void Show(int from, int to);
    // The time-out's handler: closes the window.
    void TimeoutHdl();

    int GetTimeout() const { return mTimer.interval(); }
    bool IsTimerActive() const { return mTimer.isActive(); }
    // The open window, or null.
    ConversionInfoWindow* GetWindow() const { return mWindow.get(); }

private:
    std::shared_ptr<ConversionInfoWindow> mWindow;
    QTimer mTimer;
};
