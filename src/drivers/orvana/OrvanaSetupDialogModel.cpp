#include "OrvanaSetupDialogModel.h"

#include "BusyState.h"
#include "InstrumentException.h"
#include "InstrumentManager.h"
#include "LogFile.h"
#include "MeasurementInterface.h"
#include "OrvanaInstrument.h"
#include "OrvanaSettings.h"
#include "TuneviaInterface.h"

OrvanaSetupDialogModel::OrvanaSetupDialogModel(InstrumentManager* manager) : mManager(manager) {
    if (std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia()) mProfilerEnabled = tunevia->IsEnabled();
    if (OrvanaInstrument* orvana = Orvana()) {
        mAskForFilter = ReadAskForFilter(orvana->GetDeviceId());
        // An instrument that lost its connection has no measurement object;
        // the filter then stays at index 0.
        try {
            mFilter = orvana->GetMeasurement().GetFilter();
        } catch (const InstrumentException&) {
        }
        mMeasureAtDevice = ReadMeasureAtDevice(orvana->GetDeviceId());
    }
}

std::shared_ptr<TuneviaInterface> OrvanaSetupDialogModel::CreateTunevia() {
    std::shared_ptr<InstrumentInterface> instrument = mManager ? mManager->GetInstrument() : nullptr;
    return instrument ? instrument->CreateTunevia() : nullptr;
}

OrvanaInstrument* OrvanaSetupDialogModel::Orvana() {
    return mManager ? dynamic_cast<OrvanaInstrument*>(mManager->GetInstrument().get()) : nullptr;
}

bool OrvanaSetupDialogModel::IsTuneviaSupported() {
    std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia();
    return tunevia && tunevia->IsSupported();
}

void OrvanaSetupDialogModel::SetTuneviaEnabled(bool on) {
    mProfilerEnabled = on;
    Notify("GeneralUpdate");
}

bool OrvanaSetupDialogModel::CanChangePhysicalFilter() {
    OrvanaInstrument* orvana = Orvana();
    // An instrument that no longer tells its name cannot say either.
    try {
        return orvana && orvana->CanChangePhysicalFilter();
    } catch (const InstrumentException&) {
        return false;
    }
}

void OrvanaSetupDialogModel::Apply() {
    // Written only while the server is free, and as one piece of work.
    if (BusyState::IsBusy()) {
        LogFile::Instance().WriteLog("Orvana settings refused: the instrument is busy", "Connect");
        return;
    }
    BusyState::Scope busy;
    if (std::shared_ptr<TuneviaInterface> tunevia = CreateTunevia()) tunevia->Enable(mProfilerEnabled);
    if (OrvanaInstrument* orvana = Orvana()) {
        orvana->SetMeasureAtDevice(mMeasureAtDevice);
        WriteAskForFilter(orvana->GetDeviceId(), mAskForFilter);
        orvana->SetPhysicalFilter(mFilter);
    }
}

int OrvanaSetupDialogModel::AddView(View view) {
    mViews.emplace_back(mNextViewKey, std::move(view));
    return mNextViewKey++;
}

void OrvanaSetupDialogModel::RemoveView(int key) {
    std::erase_if(mViews, [key](const std::pair<int, View>& entry) { return entry.first == key; });
}

void OrvanaSetupDialogModel::Notify(const std::string& change) {
    // A copy: a view may remove itself or another one when it is told.
    const std::vector<std::pair<int, View>> views = mViews;
    for (const auto& entry : views) entry.second(change);
}
