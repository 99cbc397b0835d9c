#pragma once
// The instrument's embedded profiler. Objects are made per call by
// InstrumentInterface::CreateTunevia and must not outlive their instrument.
#include <string>

class TuneviaInterface {
public:
    virtual ~TuneviaInterface() = default;
    virtual bool IsSupported() = 0;
    virtual void Enable(bool on) = 0;
    virtual bool IsEnabled() = 0;
    virtual std::string GetProfileTextA() = 0;
    virtual std::string GetProfileTextB() = 0;
    // 1 profiled and enabled, 2 embedded profile expired, 3 profiler not
    // enabled, 4 not profiled, 0 unknown.
    virtual int GetStatus() = 0;
};
