/*
 * Turns method calls into calls of C functions that dlsym finds by name in the library behind
 * gModule. Load sets gModule and Unload clears it, while the wrapper objects hold no state, so
 * copies drive the same library. The count of users and the recorded instance live inside the
 * library, so gModule has to point at the right one before either is asked. gModule has no lock,
 * so Load and Unload must not run beside other calls.
 */
#include "CInstrumentWrapper.h"

#include <dlfcn.h>

#include <cstring>

#include "Latin1.h"
#include "LogFile.h"

namespace {

// The one loaded driver library; null when none is.
void* gModule = nullptr;

// With no library loaded this must not reach dlsym: on Linux a null handle there means the global
// search scope, and a function of the same name elsewhere in the process could be found.
void* Lookup(const char* name) { return gModule ? dlsym(gModule, name) : nullptr; }

// R and Args have to spell out the export's real C signature, since dlsym yields a bare address
// and nothing checks the match. The bytes are copied because C++ does not guarantee a cast from an
// object pointer to a function pointer.
template <typename R, typename... Args> R (*ExportOf(const char* name))(Args...) {
    void* symbol = Lookup(name);
    R (*function)(Args...) = nullptr;
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
}

// Calls the export with the given arguments, or answers missing.
template <typename R, typename... Args> R Call(const char* name, R missing, Args... args) {
    // The types are passed on explicitly: Call<int, int, char*>(name, -1, code, text) calls an int
    // (*)(int, char*) and yields -1 if there is none.
    auto function = ExportOf<R, Args...>(name);
    return function ? function(args...) : missing;
}

// Serves exports whose one argument is a text buffer. Without the export the result is -1 even
// though missing has been copied in; a null missing leaves the buffer as it was, which the setters
// need because their text is input.
int CallText(const char* name, char* text, const char* missing) {
    auto function = ExportOf<int, char*>(name);
    if (function) return function(text);
    if (text && missing) std::strcpy(text, missing);
    return -1;
}

}  // namespace

// mText starts zero-filled and at most 4095 of its 4096 bytes are copied, so a longer initial is
// cut and still ends in a zero byte.
DriverText::DriverText(const char* initial) {
    if (initial) std::strncpy(mText.data(), initial, mText.size() - 1);
}

String DriverText::Text() {
    mText.back() = '\0';
    return Latin1ToUtf8(mText.data(), mText.size());
}

CInstrumentWrapper& InstrumentWrapper() {
    static CInstrumentWrapper wrapper;
    return wrapper;
}

// The count belongs to the library. Loading the same library twice leaves its count at 2 but holds
// one dlopen reference, so the first Unload only lowers the count to 1 and the second closes the
// library.
int CInstrumentWrapper::Load(const char* path) {
    // Asked of the old library, so it must come before gModule changes; with none loaded it is
    // null.
    DriverHandle previous = GetDriverInstance();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the equally named exports of one driver library from satisfying another's references.
    void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!handle) {
        // The loader's own words name the file and the cause (missing, not
        // a library, a library it needs is missing, ...).
        const char* error = path ? dlerror() : nullptr;
        LogFile::Instance().WriteLog(String("Driver library not loaded: ") + (error ? error : "no path given"),
                                     "QMTServ");
        return 0;
    }
    // GetReferenceCount goes through gModule, so the new library has to be in place first. A
    // library without that export answers -1 and takes the path of a first load.
    gModule = handle;
    // The library is in use already: share its own instance. A library that
    // counts users but recorded no instance keeps this load instead, or the
    // wrapper would report success with no library loaded.
    if (GetReferenceCount() > 0) {
        if (DriverHandle shared = GetDriverInstance()) {
            // Gives back the reference dlopen just took, since the recorded instance already holds
            // one; the shared handle is the one Unload closes later.
            dlclose(handle);
            gModule = shared;
            IncrementReferenceCount();
            return 1;
        }
        StoreDriverInstance(handle);
        IncrementReferenceCount();
        return 1;
    }
    // Unload acts on gModule, so it is pointed back at the old library for the moment. An old
    // count of 1 drops to 0 and closes it, 2 drops to 1 and leaves it open; either way the new
    // handle has to be set again afterwards.
    if (previous) {
        gModule = previous;
        Unload();
    }
    gModule = handle;
    StoreDriverInstance(handle);
    IncrementReferenceCount();
    return 1;
}

