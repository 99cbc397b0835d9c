#include "ProfileNameVisitor.h"

#include <algorithm>

#include "InstrumentException.h"
#include "OrvanaInstrument.h"

namespace {

constexpr size_t kSerialWidth = 6;

bool IsPlainSerial(const std::string& serial) {
    return !serial.empty() && serial.size() <= kSerialWidth && std::all_of(serial.begin(), serial.end(), [](char ch) {
               return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
           });
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string ProfileNameVisitor::Prefix(const std::string& model) {
    // Tested in this order; a later match replaces an earlier one.
    std::string prefix;
    if (Contains(model, "T81") || Contains(model, "T83")) prefix = "OVT83";
    if (Contains(model, "T72")) prefix = "OVT72";
    if (Contains(model, "QS21") || Contains(model, "QS23")) prefix = "QS23";
    return prefix;
}

std::string ProfileNameVisitor::ProfileName(const std::string& model, const std::string& serial) {
    const std::string prefix = Prefix(model);
    if (prefix.empty() || !IsPlainSerial(serial)) return "";
    return prefix + std::string(kSerialWidth - serial.size(), '0') + serial + ".pro";
}

void ProfileNameVisitor::VisitOrvana(OrvanaInstrument& instrument) {
    mName.clear();
    std::string model;
    try {
        model = instrument.GetDeviceName();
    } catch (const InstrumentException&) {
        // A silent instrument tells no model, so it has no profile.
        return;
    }
    // The serial number is asked only for a model that has a profile.
    mName = Prefix(model).empty() ? "" : ProfileName(model, instrument.GetSerialNumber());
}
