#pragma once
// The embedded profiler of a Talvex instrument, spoken to through the
// framing layer (command 0xCA, reply 0xCB with the sub-code echoed).
#include <optional>
#include <string>

#include "TuneviaInterface.h"

class QMTDevice;

class TalvexTunevia : public TuneviaInterface {
public:
    explicit TalvexTunevia(QMTDevice* device) : mDevice(device) {}

    // A status query that fails leaves the profiler unknown: not supported,
    // not enabled, status 0.
    bool IsSupported() override;
    void Enable(bool on) override;
    bool IsEnabled() override;
    std::string GetProfileTextA() override { return ReadProfileText(0x50); }
    std::string GetProfileTextB() override { return ReadProfileText(0x40); }
    int GetStatus() override;

private:
    std::optional<char> ReadStatus();
    std::string ReadProfileText(unsigned char variant);

    QMTDevice* mDevice;
};
