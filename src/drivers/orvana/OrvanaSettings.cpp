/*
 * Reads and writes the user's choices for one instrument through UserConfig, with the section name
 * derived from the device id. Nothing is cached here, so each read asks the configuration again.
 * The physical filter is stored as a name and converted on the way: index to type to name when
 * writing, name to type to index when reading.
 */
#include "OrvanaSettings.h"


#include "ColourTypes.h"
#include "Config.h"
#include "EnumConverter.h"

namespace {

const char* const kAskForFilter = "AskForFilter";
const char* const kPhysicalFilter = "PhysicalFilter";
const char* const kMeasureAtDevice = "MeasureAtDevice";

}  // namespace

std::string GetOrvanaSettingsSection(const std::string& deviceId) {
    // The id is the instrument's own text; characters that would end the
    // section name or the line must not reach the ini file.
    std::string id = deviceId;
    // The cast keeps bytes above 0x7F from turning negative and being replaced as control
    // characters. Ids that differ only in replaced characters share one section.
    for (char& ch : id)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == '[' || ch == ']' || ch == '=') ch = '_';
    return "Orvana-" + id;
}

bool ReadAskForFilter(const std::string& deviceId) {
    // Any text other than "0" counts as yes.
    return UserConfig::Instance().ReadKey(GetOrvanaSettingsSection(deviceId), kAskForFilter, "1") != "0";
}

void WriteAskForFilter(const std::string& deviceId, bool ask) {
    UserConfig::Instance().WriteKey(GetOrvanaSettingsSection(deviceId), kAskForFilter, ask ? "1" : "0");
}

int FilterTypeOfName(const std::string& name) {
    for (int type = 1; type <= ActualFilterClass::MaxType; ++type)
        if (ActualFilterClass::Name(type) == name) return type;
    return 0;
}

int FilterTypeOfIndex(int index) { return FilterCodeConverter(index).ToEnum(); }

int FilterIndexOfType(int type) { return FilterCodeConverter(static_cast<ValueFilterType>(type)).ToText(); }

int ReadPhysicalFilter(const std::string& deviceId) {
    std::string name =
        UserConfig::Instance().ReadKey(GetOrvanaSettingsSection(deviceId), kPhysicalFilter, ActualFilterClass::Name(1));
    // A name that matches no type becomes type 0 here, which is the case that makes the conversion
    // throw.
    return FilterIndexOfType(FilterTypeOfName(name));
}

void WritePhysicalFilter(const std::string& deviceId, int index) {
    // Index 3 is stored as the name of type 5, and ReadPhysicalFilter finds that type again by its
    // exact name.
    int type = index == 1 ? 2 : index == 3 ? 5 : 1;
    UserConfig::Instance().WriteKey(GetOrvanaSettingsSection(deviceId), kPhysicalFilter, ActualFilterClass::Name(type));
}

bool ReadMeasureAtDevice(const std::string& deviceId) {
    return UserConfig::Instance().ReadKey(GetOrvanaSettingsSection(deviceId), kMeasureAtDevice, "1") != "0";
}

void WriteMeasureAtDevice(const std::string& deviceId, bool on) {
    UserConfig::Instance().WriteKey(GetOrvanaSettingsSection(deviceId), kMeasureAtDevice, std::to_string(on ? 1 : 0));
}

