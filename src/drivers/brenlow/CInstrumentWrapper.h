#pragma once
// Facade over the one driver library of the second company's instruments
// that is loaded at a time. The library exports plain C functions by name;
// each method looks its export up at every call (a library may be replaced
// underneath) and returns a fixed default when the export is missing, so a
// missing export is never an error. 0 means success wherever a caller tests
// a result.
//
// The library's "long" is 32 bits wide (DriverLong), as on the platform the
// libraries were first written for.
#include <array>
#include <cstddef>
#include <cstdint>

#include "String.h"

using DriverLong = int32_t;
using DriverULong = uint32_t;
using DriverHandle = void*;

class CInstrumentWrapper {
public:
    CInstrumentWrapper() = default;
    CInstrumentWrapper(const CInstrumentWrapper&) {}
    CInstrumentWrapper& operator=(const CInstrumentWrapper&) { return *this; }
    virtual ~CInstrumentWrapper() = default;
    virtual int InitInstance() { return 1; }

    // Library handling. Load returns 1 when loaded, 0 when the library could
    // not be loaded (the previous one stays). Unload always returns 0.
    int Load(const char* path);
    int Unload();
    int ControlPanel();
    int ReadHead(int code, double* values, DriverLong* numbers, char* text, void* unused);
    int StoreDriverInstance(DriverHandle handle);
    DriverHandle GetDriverInstance();
    int IncrementReferenceCount();
    int DecrementReferenceCount();
    int GetReferenceCount();
    int InitializeDriver();
    int GetInitialization();
    int SetInitialization(int value);

    // Identity and texts; the caller's buffer receives a NUL-terminated text.
    int GetEmulationName(char* text);
    int GetInstrumentName(char* text);
    int GetDriverVersion(char* text);
    int GetPort(char* text);
    int SetPort(char* text);
    int GetLanguage(char* text);
    int SetLanguage(char* text);
    int GetAngleLabel(char* text, int angle);
    int GetMeasurementStatus(char* text);
    int GetCalibrationStatus(char* text);
    int GetInstrumentStatus(char* text);
    int GetCurrentStatus(char* text);
    int GetPROMNumber(char* text);
    int GetSerialNumber(char* text);
    int GetFirmwareVersion(char* text);
    int GetErrorMessage(int code, char* text);
    int GetLightLevelTestResults(char* text);
    int GetLightLevelTestErrors(char* text);

#define VIREON_WRAPPER_QUERY(name) int name();
#define VIREON_WRAPPER_SETTER(name) int name(int value);
#include "CInstrumentWrapperExports.inc"
#undef VIREON_WRAPPER_QUERY
#undef VIREON_WRAPPER_SETTER

    // Queries answered 0 when the export is missing.
    int SCISCESupported();
    int IsSCISupported();
    int IsSCESupported();
    int SetUVIncluded();
    int SetUVExcluded();
    int IsUVIncluded();
    int IsUVExcluded();
    int IsUVPartial();
    int IsLightLevelTestSupported();
    int IsTranslucencyCorrectionRequired();
    int IsProfiled();
    int GlossSupported();
    int IsEmbeddedTuneviaEnabled();
    int IsEmbeddedProfileExpired();
    int IsEmbeddedTuneviaSupported();
    int IsEmbeddedTuneviaActive();

    int CommunicationsEstablished();
    int Calibrate();
    int CalibrateWhite();
    int CalibrateBlack();

    // Serial line.
    unsigned char GetParity();
    unsigned char GetByteSize();
    unsigned char GetStopBits();
    int SetParity(unsigned char value);
    int SetByteSize(unsigned char value);
    int SetStopBits(unsigned char value);
    DriverULong GetBaudRate();
    int SetBaudRate(DriverULong baud);
    DriverULong GetDefaultBaudRate();

    int SetSpecularComponent(int value);

    // Measurement and calibration; values receive the library's spectrum.
    int Measure(double* values);
    int Measure_SCI_SCE(double* values, char* mode);
    int TriggerMeasurement(double* values, int trigger);
    int TriggerMeasurement_SCI_SCE(double* values, int trigger);
    int RemoteMeasure(double* values);
    int RemoteMeasure_SCI_SCE(double* values, char* mode);
    int MeasureGloss(double* values, char* mode, double* gloss);
    int RemoteMeasureGloss(double* values, char* mode, double* gloss);
    int GetGanzGriesserParameters(double& a, double& b, double& c, double& d, double& e, double& f, double& g,
                                  double& h, double& i);

    int SetLensExtraLarge();
    int SetLensLarge();
    int SetLensMeduim();
    int SetLensSmall();
    int SetLensVerySmall();
    int SetApertureExtraLarge();
    int SetApertureLarge();
    int SetApertureMedium();
    int SetApertureSmall();
    int SetApertureVerySmall();

    int InstrumentInitTranslation(void* table);
    int InstrumentExitTranslation(void* table);
    int InstrumentEditTranslation(void* table);
    int InstrumentTranslationTarget(DriverHandle* instance, unsigned char** target);

    // Embedded profiling.
    DriverLong SendEmbeddedProfile(const char* profile, DriverLong length);
    DriverLong SendEmbeddedProfile_ByteArray(unsigned char* profile, DriverLong length);
    DriverLong GetEmbeddedProfile(char* profile);
    DriverLong DisableEmbeddedTunevia();
    DriverLong EnableEmbeddedTunevia();
    int IsConfiguredToProfile(int* configured, char* text);

    // Callbacks and driver behaviour.
    DriverLong UnsolicitedCallback(DriverLong callback);
    DriverLong SetUnsolicitedCallback(DriverLong callback);
    DriverLong StartUnsolicitedCallback();
    DriverLong SetUnsolicitedCallbackMode(DriverLong mode);
    DriverLong GetUnsolicitedCallbackMode();
    DriverLong EnableDriverUI();
    DriverLong DisableDriverUI();
    DriverLong EnableAutoBaud();
    DriverLong DisableAutoBaud();
    int IsAutoBaudEnabled();
    DriverLong SetWhiteReference();
};

// A buffer for an export that writes a NUL-terminated text. The exports take
// no size, so the buffer is far larger than any text a library writes (the
// libraries were made for 128 and 260 bytes), and Text() reads it only up to
// its last byte, which it keeps a terminator whatever the library wrote.
class DriverText {
public:
    static constexpr size_t kCapacity = 4096;

    DriverText() = default;
    // Starts with initial in the buffer (cut to fit).
    explicit DriverText(const char* initial);

    char* Data() { return mText.data(); }
    // The text the library wrote, as UTF-8 (libraries write Latin-1).
    String Text();

private:
    std::array<char, kCapacity> mText {};
};

// The process-wide instance every user of a driver library calls.
CInstrumentWrapper& InstrumentWrapper();
