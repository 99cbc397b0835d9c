#pragma once
// The embedded-profile state of a driver-library instrument; every answer
// comes from the process-wide driver library.
#include "TuneviaInterface.h"

class Brenlow;

class BrenlowTunevia : public TuneviaInterface {
public:
    explicit BrenlowTunevia(Brenlow* driver) : mDriver(driver) {}
    bool IsSupported() override;
    void Enable(bool on) override;
    bool IsEnabled() override;
    std::string GetProfileTextA() override { return "?"; }
    std::string GetProfileTextB() override { return "?"; }
    int GetStatus() override;

private:
    [[maybe_unused]] Brenlow* mDriver;
};
