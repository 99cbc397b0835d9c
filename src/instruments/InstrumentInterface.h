#pragma once
// One instrument of any family, as the server core sees it.
//
// Instruments are made by the instrument factory and shared by pointer; a
// connection attempt always works on a freshly made object.
#include <functional>
#include <memory>
#include <string>

#include "ColourTypes.h"
#include "ConnectionParameters.h"

class MeasurementInterface;
class TuneviaInterface;
class ScanInterface;
class InstrumentVisitor;
class QMTDevice;

class InstrumentInterface {
public:
    virtual ~InstrumentInterface() = default;

    // Finds and opens the instrument on the ports and rates of params; true
    // when it answered. progress may be called to advance a progress display.
    virtual bool Connect(const ConnectionParameters& params, std::function<void()> progress) = 0;
    // The user's per-device settings, applied once after a successful Connect.
    virtual void ApplyUserSettings() {}
    // Releases the port or driver; the object still answers queries that
    // need no device.
    virtual void Disconnect() = 0;
    // Live state; may talk to the instrument and may throw.
    virtual bool IsConnected() = 0;
    // Lets the instrument find out whether it is still there, for the
    // periodic device-state check. Families whose IsConnected already asks
    // the device need nothing here.
    virtual void PollConnection() {}
    virtual bool SupportsMaxSpeed() { return false; }
    virtual bool SetMaxSpeed(bool /*on*/) { return false; }
    // Device state for clients: 0 connected, 2 not connected.
    virtual int GetStatus() = 0;
    virtual ConnectionParameters GetConnectionParameters() = 0;
    virtual std::string GetDeviceName() = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual std::string GetFirmwareVersion() = 0;
    // 0 45/0, 1 sphere, 2 a third kind.
    virtual int GetGeometry() = 0;
    virtual MeasurementInterface& GetMeasurement() = 0;
    // New objects on every call, or empty; they must not outlive this object.
    virtual std::shared_ptr<TuneviaInterface> CreateTunevia() = 0;
    virtual std::shared_ptr<ScanInterface> CreateScan() = 0;
    virtual void Accept(InstrumentVisitor& visitor) = 0;
    // Standard codes of the conversion: 0 Orvana, 1 Talvex, 2 OVGA.
    virtual int GetSourceStandard(const Spectrum& spectrum) = 0;
    virtual int GetTargetStandard(const Spectrum& spectrum) = 0;
    // The QMT-family device of a Talvex instrument; null for other families.
    virtual QMTDevice* GetQMTDevice() = 0;
};

// The live connection state, with a throwing instrument counted as not
// connected; false for an empty pointer.
bool IsInstrumentConnected(const std::shared_ptr<InstrumentInterface>& instrument);
