#pragma once
// The older KV40 driver, on the driver base of the second company's
// instruments. Unlike the KV40 instrument it opens the port only for each
// operation, writes ESC, command text and DC1 one by one, shows the
// instrument's error and warning replies instead of throwing, and averages
// the raw values into bands without weighting.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Brenlow.h"

class SerialPort;

class Kv40 : public Brenlow {
public:
    Kv40();
    ~Kv40() override;

    // Succeeds only at 9600 baud with an instrument that answers the probe.
    bool Open(unsigned short port, unsigned long baud) override;
    bool IsConnected() override { return CheckDevice(); }
    bool Initialize() override { return true; }
    String GetSWVersion() override { return "1.0"; }
    String GetSerialNumber() override { return ""; }
    String GetDeviceName() override { return mDeviceName; }
    String GetVendor() override { return "Ostelkirk"; }
    int GetDeviceType() override { return 32; }
    int GetFilter() override { return 1; }
    bool ExecMeasurement() override;
    bool Calibration() override;
    void Setup() override;
    // The alive probe: ENQ answered by ACK.
    bool CheckDevice() override;
    // The state query: true when the instrument can measure ('m').
    bool CheckState();
    // Measurements are triggered at the instrument (device) or by the
    // driver (auto).
    bool SetTrigger(bool device);

    // An instrument that sends warning after warning is taken as broken
    // after this many.
    static constexpr int MaxWarnings = 32;

private:
    // Keeps the port open for one operation; nested operations share it.
    class Session;

    bool Alive();
    bool Write(const std::string& text, bool dc1);
    // A text reply, its errors and warnings shown; none after an error, a
    // warning too many or a time-out. `refused`, when given, tells whether
    // the instrument answered with an error.
    std::optional<std::string> Command(const std::string& text, bool dc1, int timeoutMs, bool* refused = nullptr);
    // The state letter; '\0' when the instrument did not answer the query,
    // none when it answered with an error.
    std::optional<char> State();
    bool Fetch(std::vector<unsigned char>& block);

    std::shared_ptr<SerialPort> mPort;
    int mSessionDepth = 0;
};
