#include "TalvexSetupDialogModel.h"

#include "BusyState.h"
#include "LogFile.h"
#include "InstrumentInterface.h"
#include "InstrumentManager.h"
#include "TuneviaInterface.h"

namespace {

// The instrument is asked only while the server is free: busy means an
// exchange or a request is in progress and this runs inside its waits.
bool Refused(const char* what) {
    if (!BusyState::IsBusy()) return false;
    LogFile::Instance().WriteLog(std::string("Talvex settings: ") + what + " refused: the instrument is busy", "Connect");
    return true;
}

}  // namespace

TalvexSetupDialogModel::TalvexSetupDialogModel(InstrumentManager* manager) : mManager(manager) {
    if (Refused("reading the profiler")) return;
    BusyState::Scope busy;
    if (std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia()) {
        mEnabled = tunevia->IsEnabled();
        // A profiler that does not answer reads as "not enabled"; that is no
        // state the OK button may write back.
        mRead = tunevia->IsSupported();
        mReadEnabled = mEnabled;
    }
}

std::shared_ptr<TuneviaInterface> TalvexSetupDialogModel::CreateTunevia() {
    std::shared_ptr<InstrumentInterface> instrument = mManager ? mManager->GetInstrument() : nullptr;
    return instrument ? instrument->CreateTunevia() : nullptr;
}

bool TalvexSetupDialogModel::IsTuneviaSupported() {
    if (Refused("reading the profiler")) return false;
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia && tunevia->IsSupported();
}

std::string TalvexSetupDialogModel::GetProfileTextA() {
    if (Refused("reading a profile")) return "?";
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia ? tunevia->GetProfileTextA() : "?";
}

std::string TalvexSetupDialogModel::GetProfileTextB() {
    if (Refused("reading a profile")) return "?";
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia ? tunevia->GetProfileTextB() : "?";
}

void TalvexSetupDialogModel::Apply() {
    if (!mRead || mEnabled == mReadEnabled) return;
    if (Refused("switching the profiler")) return;
    BusyState::Scope busy;
    if (std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia()) {
        tunevia->Enable(mEnabled);
        mReadEnabled = mEnabled;
    }
}

bool TalvexSetupDialogModel::IsButtonEnabled(int) const { return false; }
