#pragma once
// Client of the profiling component: finds the folder of instrument profiles,
// loads the profile of the connected instrument, asks whether the instrument
// is profiled and runs spectra through the loaded profile.
//
// The component is a shared library named by the application ini, section
// "Tunevia", key "ComponentLibrary", and loaded by that absolute path only.
// It exports three C functions; each returns a status (0 success) and sets a
// 16-bit flag (non-zero yes):
//   int TuneviaIsInstrumentProfiled(int16_t* profiled);
//   int TuneviaLoadProfile(const char* path, int16_t* loaded);
//   int TuneviaProfiling(float values[40], int* info, int16_t* ok);
// A failing status raises TuneviaError, which this client does not catch.
#include <cstdint>
#include <stdexcept>
#include <string>

class InstrumentInterface;

class TuneviaError : public std::runtime_error {
public:
    TuneviaError(const std::string& call, int status);
    int GetStatus() const { return mStatus; }

private:
    int mStatus;
};

class Tunevia {
public:
    // Loads the component; only when that succeeds is the profiles folder
    // read (same section, key "ProfilesLocation").
    Tunevia();
    virtual ~Tunevia();
    Tunevia(const Tunevia&) = delete;
    Tunevia& operator=(const Tunevia&) = delete;

    // Loads the instrument's profile from the profiles folder; the same
    // profile is loaded once and its result kept.
    bool SelectProfile(InstrumentInterface& instrument);
    bool IsInstrumentProfiled();
    // out[i] = the profiled in[i]; written whatever the component's flag
    // says, and left untouched without a component.
    bool Profiling(const float in[36], float out[36]);

private:
    std::string mProfilesLocation;
    std::string mLoadedPath;
    bool mLoaded = false;
    void* mModule = nullptr;
    int (*mIsInstrumentProfiled)(int16_t*) = nullptr;
    int (*mLoadProfile)(const char*, int16_t*) = nullptr;
    int (*mProfiling)(float*, int*, int16_t*) = nullptr;
};
