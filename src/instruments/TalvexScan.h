#pragma once
// Identity of the scanning table under a Talvex instrument.
#include "ScanInterface.h"

class QMTDevice;

class TalvexScan : public ScanInterface {
public:
    explicit TalvexScan(QMTDevice* device) : mDevice(device) {}
    std::string GetDeviceName() override;
    std::string GetSerialNumber() override;
    std::string GetFirmwareVersion() override;

private:
    QMTDevice* mDevice;
};
