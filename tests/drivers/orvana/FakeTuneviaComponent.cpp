// The profiling component for the tests. Besides the three calls of the
// component it exports controls: FakeTunevia_Set sets a status or flag
// ("status.profiled", "status.load", "status.profiling", "profiled",
// "loaded", "ok"), FakeTunevia_Get reads a counter ("loads", "profilings",
// "info") and FakeTunevia_LastPath / FakeTunevia_LastValues show what the
// client sent last. Profiling adds 1 to each of the 40 values and sets the
// int to 7.
#include <cstdint>
#include <map>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::map<std::string, int> gValues = {{"profiled", 1}, {"loaded", 1}, {"ok", 1}};
std::string gLastPath;
float gLastValues[40] = {};
}  // namespace

EXPORT int TuneviaIsInstrumentProfiled(int16_t* profiled) {
    *profiled = static_cast<int16_t>(gValues["profiled"]);
    return gValues["status.profiled"];
}

EXPORT int TuneviaLoadProfile(const char* path, int16_t* loaded) {
    ++gValues["loads"];
    gLastPath = path;
    *loaded = static_cast<int16_t>(gValues["loaded"]);
    return gValues["status.load"];
}

EXPORT int TuneviaProfiling(float* values, int* info, int16_t* ok) {
    ++gValues["profilings"];
    gValues["info"] = *info;
    for (int i = 0; i < 40; ++i) {
        gLastValues[i] = values[i];
        values[i] += 1.0f;
    }
    *info = 7;
    *ok = static_cast<int16_t>(gValues["ok"]);
    return gValues["status.profiling"];
}

EXPORT void FakeTunevia_Set(const char* key, int value) { gValues[key] = value; }
EXPORT int FakeTunevia_Get(const char* key) { return gValues[key]; }
EXPORT const char* FakeTunevia_LastPath() { return gLastPath.c_str(); }
EXPORT const float* FakeTunevia_LastValues() { return gLastValues; }
