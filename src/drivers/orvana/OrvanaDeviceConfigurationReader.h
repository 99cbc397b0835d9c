#pragma once
// Reads "OrvanaDeviceConfiguration.cfg" from the program folder: one
// "Instrument" element per model under the root "OrvanaDevices". Without a
// loadable file the built-in table holds (T42, T72, QS21, QS23). A malformed
// entry leaves a single entry keyed by the error text, so no model is found.
#include <map>
#include <string>

#include "OrvanaDeviceConfiguration.h"

class OrvanaDeviceConfigurationReader {
public:
    static constexpr const char* kFileName = "OrvanaDeviceConfiguration.cfg";

    // Read anew on every call.
    std::map<std::string, OrvanaDeviceConfiguration> Read() const;
    // The same from a file of one's choice (tests, tools).
    std::map<std::string, OrvanaDeviceConfiguration> ReadFile(const std::string& path) const;

    static std::map<std::string, OrvanaDeviceConfiguration> BuiltIn();
};
