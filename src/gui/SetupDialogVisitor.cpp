#include "SetupDialogVisitor.h"

#include "BrenlowInstrument.h"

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

// The Datacolor and Orvana families bring their own settings dialogs with
// their drivers; until a family is built its slot has nothing to open.
void SetupDialogVisitor::VisitDatacolor(DatacolorInstrument&) {}
void SetupDialogVisitor::VisitOrvana(OrvanaInstrument&) {}

// These families have no settings of their own.
void SetupDialogVisitor::VisitPixora(PixoraInstrument&) {}
void SetupDialogVisitor::VisitKV40(KV40Instrument&) {}
