#pragma once
// Identity of an attached scanning table; each text is "" when the table
// does not answer. Must not outlive its instrument.
#include <string>

class ScanInterface {
public:
    virtual ~ScanInterface() = default;
    virtual std::string GetDeviceName() = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual std::string GetFirmwareVersion() = 0;
};
