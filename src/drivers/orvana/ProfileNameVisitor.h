#pragma once
// Finds the file name of an instrument's profile: a prefix by model, the
// serial number right-aligned in six characters filled with "0", ".pro"
// (OVT83001234.pro). Only the T81/T83, T72 and QS21/QS23 have one.
#include <string>

#include "InstrumentVisitor.h"

class ProfileNameVisitor : public InstrumentVisitor {
public:
    void VisitTalvex(TalvexInstrument&) override {}
    void VisitBrenlow(BrenlowInstrument&) override {}
    void VisitDatacolor(DatacolorInstrument&) override {}
    void VisitOrvana(OrvanaInstrument& instrument) override;
    void VisitPixora(PixoraInstrument&) override {}
    void VisitKV40(KV40Instrument&) override {}

    // An instrument that does not answer has no name.
    bool HasName() const { return !mName.empty(); }
    std::string GetName() const { return mName; }

    // The name for a model name and a serial number; empty when the model
    // has no profile or the serial number is not one to six letters or
    // digits (it comes off the wire and becomes part of a path).
    static std::string ProfileName(const std::string& model, const std::string& serial);
    // The prefix of a model name, empty for none.
    static std::string Prefix(const std::string& model);

private:
    std::string mName;
};
