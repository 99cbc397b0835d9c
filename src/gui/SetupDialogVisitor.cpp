#include "SetupDialogVisitor.h"

#include "OrvanaSetupDialog.h"
#include "OrvanaSetupDialogModel.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"

void SetupDialogVisitor::VisitTalvex(TalvexInstrument&) {
    TalvexSetupDialogModel model(mManager);
    TalvexSetupDialog dialog(model);
    dialog.Execute();
}

// The driver-library and Datacolor families bring their own settings
// dialogs with their drivers; until a family is built its slot has nothing
// to open.
void SetupDialogVisitor::VisitBrenlow(BrenlowInstrument&) {}
void SetupDialogVisitor::VisitDatacolor(DatacolorInstrument&) {}
void SetupDialogVisitor::VisitOrvana(OrvanaInstrument&) {
    OrvanaSetupDialogModel model(mManager);
    OrvanaSetupDialog dialog(model);
    dialog.Execute();
}

// These families have no settings of their own.
void SetupDialogVisitor::VisitPixora(PixoraInstrument&) {}
void SetupDialogVisitor::VisitKV40(KV40Instrument&) {}
