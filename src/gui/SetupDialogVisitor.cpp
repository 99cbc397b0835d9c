#include "SetupDialogVisitor.h"

#include "BrenlowInstrument.h"
#include "DatacolorInstrument.h"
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

// The Datacolor driver brings its own settings dialog.
void SetupDialogVisitor::VisitDatacolor(DatacolorInstrument& instrument) { instrument.GetDriver().Setup(); }

void SetupDialogVisitor::VisitOrvana(OrvanaInstrument&) {
    OrvanaSetupDialogModel model(mManager);
    OrvanaSetupDialog dialog(model);
    dialog.Execute();
}

// These families have no settings of their own.
void SetupDialogVisitor::VisitPixora(PixoraInstrument&) {}
void SetupDialogVisitor::VisitKV40(KV40Instrument&) {}
