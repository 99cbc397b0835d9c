/*
 * Binds to a profiling component at run time and passes profile loads, queries and spectra to it.
 * The constructor leaves mModule null unless the library and all three functions are found. The
 * other methods test mModule, or the profiles folder that is read only after a successful load,
 * before they call through a function pointer. SelectProfile hands over a path and Profiling only
 * values, so the loaded profile lives in the component. A non-zero status leaves as an exception,
 * a zero flag as false.
 */
#include "Tunevia.h"

#include <cstring>
#include <dlfcn.h>

#include "Config.h"
#include "InstrumentInterface.h"
#include "LogFile.h"
#include "Paths.h"
#include "ProfileNameVisitor.h"

namespace {

const char* const kSection = "Tunevia";
const char* const kLibraryKey = "ComponentLibrary";
const char* const kLocationKey = "ProfilesLocation";

// The profiling call takes 40 values; the 36 bands sit from entry 2 on,
// scaled to percent.
constexpr int kProfilingValues = 40;
constexpr int kFirstBandEntry = 2;
constexpr float kScale = 100.0f;

void Log(const std::string& text) { LogFile::Instance().WriteLog(text, kSection); }

template <typename F> bool LookUp(void* module, const char* name, F& function) {
    void* symbol = dlsym(module, name);
    static_assert(sizeof(function) == sizeof(symbol));
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer; the assertion above keeps the sizes equal.
    std::memcpy(&function, &symbol, sizeof function);
    return symbol != nullptr;
}

std::string LoaderError() {
    const char* error = dlerror();
    return error ? error : "no reason given";
}

void Check(const char* call, int status) {
    if (status != 0) throw TuneviaError(call, status);
}

}  // namespace

TuneviaError::TuneviaError(const std::string& call, int status)
    : std::runtime_error(call + " failed with status " + std::to_string(status)), mStatus(status) {}

Tunevia::Tunevia() {
    const std::string library = AppConfig::Instance().ReadKey(kSection, kLibraryKey, "");
    // Never through the loader's search path: a bare or relative name could
    // load whatever lies there.
    if (!library.empty() && library.front() != '/') {
        Log("Tunevia: component not loaded: " + library + " is no absolute path");
    } else if (!library.empty()) {
        // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
        mModule = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!mModule) Log("Tunevia: component not loaded: " + LoaderError());
    }
    if (mModule && !(LookUp(mModule, "TuneviaIsInstrumentProfiled", mIsInstrumentProfiled) &&
                     LookUp(mModule, "TuneviaLoadProfile", mLoadProfile) &&
                     LookUp(mModule, "TuneviaProfiling", mProfiling))) {
        Log("Tunevia: component not used: " + LoaderError());
        dlclose(mModule);
        mModule = nullptr;
    }
    Log("Tunevia");
    if (!mModule) return;
    mProfilesLocation = AppConfig::Instance().ReadKey(kSection, kLocationKey, "");
    Log("TuneviaPath: " + mProfilesLocation);
}

Tunevia::~Tunevia() {
    if (mModule) dlclose(mModule);
}

bool Tunevia::SelectProfile(InstrumentInterface& instrument) {
    Log("Tunevia: SelectProfile");
    bool result = false;
    // A folder is set only when the component was loaded, so this test also guards mLoadProfile
    // against null.
    if (!mProfilesLocation.empty()) {
        ProfileNameVisitor visitor;
        instrument.Accept(visitor);
        if (!visitor.HasName()) return false;
        const std::string path = Paths::Join(mProfilesLocation, visitor.GetName());
        Log("Tunevia: ProfilePath " + path);
        if (path != mLoadedPath) {
            Log("LoadProfile");
            int16_t loaded = 0;
            // A failing status throws before the path is remembered, so the next call for it loads
            // again; a zero flag is remembered and returned without another load.
            Check("LoadProfile", mLoadProfile(path.c_str(), &loaded));
            result = loaded != 0;
            mLoadedPath = path;
            mLoaded = result;
        } else {
            result = mLoaded;
        }
    }
    Log(result ? "Tunevia: ProfileLoadSuccess: 1" : "Tunevia: ProfileLoadSuccess: 0");
    return result;
}

bool Tunevia::IsInstrumentProfiled() {
    Log("Tunevia: Instrument Profiled");
    if (!mModule) return false;
    int16_t profiled = 0;
    Check("IsInstrumentProfiled", mIsInstrumentProfiled(&profiled));
    return profiled != 0;
}

bool Tunevia::Profiling(const float in[36], float out[36]) {
    if (!mModule) return false;
    float values[kProfilingValues] = {};
    // With in[0] = 0.5, values[2] becomes 50; in[35] lands in values[37]. Entries 0, 1, 38 and 39
    // stay zero.
    for (int i = 0; i < 36; ++i) values[i + kFirstBandEntry] = in[i] * kScale;
    int info = 0;
    Log("Tunevia: Profiling");
    int16_t ok = 0;
    Check("Profiling", mProfiling(values, &info, &ok));
    for (int i = 0; i < 36; ++i) out[i] = values[i + kFirstBandEntry] / kScale;
    return ok != 0;
}
