#include "SetupDialogVisitor.h"

#include "BrenlowInstrument.h"
#include "OrvanaSetupDialog.h"
#include "OrvanaSetupDialogModel.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"

void SetupDialogVisitor::VisitTalvex(TalvexInstrument&) {
    TalvexSetupDialogModel model(mManager);
    TalvexSetupDialog dialog(model);
    dialog.Execute();
}

// The driver library shows its own settings (its control panel).
void SetupDialogVisitor::VisitBrenlow(BrenlowInstrument& instrument) {
    if (Brenlow* driver = instrument.GetDriver()) driver->Setup();
}

// The Datacolor family brings its own settings dialogs with its driver;
// until it is built its slot has nothing to open.
void SetupDialogVisitor::VisitDatacolor(DatacolorInstrument&) {}
void SetupDialogVisitor::VisitOrvana(OrvanaInstrument&) {
    OrvanaSetupDialogModel model(mManager);
    OrvanaSetupDialog dialog(model);
    dialog.Execute();
}

// These families have no settings of their own.
void SetupDialogVisitor::VisitPixora(PixoraInstrument&) {}
void SetupDialogVisitor::VisitKV40(KV40Instrument&) {}
