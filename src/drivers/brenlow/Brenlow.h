#pragma once
// Base of the drivers of the second company's instruments: the device name,
// the last spectrum, loading the instrument's driver library through the
// process-wide CInstrumentWrapper, the presence probe, the library's
// initialisation on a worker thread while the GUI stays alive, the user's
// illuminant and observer choice, and the library's own settings dialog.
#include <array>
#include <memory>

#include "Language.h"
#include "SpectralPhotometer.h"

class Brenlow : public SpectralPhotometer {
public:
    // No library is touched (drivers that do not use a driver library).
    Brenlow();
    // Loads the library of deviceName from the driver folder. A name that
    // is not a plain folder name is never turned into a path.
    explicit Brenlow(String deviceName);
    // deviceName is what the driver reports; libraryName names the folder and
    // library (file names keep their case, device names may not).
    Brenlow(String deviceName, const String& libraryName);
    ~Brenlow() override;

    bool Open(unsigned short port, unsigned long baud) override = 0;
    bool IsConnected() override;
    bool Initialize() override;
    int GetIlluminant() override;
    int GetObserver() override;
    int GetWhiteBase() override { return 1; }
    void SetMeasuringCondition(int illuminant, int observer, int whiteBase) override;
    bool FilterDownload(int) override { return false; }
    bool IsMeasurementAvailable(int*, int*) override { return false; }
    bool GetSpectrum(float out[36]) override;
    bool SupportsFeature(int) override { return false; }
    void Setup() override;
    short GetRecordCount() override { return 0; }

    virtual bool CheckDevice() = 0;

    // Releases the wrapper's library (the Disconnect of the adapter).
    void UnloadLibrary();
    bool IsLoaded() const { return mLoaded; }
    const String& GetLibraryPath() const { return mLibraryPath; }

protected:
    String mDeviceName;
    String mSerial;
    std::array<float, 36> mSpectrum{};
    std::unique_ptr<TextSegment> mTexts;
    String mLibraryPath;
    bool mLoaded = false;
    void* mDriverInstance = nullptr;

private:
    // Which load of the wrapper's one library this driver made; a driver
    // whose library was replaced by a newer driver's load leaves it alone.
    unsigned long mLoadGeneration = 0;
};

// Runs the library's InitializeDriver on a worker thread while the calling
// (GUI) thread keeps processing its events, polling a done flag every
// 100 ms without a time limit. Returns the library's result.
int RunInitDriver();
