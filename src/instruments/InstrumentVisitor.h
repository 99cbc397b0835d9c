#pragma once
// Double dispatch over the instrument families: each family's Accept calls
// its own visit slot. Used to open the settings dialog of the connected
// family.
class TalvexInstrument;
class BrenlowInstrument;
class DatacolorInstrument;
class OrvanaInstrument;
class PixoraInstrument;
class KV40Instrument;

class InstrumentVisitor {
public:
    virtual ~InstrumentVisitor() = default;
    virtual void VisitTalvex(TalvexInstrument& instrument) = 0;
    virtual void VisitBrenlow(BrenlowInstrument& instrument) = 0;
    virtual void VisitDatacolor(DatacolorInstrument& instrument) = 0;
    virtual void VisitOrvana(OrvanaInstrument& instrument) = 0;
    virtual void VisitPixora(PixoraInstrument& instrument) = 0;
    virtual void VisitKV40(KV40Instrument& instrument) = 0;
};
