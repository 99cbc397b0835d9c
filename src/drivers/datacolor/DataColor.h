#pragma once
// The driver of the Datacolor spectrophotometers: short ASCII commands over a
// serial port, each acknowledged by '*' and answered in text lines. Every
// measurement is white-corrected against the white tile of the instrument's
// specular mode: measured / calibrated white * certified tile value.
#include <memory>
#include <optional>
#include <vector>

#include "CommunicationPort.h"
#include "DatacolorProtocol.h"
#include "Language.h"
#include "SpectralPhotometer.h"
#include "String.h"

class DataColor : public SpectralPhotometer {
public:
    // Reads the "DATACOLOR" settings of the user ini and both white-tile
    // files that exist at their paths.
    DataColor();
    ~DataColor() override;

    bool IsConnected() override;
    bool Initialize() override;
    String GetSWVersion() override;
    String GetSerialNumber() override { return "?"; }
    String GetDeviceName() override;
    String GetVendor() override { return "Others"; }
    int GetDeviceType() override { return 2; }
    int GetFilter() override;
    int GetIlluminant() override { return 0; }
    int GetObserver() override { return 0; }
    void SetMeasuringCondition(int, int, int) override {}
    bool FilterDownload(int filter) override;
    bool IsMeasurementAvailable(int*, int*) override { return false; }
    bool ExecMeasurement() override;
    bool Calibration() override;
    bool GetSpectrum(float out[36]) override;
    bool SupportsFeature(int) override { return false; }
    // The settings dialog; the aperture, UV filter, measuring mode, white
    // tiles and calibrations the user chose follow OK. Skipped unattended.
    void Setup() override;

    virtual bool AttachPort(std::shared_ptr<CommunicationPort> port);
    virtual DatacolorDeviceInfo& GetDeviceInfo() { return mDeviceInfo; }

    void ReleasePort();
    std::shared_ptr<CommunicationPort> GetPort() const { return mPort; }

    // Exchange primitives.
    String SendReceive(const String& command);
    bool IsAlive();
    bool WaitForAck();
    String ReadStatus();
    // The filter from the status line; nothing when no status came.
    std::optional<int> ReadFilter();
    bool SendReadyQuery();

    void DetectModel();
    int GetModelIndex() const { return mModelIndex; }
    bool SendAperture(int index);
    int GetApertureFromStatus();
    bool SendUVFilter(int index);
    int GetUVFilterFromStatus();
    String ReadDeviceInfo();

    // True when read; on failure reference is unchanged and a box was shown.
    bool ReadWhiteTileFile(const String& path, double reference[36]);

    bool CheckSpecularState(const String& status, int filter);
    bool IsCalibratedFor(int filter);
    static void ApplyWhiteCorrection(double out[36], const double measured[36], const double reference[36],
                                     const double measuredWhite[36]);

    // Settings-dialog and test access.
    bool IsTransmissionMode() const { return mTransmission; }
    void SetTransmissionMode(bool on) { mTransmission = on; }
    const String& GetIncludedTilePath() const { return mIncludedPath; }
    const String& GetExcludedTilePath() const { return mExcludedPath; }
    bool IsIncludedTileLoaded() const { return mIncludedLoaded; }
    bool IsExcludedTileLoaded() const { return mExcludedLoaded; }
    bool IsIncludedCalibrated() const { return mIncludedCalibrated; }
    bool IsExcludedCalibrated() const { return mExcludedCalibrated; }
    // Reads a tile file for one mode; on success the path goes to the driver
    // and the user ini.
    bool LoadWhiteTile(bool excluded, const String& path);
    const double* GetRawMeasurement() const { return mRaw; }
    const double* GetReferenceWhite(bool excluded) const { return excluded ? mExcludedReference : mIncludedReference; }
    const double* GetMeasuredWhite(bool excluded) const { return excluded ? mExcludedWhite : mIncludedWhite; }

    // Replies of more data lines than this are cut here.
    static constexpr size_t kMaxDataLines = 10;

private:
    bool Write(const std::string& command);
    // Reads data lines (1000 ms each) until one times out or the limit is
    // reached, then one presence exchange.
    std::vector<String> ReadDataLines();
    bool RunCalibration();
    bool ReadTileLines(const String& path, std::vector<String>& lines, bool& opened);
    // oncePerRound: a message already shown in this search round is logged.
    bool ReadTile(const String& path, double reference[36], bool oncePerRound);
    void TileMessage(const String& text, bool oncePerRound);

    std::shared_ptr<CommunicationPort> mPort;
    double mSpectrum[36] = {};
    double mRaw[36] = {};
    double mIncludedReference[36] = {};
    double mExcludedReference[36] = {};
    double mIncludedWhite[36] = {};
    double mExcludedWhite[36] = {};
    String mIncludedPath;
    String mExcludedPath;
    bool mIncludedLoaded = false;
    bool mExcludedLoaded = false;
    bool mIncludedCalibrated = false;
    bool mExcludedCalibrated = false;
    bool mTransmission = false;
    int mModelIndex = datacolor::kUnknownModel;
    DatacolorDeviceInfo mDeviceInfo;
    std::unique_ptr<TextSegment> mTexts;
};
