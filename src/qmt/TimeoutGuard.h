#pragma once
// Scoped reply time-out of one QMT command: sets it on construction and puts
// the previous value back on every way out.
#include "QMTDevice.h"

class TimeoutGuard {
public:
    TimeoutGuard(QMTDevice& device, int ms) : mDevice(device), mPrevious(device.SetTimeout(ms)) {}
    ~TimeoutGuard() { mDevice.RestoreTimeout(mPrevious); }
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;

private:
    QMTDevice& mDevice;
    int mPrevious;
};
