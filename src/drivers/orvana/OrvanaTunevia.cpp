/*
 * Ties one instrument's profile to a switch in the user ini. The constructor fixes the profile
 * name and has the client load that profile; without a name nothing is loaded and the switch stays
 * off. The ini is read again on each query, so a change counts from the next spectrum.
 */
#include "OrvanaTunevia.h"

#include "Config.h"
#include "InstrumentInterface.h"
#include "ProfileNameVisitor.h"

namespace {

const char* const kSection = "Tunevia";

}  // namespace

OrvanaTunevia::OrvanaTunevia(InstrumentInterface& instrument) {
    ProfileNameVisitor visitor;
    instrument.Accept(visitor);
    if (!visitor.HasName()) return;
    mProfileName = visitor.GetName();
    mClient.SelectProfile(instrument);
}

bool OrvanaTunevia::IsSupported() { return mClient.IsInstrumentProfiled(); }

void OrvanaTunevia::Enable(bool on) {
    // Without a name there is no key: the switch would land under an empty one.
    if (mProfileName.empty() || !mClient.IsInstrumentProfiled()) return;
    UserConfig::Instance().WriteKey(kSection, mProfileName, on ? "1" : "0");
}

bool OrvanaTunevia::IsEnabled() {
    if (mProfileName.empty()) return false;
    return UserConfig::Instance().ReadKey(kSection, mProfileName, "0") != "0" && mClient.IsInstrumentProfiled();
}

int OrvanaTunevia::GetStatus() {
    if (!mClient.IsInstrumentProfiled()) return 0;
    return IsEnabled() ? 1 : 3;
}

Spectrum OrvanaTunevia::ApplyProfile(const Spectrum& spectrum) {
    Spectrum profiled = spectrum;
    if (!IsEnabled()) return profiled;
    constexpr size_t kCount = Spectrum::Count;
    float in[kCount];
    float out[kCount];
    for (size_t i = 0; i < kCount; ++i) in[i] = spectrum[i];
    // IsEnabled was true, so the client has a component and fills out, which holds no values
    // before this call.
    mClient.Profiling(in, out);
    for (size_t i = 0; i < kCount; ++i) profiled[i] = out[i];
    return profiled;
}
