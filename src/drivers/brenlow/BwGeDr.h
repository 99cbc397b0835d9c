#pragma once
// The driver of every second-company instrument that comes with its own
// driver library: each operation is one or more calls of the library
// through the process-wide CInstrumentWrapper.
#include "Brenlow.h"

class BwGeDr : public Brenlow {
public:
    explicit BwGeDr(String deviceName);
    BwGeDr(String deviceName, const String& libraryName);

    bool Open(unsigned short port, unsigned long baud) override;
    String GetSWVersion() override;
    String GetSerialNumber() override;
    String GetDeviceName() override { return mDeviceName; }
    String GetVendor() override;
    int GetDeviceType() override;
    int GetFilter() override;
    bool FilterDownload(int filter) override;
    bool ExecMeasurement() override;
    bool Calibration() override;
    unsigned long GetDefaultBaudRate() override;
    bool HasDefaultBaudRate() override { return true; }
    bool CheckDevice() override;

    // Puts the library's values (from start to end nm, one per interval nm)
    // onto the 36 bands; false for an interval other than 10 or 20 nm.
    // Values outside 380..730 nm and outside the buffer are dropped.
    static bool MapSpectrum(const double* values, int valueCount, int interval, int start, int end,
                            float out[36]);

private:
    bool MeasureOnce(int depth);
};
