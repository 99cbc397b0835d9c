#pragma once
// Opens the settings dialog of the connected instrument's family; the setup
// button of the device settings dialog hands it to the instrument's Accept.
#include "InstrumentVisitor.h"

class InstrumentManager;

class SetupDialogVisitor : public InstrumentVisitor {
public:
    explicit SetupDialogVisitor(InstrumentManager* manager) : mManager(manager) {}

    void VisitTalvex(TalvexInstrument& instrument) override;
    void VisitBrenlow(BrenlowInstrument& instrument) override;
    void VisitDatacolor(DatacolorInstrument& instrument) override;
    void VisitOrvana(OrvanaInstrument& instrument) override;
    void VisitPixora(PixoraInstrument& instrument) override;
    void VisitKV40(KV40Instrument& instrument) override;

private:
    InstrumentManager* mManager;
};
