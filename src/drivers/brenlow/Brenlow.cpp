#include "Brenlow.h"

#include <dlfcn.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Application.h"
#include "CInstrumentWrapper.h"
#include "Config.h"
#include "DriverFolder.h"
#include "LogFile.h"
#include "Numbers.h"
#include "SearchProgressWindow.h"

namespace {

// Integer value of an ini text as the C library reads it: leading digits,
// 0 for none.
int IntegerOf(const String& text) { return static_cast<int>(Numbers::LeadingInteger(text)); }

// State shared by the waiting thread and the worker; the worker may still
// be returning when the waiter has seen the flag, so it is owned jointly.
struct InitJobState {
    std::mutex mutex;
    bool done = false;
    int result = -1;
};

// Counts the loads made by drivers; the newest one owns the library.
unsigned long gLoadGeneration = 0;

// A library may show windows of its own while it initialises; the window
// under the search's progress window (the device settings dialog) would
// cover them. Takes it out of sight when the progress window is the active
// one and returns it. It is minimised rather than hidden: hiding a dialog
// ends the modal loop it runs in. Widgets belong to the GUI thread, so this
// runs there.
QPointer<QWidget> PutAsideProgressParent() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto* progress = qobject_cast<SearchProgressWindow*>(QApplication::activeWindow());
    QWidget* parent = progress ? progress->parentWidget() : nullptr;
    if (!parent || !parent->isVisible() || parent->isMinimized()) return nullptr;
    parent->setWindowState(parent->windowState() | Qt::WindowMinimized);
    return parent;
}

void BringBack(const QPointer<QWidget>& parent) {
    if (!parent) return;
    parent->setWindowState(parent->windowState() & ~Qt::WindowMinimized);
    parent->raise();
}

}  // namespace

int RunInitDriver() {
    const QPointer<QWidget> putAside = PutAsideProgressParent();
    auto state = std::make_shared<InitJobState>();
    // The worker touches no window: widgets belong to the GUI thread here.
    std::thread worker([state] {
        const int result = InstrumentWrapper().InitializeDriver();
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->done = true;
    });
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Application::Reschedule();
        std::lock_guard lock(state->mutex);
        if (state->done) break;
    }
    // The worker has only to return now.
    worker.join();
    BringBack(putAside);
    return state->result;
}

Brenlow::Brenlow() = default;

Brenlow::Brenlow(String deviceName) : Brenlow(deviceName, deviceName) {}

Brenlow::Brenlow(String deviceName, const String& libraryName)
    : mDeviceName(std::move(deviceName)), mTexts(std::make_unique<TextSegment>("Brenlow")) {
    mLibraryPath = DriverFolder::LibraryPath(libraryName);
    CInstrumentWrapper& wrapper = InstrumentWrapper();
    wrapper.Unload();
    if (mLibraryPath.empty()) {
        LogFile::Instance().WriteLog("Driver library not loaded: \"" + libraryName + "\" names no driver folder",
                                     "QMTServ");
        return;
    }
    if (!wrapper.Load(mLibraryPath.c_str())) return;
    mLoadGeneration = ++gLoadGeneration;
    mDriverInstance = wrapper.GetDriverInstance();
    wrapper.SetInitialization(0);
    // A library without the head query is not one of ours.
    dlerror();
    if (mDriverInstance && dlsym(mDriverInstance, "ReadHead")) {
        DriverText language("ENGLISH");
        wrapper.SetLanguage(language.Data());
        mLoaded = true;
    } else {
        const char* error = mDriverInstance ? dlerror() : nullptr;
        LogFile::Instance().WriteLog("Driver library not used: " + mLibraryPath + " is no driver library (" +
                                         (error ? error : "it records no driver instance") + ")",
                                     "QMTServ");
    }
}

// A driver replaced by a newer one (every Connect makes a new driver, and the
// instrument list makes throw-away instruments) must not release the library
// the newer driver uses.
Brenlow::~Brenlow() {
    if (mLoadGeneration != 0 && mLoadGeneration == gLoadGeneration) UnloadLibrary();
}

void Brenlow::UnloadLibrary() { InstrumentWrapper().Unload(); }

bool Brenlow::IsConnected() {
    if (!GetSerialNumber().empty()) return true;
    DriverText text;
    return InstrumentWrapper().ReadHead(2, nullptr, nullptr, text.Data(), nullptr) == 0;
}

bool Brenlow::Initialize() {
    DriverText text("english");
    if (!mLoaded) return false;
    const bool ok = RunInitDriver() == 0;
    if (ok) InstrumentWrapper().ReadHead(38, nullptr, nullptr, text.Data(), nullptr);
    return ok;
}

int Brenlow::GetIlluminant() {
    const String text = UserConfig::Instance().ReadKey("Brenlow", "Illuminant", "");
    if (text.empty()) {
        UserConfig::Instance().WriteKey("Brenlow", "Illuminant", "1");
        return 1;
    }
    return IntegerOf(text);
}

int Brenlow::GetObserver() {
    const String text = UserConfig::Instance().ReadKey("Brenlow", "Observer", "");
    if (text.empty()) {
        UserConfig::Instance().WriteKey("Brenlow", "Observer", "0");
        return 0;
    }
    return IntegerOf(text);
}

void Brenlow::SetMeasuringCondition(int illuminant, int observer, int) {
    UserConfig::Instance().WriteKey("Brenlow", "Illuminant", std::to_string(illuminant));
    UserConfig::Instance().WriteKey("Brenlow", "Observer", std::to_string(observer));
}

bool Brenlow::GetSpectrum(float out[36]) {
    for (size_t i = 0; i < mSpectrum.size(); ++i) out[i] = mSpectrum[i];
    return true;
}

void Brenlow::Setup() { InstrumentWrapper().ControlPanel(); }
