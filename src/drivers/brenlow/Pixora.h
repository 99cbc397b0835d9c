#pragma once
// Driver of the Pixora through its vendor library instead of a driver
// library of the driver folder. The vendor library is loaded once, by
// absolute path from the program folder (Pixora.so), never through the
// loader's search path.
#include "Brenlow.h"

class Pixora : public Brenlow {
public:
    Pixora();
    // Tests load a library of their own.
    explicit Pixora(const String& libraryPath);
    ~Pixora() override;

    bool IsLibraryLoaded() const;
    void ClearSpectrum() { mSpectrum.fill(0.0f); }

    bool Open(unsigned short port, unsigned long baud) override;
    bool IsConnected() override;
    bool Initialize() override { return true; }
    String GetSWVersion() override;
    String GetSerialNumber() override;
    String GetDeviceName() override;
    String GetVendor() override { return "Malvenhof"; }
    int GetDeviceType() override { return 32; }
    int GetFilter() override;
    bool IsMeasurementAvailable(int* available, int* kind) override;
    bool ExecMeasurement() override;
    bool Calibration() override;
    void Setup() override {}
    bool CheckDevice() override { return IsLibraryLoaded(); }
    bool IsReadyToMeasure() { return true; }
    bool SetMeasureTrigger(bool) { return false; }

private:
    String Option(const char* key);

    int (*mIsConnected)() = nullptr;
    int (*mKeyPressed)() = nullptr;
    void* mGetNumberOfAvailableSamples = nullptr;
    int (*mCalibrate)() = nullptr;
    int (*mTriggerMeasurement)() = nullptr;
    int (*mGetSpectrum)(float*, int) = nullptr;
    void* mGetTriStimulus = nullptr;
    void* mGetDensity = nullptr;
    void* mGetDensities = nullptr;
    void* mSetSubstrate = nullptr;
    int (*mSetOption)(const char*, const char*) = nullptr;
    const char* (*mGetOption)(const char*) = nullptr;
    void* mModule = nullptr;
};
