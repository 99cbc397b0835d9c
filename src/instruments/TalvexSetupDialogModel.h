#pragma once
// The settings of a connected Talvex instrument: whether its embedded
// profiler is there, the profile switch, and the two profile texts. Every
// query asks the current instrument anew; the switch reaches the instrument
// only through Apply.
#include <memory>
#include <string>

class InstrumentManager;
class TuneviaInterface;

class TalvexSetupDialogModel {
public:
    // Reads the switch from the instrument.
    explicit TalvexSetupDialogModel(InstrumentManager* manager);

    bool IsTuneviaSupported();
    bool IsTuneviaEnabled() const { return mEnabled; }
    void SetTuneviaEnabled(bool on) { mEnabled = on; }
    std::string GetProfileTextA();
    std::string GetProfileTextB();

    // Sends the switch, when it was read from the instrument and the user
    // changed it since.
    void Apply();

    // The button bar's one button never works.
    bool IsButtonEnabled(int id) const;

private:
    std::shared_ptr<TuneviaInterface> CreateTunevia();

    InstrumentManager* mManager;
    bool mEnabled = false;
    // The switch as read; only then is there a state to change.
    bool mRead = false;
    bool mReadEnabled = false;
};
