#pragma once
// The per-instrument user choices, kept in the user ini under the section
// "Orvana-" + the instrument's serial number: "AskForFilter",
// "PhysicalFilter" (a filter name) and "MeasureAtDevice".
// The physical filter travels as a filter index 0 to 3 (filter types 1, 2,
// 3 and 5 of the filter-code table).
#include <string>

std::string GetOrvanaSettingsSection(const std::string& deviceId);

bool ReadAskForFilter(const std::string& deviceId);
void WriteAskForFilter(const std::string& deviceId, bool ask);
// Throws EnumConverterException("Unknown Enum") for a stored filter that the
// filter-code table does not know.
int ReadPhysicalFilter(const std::string& deviceId);
// Index 1 stores filter type 2, index 3 type 5, any other type 1.
void WritePhysicalFilter(const std::string& deviceId, int index);
bool ReadMeasureAtDevice(const std::string& deviceId);
void WriteMeasureAtDevice(const std::string& deviceId, bool on);

// The filter type of a filter name, 0 when no type has that name.
int FilterTypeOfName(const std::string& name);
// Filter index to type and back through the filter-code table.
int FilterTypeOfIndex(int index);
int FilterIndexOfType(int type);
