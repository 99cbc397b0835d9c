#pragma once
// Abstract base of the older instrument drivers. A driver knows one
// family's protocol or driver library; the server reaches it only through
// that family's adapters (an InstrumentInterface and a MeasurementInterface).
//
// Spectrum convention of every driver: 36 floats, value i for 380 + 10*i nm,
// reflectance factors exactly as the instrument delivers them (no scaling
// here). Device type: 2 sphere, 32 45/0, 512 the third geometry. Filter:
// a ValueFilterType code (1 default, 5 second physical filter, 7 specular
// included, 8 specular excluded, 9 transmission). Illuminant, observer and
// white base are the codes of IllumType, ObserverType and StoredWBaseType.
//
// Every operation runs on the GUI thread.
#include "ColourTypes.h"
#include "String.h"

class SpectralPhotometer {
public:
    SpectralPhotometer() = default;
    SpectralPhotometer(const SpectralPhotometer&) = delete;
    SpectralPhotometer& operator=(const SpectralPhotometer&) = delete;
    // Releases what the driver holds (port, library).
    virtual ~SpectralPhotometer() = default;

    // port is 0-based (0 is the first serial line); true when ready.
    virtual bool Open(unsigned short port, unsigned long baud) {
        (void)port;
        (void)baud;
        return false;
    }
    // Live presence test; may talk to the instrument.
    virtual bool IsConnected() { return true; }
    virtual bool OpenByName(String name) {
        (void)name;
        return false;
    }
    // Brings an opened instrument into a usable state.
    virtual bool Initialize() { return false; }

    virtual String GetSWVersion() = 0;
    virtual String GetSerialNumber() = 0;
    virtual String GetDeviceName() = 0;
    // "Ostelkirk", "Malvenhof" or "Others".
    virtual String GetVendor() = 0;
    // 2, 32 or 512.
    virtual int GetDeviceType() = 0;

    virtual int GetFilter() { return 1; }
    virtual int GetIlluminant() { return 3; }
    virtual int GetObserver() { return 0; }
    virtual int GetWhiteBase() { return 1; }
    virtual void SetMeasuringCondition(int illuminant, int observer, int whiteBase) {
        (void)illuminant;
        (void)observer;
        (void)whiteBase;
    }
    // Switches to filter 7, 8 or 9; true when the instrument then reports it.
    virtual bool FilterDownload(int filter) {
        (void)filter;
        return false;
    }

    // Whether the user took a measurement at the instrument. The sense of
    // the result differs per driver; each measurement adapter reads its own
    // driver's form.
    virtual bool IsMeasurementAvailable(int* available, int* kind) = 0;
    // Measures into the driver's own 36-value spectrum.
    virtual bool ExecMeasurement() = 0;
    // White calibration.
    virtual bool Calibration() = 0;
    // Copies the spectrum of the last measurement.
    virtual bool GetSpectrum(float out[36]) = 0;
    virtual bool SupportsFeature(int feature) = 0;

    // The driver's own settings dialog; returns when it is closed.
    virtual void Setup() {}

    // Stored records: no server path uses them; kept for completeness of
    // the driver contract.
    virtual short GetRecordCount() { return 0; }
    virtual void SelectRecord(short n) { (void)n; }
    virtual void SelectSubRecord(short n) { (void)n; }
    virtual short GetSubRecordCount() { return 0; }
    virtual void ReadRecord(String& name, Spectrum& spectrum) {
        (void)name;
        (void)spectrum;
    }
    virtual void ReadSubRecord(String& name, Spectrum& spectrum) {
        (void)name;
        (void)spectrum;
    }

    // 0 when the driver has no fixed rate.
    virtual unsigned long GetDefaultBaudRate() { return 0; }
    virtual bool HasDefaultBaudRate() { return false; }
};