int CInstrumentWrapper::Unload() {
    // The local count is lowered alongside the library's own: 3 becomes 2 and the library stays, 1
    // becomes 0 and it is closed, and 0 closes it without another decrement.
    int count = GetReferenceCount();
    if (count > 0) {
        DecrementReferenceCount();
        --count;
    }
    if (count == 0 && gModule) {
        // This last call has to come before dlclose, after which the library's code may be
        // unmapped and a pointer from ExportOf is dead. Clearing gModule then sends later calls to
        // their defaults.
        if (auto readHead = ExportOf<int, int, double*, DriverLong*, char*>("ReadHead"))
            readHead(19, nullptr, nullptr, nullptr);
        dlclose(gModule);
        gModule = nullptr;
    }
    return 0;
}

int CInstrumentWrapper::ControlPanel() {
    auto function = ExportOf<int>("ControlPanel");
    if (!function) return -1;
    function();
    return 0;
}

int CInstrumentWrapper::ReadHead(int code, double* values, DriverLong* numbers, char* text, void*) {
    return Call<int, int, double*, DriverLong*, char*>("ReadHead", -1, code, values, numbers, text);
}

int CInstrumentWrapper::StoreDriverInstance(DriverHandle handle) {
    return Call<int, DriverHandle>("StoreDriverInstance", -1, handle);
}
DriverHandle CInstrumentWrapper::GetDriverInstance() { return Call<DriverHandle>("GetDriverInstance", nullptr); }
int CInstrumentWrapper::IncrementReferenceCount() { return Call<int>("IncrementReferenceCount", -1); }
int CInstrumentWrapper::DecrementReferenceCount() { return Call<int>("DecrementReferenceCount", -1); }
int CInstrumentWrapper::GetReferenceCount() { return Call<int>("GetReferenceCount", -1); }
int CInstrumentWrapper::InitializeDriver() { return Call<int>("InitializeDriver", -1); }
int CInstrumentWrapper::GetInitialization() { return Call<int>("GetInitialization", -1); }
int CInstrumentWrapper::SetInitialization(int value) { return Call<int, int>("SetInitialization", -1, value); }

int CInstrumentWrapper::GetEmulationName(char* text) { return CallText("GetEmulationName", text, ""); }
int CInstrumentWrapper::GetInstrumentName(char* text) { return CallText("GetInstrumentName", text, ""); }
int CInstrumentWrapper::GetDriverVersion(char* text) { return CallText("GetDriverVersion", text, ""); }
int CInstrumentWrapper::GetPort(char* text) { return CallText("GetPort", text, ""); }
int CInstrumentWrapper::SetPort(char* text) { return CallText("SetPort", text, nullptr); }
int CInstrumentWrapper::GetLanguage(char* text) { return CallText("GetLanguage", text, ""); }
int CInstrumentWrapper::SetLanguage(char* text) { return CallText("SetLanguage", text, nullptr); }
int CInstrumentWrapper::GetAngleLabel(char* text, int angle) {
    auto function = ExportOf<int, char*, int>("GetAngleLabel");
    if (function) return function(text, angle);
    if (text) text[0] = '\0';
    return -1;
}
int CInstrumentWrapper::GetMeasurementStatus(char* text) { return CallText("GetMeasurementStatus", text, ""); }
int CInstrumentWrapper::GetCalibrationStatus(char* text) { return CallText("GetCalibrationStatus", text, ""); }
int CInstrumentWrapper::GetInstrumentStatus(char* text) { return CallText("GetInstrumentStatus", text, ""); }
int CInstrumentWrapper::GetCurrentStatus(char* text) { return CallText("GetCurrentStatus", text, ""); }
int CInstrumentWrapper::GetPROMNumber(char* text) { return CallText("GetPROMNumber", text, ""); }
int CInstrumentWrapper::GetSerialNumber(char* text) { return CallText("GetSerialNumber", text, "n/a"); }
int CInstrumentWrapper::GetFirmwareVersion(char* text) { return CallText("GetFirmwareVersion", text, ""); }
// A missing export leaves text untouched, so the buffer should hold a terminated text beforehand,
// as a new DriverText does.
int CInstrumentWrapper::GetErrorMessage(int code, char* text) {
    return Call<int, int, char*>("GetErrorMessage", -1, code, text);
}
int CInstrumentWrapper::GetLightLevelTestResults(char* text) {
    return CallText("GetLightLevelTestResults", text, nullptr);
}
int CInstrumentWrapper::GetLightLevelTestErrors(char* text) { return CallText("GetLightLevelTestErrors", text, nullptr); }

