#include "SetupDialogVisitor.h"

#include "DatacolorInstrument.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"

void SetupDialogVisitor::VisitTalvex(TalvexInstrument&) {
    TalvexSetupDialogModel model(mManager);
    TalvexSetupDialog dialog(model);
    dialog.Execute();
}

// The Datacolor driver brings its own settings dialog.
void SetupDialogVisitor::VisitDatacolor(DatacolorInstrument& instrument) { instrument.GetDriver().Setup(); }

// The driver-library and Orvana families bring their own settings dialogs
// with their drivers; until a family is built its slot has nothing to open.
void SetupDialogVisitor::VisitBrenlow(BrenlowInstrument&) {}
void SetupDialogVisitor::VisitOrvana(OrvanaInstrument&) {}

// These families have no settings of their own.
void SetupDialogVisitor::VisitPixora(PixoraInstrument&) {}
void SetupDialogVisitor::VisitKV40(KV40Instrument&) {}
