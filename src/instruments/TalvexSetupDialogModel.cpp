#include "TalvexSetupDialogModel.h"

#include "BusyState.h"
#include "InstrumentInterface.h"
#include "InstrumentManager.h"
#include "TuneviaInterface.h"

TalvexSetupDialogModel::TalvexSetupDialogModel(InstrumentManager* manager) : mManager(manager) {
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
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia && tunevia->IsSupported();
}

std::string TalvexSetupDialogModel::GetProfileTextA() {
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia ? tunevia->GetProfileTextA() : "?";
}

std::string TalvexSetupDialogModel::GetProfileTextB() {
    BusyState::Scope busy;
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia ? tunevia->GetProfileTextB() : "?";
}

void TalvexSetupDialogModel::Apply() {
    if (!mRead || mEnabled == mReadEnabled) return;
    BusyState::Scope busy;
    if (std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia()) {
        tunevia->Enable(mEnabled);
        mReadEnabled = mEnabled;
    }
}

bool TalvexSetupDialogModel::IsButtonEnabled(int) const { return false; }