// The included list makes the declarations in the header and the bodies here, so an entry added to
// it yields both. #name turns the method name into the export name, so the two must be equal for
// an entry in the list.
#define VIREON_WRAPPER_QUERY(name) \
    int CInstrumentWrapper::name() { return Call<int>(#name, -1); }
#define VIREON_WRAPPER_SETTER(name) \
    int CInstrumentWrapper::name(int value) { return Call<int, int>(#name, -1, value); }
#include "CInstrumentWrapperExports.inc"
#undef VIREON_WRAPPER_QUERY
#undef VIREON_WRAPPER_SETTER

// A missing export reads as no for these questions, where -1 would count as true. The two UV
// setters share the 0, so their result does not tell whether the library has them.
int CInstrumentWrapper::SCISCESupported() { return Call<int>("SCISCESupported", 0); }
int CInstrumentWrapper::IsSCISupported() { return Call<int>("SCISupported", 0); }
int CInstrumentWrapper::IsSCESupported() { return Call<int>("SCESupported", 0); }
int CInstrumentWrapper::SetUVIncluded() { return Call<int>("SetUVIncluded", 0); }
int CInstrumentWrapper::SetUVExcluded() { return Call<int>("SetUVExcluded", 0); }
int CInstrumentWrapper::IsUVIncluded() { return Call<int>("IsUVIncluded", 0); }
int CInstrumentWrapper::IsUVExcluded() { return Call<int>("IsUVExcluded", 0); }
int CInstrumentWrapper::IsUVPartial() { return Call<int>("IsUVPartial", 0); }
int CInstrumentWrapper::IsLightLevelTestSupported() { return Call<int>("IsLightLevelTestSupported", 0); }
int CInstrumentWrapper::IsTranslucencyCorrectionRequired() {
    return Call<int>("IsTranslucencyCorrectionRequired", 0);
}
int CInstrumentWrapper::IsProfiled() { return Call<int>("IsProfiled", 0); }
int CInstrumentWrapper::GlossSupported() { return Call<int>("GlossSupported", 0); }
int CInstrumentWrapper::IsEmbeddedTuneviaEnabled() { return Call<int>("IsEmbeddedTuneviaEnabled", 0); }
int CInstrumentWrapper::IsEmbeddedProfileExpired() { return Call<int>("IsEmbeddedTuneviaExpired", 0); }
int CInstrumentWrapper::IsEmbeddedTuneviaSupported() { return Call<int>("IsEmbeddedTuneviaSupported", 0); }
int CInstrumentWrapper::IsEmbeddedTuneviaActive() { return Call<int>("IsEmbeddedTuneviaActive", 0); }

// Method and export names differ in these four, so they cannot come from the macro list.
int CInstrumentWrapper::CommunicationsEstablished() { return Call<int>("GetCommunications", -1); }
int CInstrumentWrapper::Calibrate() { return Call<int>("PerformCalibration", -1); }
int CInstrumentWrapper::CalibrateWhite() { return Call<int>("PerformWhiteCalibration", -1); }
int CInstrumentWrapper::CalibrateBlack() { return Call<int>("PerformBlackCalibration", -1); }

// 255 marks a missing export, because an unsigned char cannot hold -1.
unsigned char CInstrumentWrapper::GetParity() { return Call<unsigned char>("GetParity", 255); }
unsigned char CInstrumentWrapper::GetByteSize() { return Call<unsigned char>("GetByteSize", 255); }
unsigned char CInstrumentWrapper::GetStopBits() { return Call<unsigned char>("GetStopBits", 255); }
int CInstrumentWrapper::SetParity(unsigned char value) { return Call<int, unsigned char>("SetParity", -1, value); }
int CInstrumentWrapper::SetByteSize(unsigned char value) { return Call<int, unsigned char>("SetByteSize", -1, value); }
int CInstrumentWrapper::SetStopBits(unsigned char value) { return Call<int, unsigned char>("SetStopBits", -1, value); }
// -1 becomes 4294967295 in the unsigned 32-bit type, so a caller has to rule that value out before
// using the result as a rate.
DriverULong CInstrumentWrapper::GetBaudRate() { return Call<DriverULong>("GetBaudRate", DriverULong(-1)); }
int CInstrumentWrapper::SetBaudRate(DriverULong baud) { return Call<int, DriverULong>("SetBaudRate", -1, baud); }
DriverULong CInstrumentWrapper::GetDefaultBaudRate() {
    return Call<DriverULong>("GetDefaultBaudRate", DriverULong(-1));
}

// A missing export answers 31 here, which is nonzero like -1 and so does not pass for success
// where 0 is tested for.
int CInstrumentWrapper::SetSpecularComponent(int value) { return Call<int, int>("SetSpecularComponent", 31, value); }

// The measuring exports get no buffer size, so values must have room for all the library writes; a
// missing export gives -1 and leaves the buffer unchanged.
int CInstrumentWrapper::Measure(double* values) { return Call<int, double*>("PerformMeasurement", -1, values); }
int CInstrumentWrapper::Measure_SCI_SCE(double* values, char* mode) {
    return Call<int, double*, char*>("PerformMeasurementEx", -1, values, mode);
}
int CInstrumentWrapper::TriggerMeasurement(double* values, int trigger) {
    return Call<int, double*, int>("PerformTriggerMeasurement", -1, values, trigger);
}
int CInstrumentWrapper::TriggerMeasurement_SCI_SCE(double* values, int trigger) {
    return Call<int, double*, int>("PerformTriggerMeasurement_SCI_SCE", -1, values, trigger);
}
int CInstrumentWrapper::RemoteMeasure(double* values) {
    return Call<int, double*>("PerformRemoteMeasurement", -1, values);
}
int CInstrumentWrapper::RemoteMeasure_SCI_SCE(double* values, char* mode) {
    return Call<int, double*, char*>("PerformRemoteMeasurementEx", -1, values, mode);
}
int CInstrumentWrapper::MeasureGloss(double* values, char* mode, double* gloss) {
    return Call<int, double*, char*, double*>("PerformGlossMeasurement", -1, values, mode, gloss);
}
int CInstrumentWrapper::RemoteMeasureGloss(double* values, char* mode, double* gloss) {
    return Call<int, double*, char*, double*>("PerformRemoteGlossMeasurement", -1, values, mode, gloss);
}
int CInstrumentWrapper::GetGanzGriesserParameters(double& a, double& b, double& c, double& d, double& e, double& f,
                                                  double& g, double& h, double& i) {
    auto function = ExportOf<int, double&, double&, double&, double&, double&, double&, double&, double&, double&>(
        "GetGanzGriesserParameters");
    return function ? function(a, b, c, d, e, f, g, h, i) : -1;
}

// Sizes are numbered from the largest down, 0 to 4, for lens and aperture alike, so a larger
// number means a smaller size.
int CInstrumentWrapper::SetLensExtraLarge() { return SetLensSize(0); }
int CInstrumentWrapper::SetLensLarge() { return SetLensSize(1); }
int CInstrumentWrapper::SetLensMeduim() { return SetLensSize(2); }
int CInstrumentWrapper::SetLensSmall() { return SetLensSize(3); }
int CInstrumentWrapper::SetLensVerySmall() { return SetLensSize(4); }
int CInstrumentWrapper::SetApertureExtraLarge() { return SetApertureSize(0); }
int CInstrumentWrapper::SetApertureLarge() { return SetApertureSize(1); }
int CInstrumentWrapper::SetApertureMedium() { return SetApertureSize(2); }
int CInstrumentWrapper::SetApertureSmall() { return SetApertureSize(3); }
int CInstrumentWrapper::SetApertureVerySmall() { return SetApertureSize(4); }

int CInstrumentWrapper::InstrumentInitTranslation(void* table) {
    Call<int, void*>("InstrumentInitTranslation", -1, table);
    return -1;
}
int CInstrumentWrapper::InstrumentExitTranslation(void* table) {
    Call<int, void*>("InstrumentExitTranslation", -1, table);
    return -1;
}
int CInstrumentWrapper::InstrumentEditTranslation(void* table) {
    return Call<int, void*>("InstrumentEditTranslation", -1, table);
}
int CInstrumentWrapper::InstrumentTranslationTarget(DriverHandle* instance, unsigned char** target) {
    Call<int, DriverHandle*, unsigned char**>("InstrumentTranslationTarget", -1, instance, target);
    return -1;
}

DriverLong CInstrumentWrapper::SendEmbeddedProfile(const char* profile, DriverLong length) {
    return Call<DriverLong, const char*, DriverLong>("SendEmbeddedProfile", 0, profile, length);
}
DriverLong CInstrumentWrapper::SendEmbeddedProfile_ByteArray(unsigned char* profile, DriverLong length) {
    return Call<DriverLong, unsigned char*, DriverLong>("SendEmbeddedProfile_ByteArray", 0, profile, length);
}
DriverLong CInstrumentWrapper::GetEmbeddedProfile(char* profile) {
    return Call<DriverLong, char*>("GetEmbeddedProfile", 0, profile);
}
// These two do not ask the library: they answer 0 without a lookup.
DriverLong CInstrumentWrapper::DisableEmbeddedTunevia() { return 0; }
DriverLong CInstrumentWrapper::EnableEmbeddedTunevia() { return 0; }
int CInstrumentWrapper::IsConfiguredToProfile(int* configured, char* text) {
    return Call<int, int*, char*>("IsConfiguredToProfile", 1, configured, text);
}

DriverLong CInstrumentWrapper::UnsolicitedCallback(DriverLong callback) { return SetUnsolicitedCallback(callback); }
// The export's own answer is dropped: 0 means the callback was handed over, 31 that the library
// has no such export.
DriverLong CInstrumentWrapper::SetUnsolicitedCallback(DriverLong callback) {
    auto function = ExportOf<DriverLong, DriverLong>("SetUnsolicitedCallback");
    if (!function) return 31;
    function(callback);
    return 0;
}
DriverLong CInstrumentWrapper::StartUnsolicitedCallback() { return Call<DriverLong>("StartUnsolicitedCallback", 31); }
DriverLong CInstrumentWrapper::SetUnsolicitedCallbackMode(DriverLong mode) {
    return Call<DriverLong, DriverLong>("SetUnsolicitedCallbackMode", 31, mode);
}
DriverLong CInstrumentWrapper::GetUnsolicitedCallbackMode() {
    return Call<DriverLong>("GetUnsolicitedCallbackMode", 31);
}
DriverLong CInstrumentWrapper::EnableDriverUI() { return Call<DriverLong>("EnableDriverUI", 31); }
DriverLong CInstrumentWrapper::DisableDriverUI() { return Call<DriverLong>("DisableDriverUI", 31); }
DriverLong CInstrumentWrapper::EnableAutoBaud() { return Call<DriverLong>("EnableAutoBaud", 31); }
DriverLong CInstrumentWrapper::DisableAutoBaud() { return Call<DriverLong>("DisableAutoBaud", 31); }
// The default is 0 rather than 31, because 31 would read as enabled.
int CInstrumentWrapper::IsAutoBaudEnabled() { return Call<int>("IsAutoBaudEnabled", 0); }
DriverLong CInstrumentWrapper::SetWhiteReference() { return Call<DriverLong>("SetWhiteReference", 31); }
