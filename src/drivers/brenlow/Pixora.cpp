/*
 * Drives one instrument through functions that the constructor fetches from a vendor library and
 * keeps as pointers until the destructor. Public methods that call the library test
 * IsLibraryLoaded first, and an integer result of 0 from its measuring and option calls counts as
 * success. Measuring sets the mode, triggers, and then has the spectrum written into mSpectrum; a
 * failed step leaves that all zeros.
 */
#include "Pixora.h"

#include <dlfcn.h>

#include <cstring>

#include "AssertFailed.h"
#include "Paths.h"

namespace {

template <typename F> void LookUp(void* module, const char* name, F& function) {
    void* symbol = dlsym(module, name);
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof function);
}

}  // namespace

Pixora::Pixora() : Pixora(Paths::Join(Paths::ProgramDir(), "Pixora.so")) {}

Pixora::Pixora(const String& libraryPath) {
    mModule = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Without a module the pointers stay null, so IsLibraryLoaded answers false and the library is
    // not called.
    if (!mModule) return;
    LookUp(mModule, "PX_IsConnected", mIsConnected);
    LookUp(mModule, "PX_KeyPressed", mKeyPressed);
    mGetNumberOfAvailableSamples = dlsym(mModule, "PX_GetNumberOfAvailableSamples");
    LookUp(mModule, "PX_Calibrate", mCalibrate);
    LookUp(mModule, "PX_TriggerMeasurement", mTriggerMeasurement);
    LookUp(mModule, "PX_GetSpectrum", mGetSpectrum);
    mGetTriStimulus = dlsym(mModule, "PX_GetTriStimulus");
    mGetDensity = dlsym(mModule, "PX_GetDensity");
    mGetDensities = dlsym(mModule, "PX_GetDensities");
    mSetSubstrate = dlsym(mModule, "PX_SetSubstrate");
    LookUp(mModule, "PX_SetOption", mSetOption);
    LookUp(mModule, "PX_GetOption", mGetOption);
}

Pixora::~Pixora() {
    mIsConnected = mKeyPressed = mCalibrate = mTriggerMeasurement = nullptr;
    mGetSpectrum = nullptr;
    mSetOption = nullptr;
    mGetOption = nullptr;
    if (mModule) dlclose(mModule);
}

bool Pixora::IsLibraryLoaded() const {
    // Exports that are looked up but not called count too, so a library lacking only PX_GetDensity
    // is refused as a whole.
    return mModule && mIsConnected && mKeyPressed && mGetNumberOfAvailableSamples && mCalibrate &&
           mTriggerMeasurement && mGetSpectrum && mGetTriStimulus && mGetDensity && mGetDensities && mSetSubstrate &&
           mSetOption && mGetOption;
}

// Callers must have tested IsLibraryLoaded, as mGetOption is called unchecked; a null answer
// becomes an empty text.
String Pixora::Option(const char* key) {
    const char* value = mGetOption(key);
    return value ? String(value) : String();
}

bool Pixora::Open(unsigned short, unsigned long) { return IsConnected(); }

bool Pixora::IsConnected() { return IsLibraryLoaded() && mIsConnected() == 0 && Option("DeviceType") == "Pixora"; }

String Pixora::GetSWVersion() {
    if (!IsLibraryLoaded()) return "";
    const String version = Option("Version");
    // A version text such as "Pixora 2.10" gives "2.10"; one without a blank is returned whole.
    const size_t blank = version.rfind(' ');
    return blank == String::npos ? version : version.substr(blank + 1);
}

String Pixora::GetSerialNumber() { return IsLibraryLoaded() ? Option("SerialNumber") : String(); }

String Pixora::GetDeviceName() { return IsLibraryLoaded() ? Option("DeviceType") : String(); }

int Pixora::GetFilter() {
    if (!IsLibraryLoaded()) return 1;
    const String filter = Option("PhysicalFilter");
    if (filter == "2") return 5;
    if (filter == "0") AssertFailed("\"this should not happen\" == 0", ".\\SOURCE\\Pixora", 186);
    return 1;
}

bool Pixora::IsMeasurementAvailable(int* available, int* kind) {
    *available = 0;
    // The poll takes the measurement itself once mKeyPressed answers 0. The key is tested first
    // because ExecMeasurement clears the spectrum, so a poll without a key press keeps the last
    // one.
    if (!IsLibraryLoaded() || mKeyPressed() != 0 || !ExecMeasurement()) return false;
    *available = 1;
    *kind = 9;
    return true;
}

bool Pixora::ExecMeasurement() {
    ClearSpectrum();
    if (!IsLibraryLoaded()) return false;
    if (mSetOption("MeasurementMode", "SingleReflectance") != 0) return false;
    if (!IsReadyToMeasure()) return false;
    if (mTriggerMeasurement() != 0) return false;
    if (mGetSpectrum(mSpectrum.data(), 0) != 0) {
        // The library may have written part of the values before it failed.
        ClearSpectrum();
        return false;
    }
    return true;
}

bool Pixora::Calibration() {
    ClearSpectrum();
    if (!IsLibraryLoaded()) return false;
    if (mSetOption("MeasurementMode", "SingleReflectance") != 0) return false;
    return mCalibrate() == 0;
}
