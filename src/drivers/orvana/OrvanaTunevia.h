#pragma once
// The embedded profile of a T72, T81/T83 or QS21/QS23 through the profiling
// client: whether the instrument is profiled, the user's switch for its
// profile (user ini, section "Tunevia", key = the profile's file name) and
// the profile applied to a spectrum. Nothing in the server makes one: the
// instrument's CreateTunevia stays empty.
#include <string>

#include "ColourTypes.h"
#include "Tunevia.h"
#include "TuneviaInterface.h"

class InstrumentInterface;

class OrvanaTunevia : public TuneviaInterface {
public:
    // Finds the instrument's profile name and has the client load it.
    explicit OrvanaTunevia(InstrumentInterface& instrument);

    bool IsSupported() override;
    // Stored only for a profiled instrument with a profile name.
    void Enable(bool on) override;
    bool IsEnabled() override;
    std::string GetProfileTextA() override { return "?"; }
    std::string GetProfileTextB() override { return "?"; }
    // 0 not profiled, 1 enabled, 3 not enabled.
    int GetStatus() override;

    // The spectrum through the profile when it is enabled, else unchanged.
    Spectrum ApplyProfile(const Spectrum& spectrum);

private:
    Tunevia mClient;
    std::string mProfileName;
};
