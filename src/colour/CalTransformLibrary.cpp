/*
 * Loads a shared library, looks up one function in it and sends spectra through that function. The
 * constructor settles the outcome once: mFunction is either set or stays null, and Transform picks
 * between the library and a plain copy by that pointer alone.
 */
#include "CalTransformLibrary.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <memory>

#include "LogFile.h"
#include "Paths.h"

namespace {

std::unique_ptr<CalTransformLibrary>& Holder() {
    static std::unique_ptr<CalTransformLibrary> holder;
    return holder;
}

}  // namespace

CalTransformLibrary& CalTransformLibrary::Instance() {
    if (!Holder()) Holder() = std::make_unique<CalTransformLibrary>(Paths::Join(Paths::ProgramDir(), FileName));
    return *Holder();
}

// Destroys the held object, so a reference taken earlier from Instance must not be used
// afterwards.
void CalTransformLibrary::Reset() { Holder().reset(); }

CalTransformLibrary::CalTransformLibrary(const String& path) {
    std::error_code ec;
    // Never a search: only the file at this place is loaded.
    const String absolute = std::filesystem::absolute(path, ec).string();
    // RTLD_NOW resolves undefined functions during the load, so a library that lacks one fails
    // here and not in the middle of a transform.
    void* handle = ec ? nullptr : ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        // If the path could not be made absolute, dlopen was not called and dlerror may have
        // nothing to report; the path is logged in that case.
        LogFile::Instance().WriteLog("Calibration transform library not loaded (" + String(error ? error : path) +
                                         "); spectra are passed on unconverted",
                                     "OVGA");
        return;
    }
    mFunction = reinterpret_cast<Function>(::dlsym(handle, FunctionName));
    if (!mFunction) {
        LogFile::Instance().WriteLog("Calibration transform library " + absolute + " lacks " + FunctionName +
                                         "; spectra are passed on unconverted",
                                     "OVGA");
        ::dlclose(handle);
    }
}

int CalTransformLibrary::Transform(double* input, int count, int from, int to, int polarized,
                                   double* output) const {
    if (mFunction) return mFunction(input, count, from, to, polarized, output);
    // A count of zero or less copies nothing and still returns 0.
    if (count > 0) std::copy(input, input + count, output);
    return 0;
}
