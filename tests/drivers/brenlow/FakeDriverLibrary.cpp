// A driver library of the second company's kind for the tests: the exports
// the server uses, with behaviour set through FakeSet and calls counted in
// the same table (FakeGet). Built twice: the full library, and with
// FAKE_BARE a library that exports nothing but a version text, so that
// every wrapper default shows.
//
// Loaded into the real server, it takes its settings from the file that the
// environment variable FAKE_DRIVER_SETTINGS names ("key value" lines), read
// again at every call, so a test steers it from outside.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::map<std::string, int>& Table() {
    static std::map<std::string, int> table = {
        {"present", 0},     {"has_serial", 1}, {"geometry", 1},   {"mode", 0},     {"sc", 0},
        {"calibrated", 1},  {"measure", 0},    {"interval", 10},  {"start", 400}, {"end", 700},
        {"calibrate", 0},   {"baud", 9600},    {"init", 0},       {"init_ms", 0},  {"refcount", 0},
        {"tunevia_supported", 0}, {"profiled", 0}, {"tunevia_enabled", 0}, {"tunevia_expired", 0},
        {"control_panel", 7}, {"lazy", 0},   {"next_mode", -1}, {"next_sc", -1},
    };
    return table;
}

void ReadSettingsFile() {
    const char* path = std::getenv("FAKE_DRIVER_SETTINGS");
    if (!path) return;
    std::ifstream in(path);
    std::string key;
    int value = 0;
    while (in >> key >> value) Table()[key] = value;
}

int& Value(const std::string& key) {
    ReadSettingsFile();
    return Table()[key];
}

}  // namespace

EXPORT int FakeGet(const char* key) { return Value(key); }
EXPORT void FakeSet(const char* key, int value) { Value(key) = value; }

EXPORT int GetFirmwareVersion(char* text) {
    std::strcpy(text, "2.31");
    return 0;
}

#ifndef FAKE_BARE

namespace {
int Count(const std::string& key) { return ++Table()[key]; }
std::string gPort;
void* gInstance = nullptr;
}  // namespace

EXPORT const char* FakePort() { return gPort.c_str(); }

EXPORT int GetReferenceCount() { return Value("refcount"); }
EXPORT int IncrementReferenceCount() { return ++Value("refcount"); }
EXPORT int DecrementReferenceCount() { return --Value("refcount"); }
EXPORT int StoreDriverInstance(void* instance) {
    gInstance = instance;
    return 0;
}
// "no_instance": the library counts its users but has no instance recorded.
EXPORT void* GetDriverInstance() { return Value("no_instance") ? nullptr : gInstance; }

EXPORT int ReadHead(int code, double*, int32_t*, char* text) {
    Count("readhead_" + std::to_string(code));
    // The close code comes right before the library is released, when the
    // table is gone; the environment keeps the trace for the test.
    if (code == 19) setenv("FAKE_DRIVER_CLOSED", "1", 1);
    if (code == 1 && text) std::strcpy(text, "HEAD-4711");
    if (code == 2) return Value("present") ? 0 : 1;
    return 0;
}

EXPORT int SetInitialization(int value) {
    Value("initialization") = value;
    return 0;
}
EXPORT int SetLanguage(char* text) {
    Value(std::string("language_") + text) = 1;
    return 0;
}
namespace {
std::atomic<bool> gInitHeld {false};
}  // namespace

// Held, an initialisation goes on until the host lets it go (from another
// thread than the one it runs on), for a minute at the most.
EXPORT void FakeHoldInit(int held) { gInitHeld = held != 0; }

EXPORT int InitializeDriver() {
    Count("initialize_calls");
    std::this_thread::sleep_for(std::chrono::milliseconds(Value("init_ms")));
    for (int i = 0; gInitHeld && i < 30000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Value("init");
}
// "panel_ms": the panel stays open that long and serves the host's event
// loop meanwhile, as a library's own modal dialog does; "panel_open" says
// whether it is open.
EXPORT int ControlPanel() {
    Count("control_panel_calls");
    if (const int ms = Value("panel_ms"); ms > 0 && QCoreApplication::instance()) {
        Value("panel_open") = 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Value("panel_open") = 0;
    }
    return Value("control_panel");
}

EXPORT int SetPort(char* text) {
    gPort = text;
    return 0;
}
EXPORT int SetBaudRate(uint32_t baud) { return Value("set_baud") = static_cast<int>(baud), 0; }
EXPORT int SetByteSize(unsigned char v) { return Value("set_bytesize") = v, 0; }
EXPORT int SetParity(unsigned char v) { return Value("set_parity") = v, 0; }
EXPORT int SetStopBits(unsigned char v) { return Value("set_stopbits") = v, 0; }
EXPORT int SetEmulationMode(int v) { return Value("set_emulation") = v, 0; }

EXPORT int GetSerialNumber(char* text) {
    Count("serial_calls");
    if (!Value("has_serial")) return 1;
    // "serial_length": a Latin-1 e-acute and then 'S' up to that many bytes,
    // with no terminator of its own.
    if (const int length = Value("serial_length"); length > 0) {
        std::memset(text, 'S', static_cast<size_t>(length));
        text[0] = '\xE9';
        return 0;
    }
    std::strcpy(text, "SN-0042");
    return 0;
}
EXPORT int GetGeometry() { return Value("geometry"); }
EXPORT int GetMode() { return Value("mode"); }
// "lazy": like some instruments, the library takes a new mode or specular
// setting over only with the next measurement.
EXPORT int SetMode(int mode) { return Value(Value("lazy") ? "next_mode" : "mode") = mode, 0; }
EXPORT int GetSpecularComponent() { return Value("sc"); }
EXPORT int SetSpecularComponent(int sc) { return Value(Value("lazy") ? "next_sc" : "sc") = sc, 0; }
EXPORT int Calibrated() { return Value("calibrated"); }
EXPORT int PerformCalibration() {
    Count("calibrate_calls");
    if (Value("calibrate") == 0) Value("calibrated") = 1;
    return Value("calibrate");
}

// Writes one value per interval from start to end; each value is its own
// wavelength in nm, so a test can see where it landed.
EXPORT int PerformMeasurement(double* values) {
    Count("measure_calls");
    for (const char* key : {"mode", "sc"}) {
        int& next = Value(std::string("next_") + key);
        if (next >= 0) Value(key) = next;
        next = -1;
    }
    if (Value("measure") != 0) return Value("measure");
    const int interval = Value("interval") > 0 ? Value("interval") : 10;
    for (int nm = Value("start"), i = 0; nm <= Value("end") && i < 200; nm += interval, ++i) values[i] = nm;
    return 0;
}
EXPORT int GetWavelengthInterval() { return Value("interval"); }
EXPORT int GetStartingWavelength() { return Value("start"); }
EXPORT int GetEndingWavelength() { return Value("end"); }
EXPORT uint32_t GetDefaultBaudRate() { return static_cast<uint32_t>(Value("baud")); }

EXPORT int SetLensSize(int size) { return Value("lens") = size, 0; }
EXPORT int SetApertureSize(int size) { return Value("aperture") = size, 0; }

EXPORT int IsEmbeddedTuneviaSupported() { return Value("tunevia_supported"); }
EXPORT int IsProfiled() { return Value("profiled"); }
EXPORT int IsEmbeddedTuneviaEnabled() { return Value("tunevia_enabled"); }
EXPORT int IsEmbeddedTuneviaExpired() { return Value("tunevia_expired"); }
EXPORT int EnableTunevia() { return Value("tunevia_enabled") = 1, 0; }
EXPORT int DisableTunevia() { return Value("tunevia_enabled") = 0, 0; }

#endif
