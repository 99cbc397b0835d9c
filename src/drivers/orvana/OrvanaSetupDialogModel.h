#pragma once
// The settings of a connected T42/T72/T81/T83/QS21/QS23 instrument behind
// its setup dialog: measuring at the instrument, the embedded profiler when
// there is one, and the mounted physical filter with the question after
// connecting. The values are read when the model is made; only Apply hands
// them to the instrument and the user ini.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class InstrumentManager;
class OrvanaInstrument;
class TuneviaInterface;

class OrvanaSetupDialogModel {
public:
    // A view learns of a change by its name ("GeneralUpdate").
    using View = std::function<void(const std::string& change)>;

    explicit OrvanaSetupDialogModel(InstrumentManager* manager);

    bool GetMeasureAtDevice() const { return mMeasureAtDevice; }
    void SetMeasureAtDevice(bool on) { mMeasureAtDevice = on; }
    bool IsTuneviaSupported();
    bool IsTuneviaEnabled() const { return mProfilerEnabled; }
    // Notifies the views with "GeneralUpdate".
    void SetTuneviaEnabled(bool on);
    bool CanChangePhysicalFilter();
    bool GetAskForFilter() const { return mAskForFilter; }
    void SetAskForFilter(bool ask) { mAskForFilter = ask; }
    // Filter index 0 to 3.
    int GetFilter() const { return mFilter; }
    void SetFilter(int filter) { mFilter = filter; }

    // The profiler switch, then the measure-at-device command and the
    // settings of an Orvana instrument.
    void Apply();

    // Returns the key that RemoveView takes: a view that goes away removes
    // itself, or the next change would call into it.
    int AddView(View view);
    void RemoveView(int key);

private:
    std::shared_ptr<TuneviaInterface> CreateTunevia();
    // The current instrument when it is one of this family, else null.
    OrvanaInstrument* Orvana();
    void Notify(const std::string& change);

    InstrumentManager* mManager;
    bool mMeasureAtDevice = true;
    bool mProfilerEnabled = false;
    bool mAskForFilter = true;
    int mFilter = 0;
    std::vector<std::pair<int, View>> mViews;
    int mNextViewKey = 0;
};
