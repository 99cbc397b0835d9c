#pragma once
// The measuring side of the T42/T72/T81/T83/QS21/QS23 line. The base reads
// spectra in the T42 form ("03TS"); OrvanaT42Measurement and
// OrvanaT72Measurement carry the two protocol variants.
#include <memory>
#include <string>
#include <vector>

#include "ColourTypes.h"
#include "MeasurementInterface.h"

class OrvanaSerialPort;

class OrvanaMeasurement : public MeasurementInterface {
public:
    OrvanaMeasurement(std::shared_ptr<OrvanaSerialPort> port, int geometry);
    ~OrvanaMeasurement() override;

    void Calibrate() override;
    void TriggerMeasurement() override;
    bool PollScanTableKey() override { return false; }
    bool IsMeasurementAvailable() override;
    Spectrum GetLastMesurement() override;
    bool SetMeasuringCondition(MeasuringCondition condition) override;
    MeasuringCondition GetMeasuringCondition() override;
    bool SetTransmission(int on) override { return on == 0; }
    bool SetSpecularExcluded(int excluded) override;
    bool SetFilter(int index) override { return index == mConfiguredFilter; }
    std::vector<int> GetFilterList() override { return {}; }
    int IsTransmission() override { return 0; }
    int IsSpecularExcluded() override;
    int GetFilter() override { return mConfiguredFilter; }

    virtual void ReceiveSpectrum();
    virtual bool IsTwoStepCalibration() { return true; }

    void SetConfiguredFilter(int index) { mConfiguredFilter = index; }
    // The filter type of the spectrum's physical conditions.
    int GetActualFilter();
    // Reads lines (100 ms) until none comes, then drops pending input.
    void DrainReplies();

    static constexpr const char* kLockName = "QMTCommunication";
    static constexpr const char* kLogSection = "Orvana";

protected:
    // Takes a new spectrum: 31 values for 400..700 nm.
    void Store(const std::array<double, 31>& values);
    bool CheckNewMeasurement();
    // The "03TS" exchange in its single-line or multi-line form; false when
    // a line is missing or not a number.
    bool ReadSpectrumValues(std::array<double, 31>& values);
    MeasuringCondition QueryCondition();

    std::shared_ptr<OrvanaSerialPort> mPort;
    Spectrum mSpectrum;
    int mGeometry;
    int mSpecularExcluded;
    int mConfiguredFilter = 0;
};
