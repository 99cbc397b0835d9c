// The Pixora vendor library for the tests. Options double as the test's
// controls: "fake.connected", "fake.key", "fake.trigger", "fake.spectrum",
// "fake.calibrate" hold the results of the matching functions. Loaded into
// the real server, it takes options from the file that FAKE_PIXORA_SETTINGS
// names ("key value" lines), read again at every call.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::map<std::string, std::string> gOptions = {
    {"DeviceType", "Pixora"}, {"Version", "Pixora firmware build 1.7"}, {"SerialNumber", "PX-9"},
    {"PhysicalFilter", "1"},
};
void ReadSettingsFile() {
    const char* path = std::getenv("FAKE_PIXORA_SETTINGS");
    if (!path) return;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value) gOptions[key] = value;
}
int Result(const char* key) {
    ReadSettingsFile();
    return std::atoi(gOptions[key].c_str());
}
}  // namespace

EXPORT int PX_IsConnected() { return Result("fake.connected"); }
EXPORT int PX_KeyPressed() { return Result("fake.key"); }
EXPORT int PX_GetNumberOfAvailableSamples() { return 0; }
EXPORT int PX_Calibrate() { return Result("fake.calibrate"); }
EXPORT int PX_TriggerMeasurement() { return Result("fake.trigger"); }
EXPORT int PX_GetSpectrum(float* spectrum, int) {
    for (int i = 0; i < 36; ++i) spectrum[i] = 0.5f + 0.01f * static_cast<float>(i);
    return Result("fake.spectrum");
}
EXPORT int PX_GetTriStimulus() { return 0; }
EXPORT int PX_GetDensity() { return 0; }
EXPORT int PX_GetDensities() { return 0; }
EXPORT int PX_SetSubstrate() { return 0; }
EXPORT int PX_SetOption(const char* key, const char* value) {
    gOptions[key] = value;
    return 0;
}
EXPORT const char* PX_GetOption(const char* key) { return gOptions[key].c_str(); }
