/*
 * Runs the connection to one instrument on a serial port and answers questions about its identity,
 * settings and colour standards. Connect opens the port, probes it and calls Init, which finds the
 * model's configuration and creates the measurement object on the same port. ApplyUserSettings
 * belongs after that, since it works with the device id Init fetches last. Queries go through
 * SendAndReceive, which gives an empty string on failure, so each caller decides what silence
 * means.
 */
#include "OrvanaInstrument.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "CriticalSection.h"
#include "EnumConverter.h"
#include "InstrumentException.h"
#include "InstrumentVisitor.h"
#include "LogFile.h"
#include "OrvanaDeviceConfigurationReader.h"
#include "OrvanaFilterSelection.h"
#include "OrvanaMeasurement.h"
#include "OrvanaProtocol.h"
#include "OrvanaSerialPort.h"
#include "OrvanaSettings.h"
#include "OrvanaT42Measurement.h"
#include "OrvanaT72Measurement.h"

using namespace OrvanaProtocol;

namespace {

const char* const kSection = "Orvana";
const char* const kLockName = "QMTCommunication";

void LogLine(const std::string& text) { LogFile::Instance().WriteLog(text, kSection); }

// Model words and the calibration tile serial from which an instrument
// delivers its spectra in the OVGA standard (none: never).
struct StandardThreshold {
    const char* model;
    std::optional<long> threshold;
};

// The words are searched for inside the device name, so "QS" covers both QS21 and QS23. Its
// threshold of 0 still requires a readable tile number.
const std::vector<StandardThreshold>& StandardThresholds() {
    static const std::vector<StandardThreshold> table = {
        {"T42", 70000}, {"T71", std::nullopt}, {"T72", 20000}, {"T81", std::nullopt},
        {"T83", std::nullopt}, {"T75", std::nullopt}, {"QS", 0},
    };
    return table;
}

}  // namespace

OrvanaInstrument::OrvanaInstrument() : mParameters(0, 9600), mFilterSelection(std::make_shared<OrvanaFilterSelection>()) {}

OrvanaInstrument::~OrvanaInstrument() = default;

std::vector<std::string> OrvanaInstrument::SplitWords(const std::string& text, char separator) {
    return OrvanaProtocol::SplitWords(text, separator);
}

std::string OrvanaInstrument::SendAndReceive(const std::string& command, int /*timeoutMs*/) {
    AutoLog log("OVInstrument - SendAndReceive", kSection);
    LogLine("-> " + command);
    // No port gives the same empty string as a refused or unanswered command, so callers need no
    // check of their own.
    if (!mPort) return "";
    std::string data;
    // Every reply here is a data line and a status line; a press in front of
    // it is kept for the next poll.
    if (!mPort->SendAndReceiveData(command, data, 1000)) return "";
    std::string status;
    mPort->ReadLine(status, 500);
    LogLine("<- " + data);
    return HasStatusOk(status) ? data : "";
}

bool OrvanaInstrument::Connect(const ConnectionParameters& params, std::function<void()> /*progress*/) {
    AutoLog log("OVInstrument - Connect", kSection);
    // The measurement shares the port: both go, or the device stays open
    // and the new port cannot take it.
    mMeasurement.reset();
    mPort.reset();
    try {
        mPort = std::make_shared<OrvanaSerialPort>(params);
        if (IsConnected()) {
            Init();
            // Init stops early when the instrument fell silent after the
            // probe; without a measurement object nothing could be measured.
            if (mMeasurement) {
                // What waited on the line before this connection is no
                // measurement of it.
                mPort->ForgetPendingPress();
                // Kept only on success: after a failed attempt GetConnectionParameters still gives
                // the last ones that worked, or those of the constructor.
                mParameters = params;
                return true;
            }
            LogLine("Connect failed: the instrument was not initialised");
        }
    } catch (const std::runtime_error& e) {
        LogLine(std::string("Connect failed: ") + e.what());
    }
    // A silent probe, an incomplete Init and a caught exception all end here. With the port gone,
    // IsConnected answers false without any exchange.
    mMeasurement.reset();
    mPort.reset();
    return false;
}

// The device id goes as well, so no setting is stored under the previous instrument's id. Geometry
// and connection parameters keep their last values.
void OrvanaInstrument::Disconnect() {
    AutoLog log("OVInstrument - Disconnect", kSection);
    mMeasurement.reset();
    mPort.reset();
    mProfiler.reset();
    mDeviceId.clear();
}

// An empty command is answered by a status line alone, so this reads one line where SendAndReceive
// expects two. The port must exist; IsConnected checks that first.
bool OrvanaInstrument::Probe() {
    std::string line;
    return mPort->SendAndReceive("", line, 1000) && HasStatusOk(line);
}

bool OrvanaInstrument::IsConnected() {
    AutoLog log("OVInstrument - IsConnected", kSection);
    if (!mPort) return false;
    CriticalSection lock(kLockName);
    LogLine("IsConnected entered");
    return Probe();
}

// Each call probes the instrument afresh: 0 means it answered, 2 that it did not or that there is
// no port.
int OrvanaInstrument::GetStatus() {
    AutoLog log("OVInstrument - GetStatus", kSection);
    return IsConnected() ? 0 : 2;
}

// The name is the first two words of a reply that must have at least three. A reply "X T72 V12"
// gives "X T72", and its second word is the key for the device configuration.
std::string OrvanaInstrument::GetDeviceName() {
    AutoLog log("OVInstrument - GetDeviceName", kSection);
    CriticalSection lock(kLockName);
    LogLine("GetDeviceName entered");
    const std::string reply = SendAndReceive(kDeviceInfo);
    // No answer is no name, not an empty one.
    if (reply.empty()) throw InstrumentException(InstrumentException::kNoCommunication, "Orvana: no answer to " + kDeviceInfo);
    std::vector<std::string> words = SplitWords(reply, ' ');
    if (words.size() < 3) return "";
    return words[0] + " " + words[1];
}

std::string OrvanaInstrument::GetSerialNumber() {
    AutoLog log("OVInstrument - GetSerialNumber", kSection);
    CriticalSection lock(kLockName);
    LogLine("GetSerialNumber entered");
    return SendAndReceive(kSerialNumber);
}

// Takes the third word of the same reply without its first character, so "X T72 V12" gives "12".
// Silence yields an empty string here, where GetDeviceName throws.
std::string OrvanaInstrument::GetFirmwareVersion() {
    AutoLog log("OVInstrument - GetFirmwareVersion", kSection);
    CriticalSection lock(kLockName);
    LogLine("GetFirmwareVersion entered");
    std::vector<std::string> words = SplitWords(SendAndReceive(kDeviceInfo), ' ');
    if (words.size() < 3 || words[2].empty()) return "";
    return words[2].substr(1);
}

std::string OrvanaInstrument::GetCalibrationTileSerialNr() {
    AutoLog log("OVInstrument - GetCalibrationTileSerialNr", kSection);
    CriticalSection lock(kLockName);
    LogLine("GetCalibrationTileSerialNr entered");
    return SendAndReceive(kTileSerialNumber);
}

MeasurementInterface& OrvanaInstrument::GetMeasurement() {
    if (!mMeasurement) throw InstrumentException(InstrumentException::kNoCommunication, "Orvana: not connected");
    return *mMeasurement;
}

void OrvanaInstrument::Accept(InstrumentVisitor& visitor) { visitor.VisitOrvana(*this); }

// Asks the instrument for its name and reads the configuration file on every call. A name of fewer
// than two words throws, while a model the table lacks gives null, which Init refuses and
// CanChangePhysicalFilter takes as no.
std::shared_ptr<OrvanaDeviceConfiguration> OrvanaInstrument::LookUpDeviceConfiguration() {
    std::vector<std::string> words = SplitWords(GetDeviceName(), ' ');
    if (words.size() < 2) throw InstrumentException(4);
    std::map<std::string, OrvanaDeviceConfiguration> devices = OrvanaDeviceConfigurationReader().Read();
    auto it = devices.find(words[1]);
    if (it == devices.end()) {
        LogLine("No device configuration names the " + words[1]);
        return nullptr;
    }
    return std::make_shared<OrvanaDeviceConfiguration>(it->second);
}

// Returns quietly when the instrument does not answer, which Connect detects by the missing
// measurement object. An unusable model throws instead.
void OrvanaInstrument::Init() {
    AutoLog log("OVInstrument - Init", kSection);
    if (!mPort || !IsConnected()) return;
    SendAndReceive(kReset);
    SendAndReceive(SetParameter(kValueOn, "07"));

    // A model without a configuration, or with a protocol we do not speak,
    // has no measurement object; it cannot count as connected, or every
    // caller of GetMeasurement would meet nothing.
    std::shared_ptr<OrvanaDeviceConfiguration> configuration = LookUpDeviceConfiguration();
    if (!configuration) throw InstrumentException(4);
    // Set before the measurement object is created, because both constructors take it.
    mGeometry = configuration->GetGeometry();
    if (configuration->GetProtocol() == 1) {
        mMeasurement = std::make_shared<OrvanaT42Measurement>(mPort, mGeometry);
    } else if (configuration->GetProtocol() == 2) {
        mMeasurement = std::make_shared<OrvanaT72Measurement>(mPort, mGeometry, mProfiler);
        // The replies are not looked at, so a refused command does not stop the set-up. The
        // command after these depends on the geometry.
        for (const char* command : {"0004CF", "0005CF", "0107CF", "0108CF", "010BCF", "000CCF"}) SendAndReceive(command);
        SendAndReceive(mGeometry == 0 ? "0441CF" : "0C41CF");
    } else {
        throw InstrumentException(4);
    }
    // This id is the key under which the filter and measure-at-device settings are read and
    // written.
    mDeviceId = GetSerialNumber();
}

// The stored filter is read first, the user's answer may replace it, and the result is then both
// applied and stored.
void OrvanaInstrument::ApplyUserSettings() {
    AutoLog log("OVInstrument - ApplyUserSettings", kSection);
    // A stored filter that the filter-code table does not know keeps the
    // configured one; SetPhysicalFilter below writes that back.
    int filter = mMeasurement ? mMeasurement->GetFilter() : 0;
    try {
        filter = ReadPhysicalFilter(mDeviceId);
    } catch (const EnumConverterException&) {
        LogLine("Unknown stored PhysicalFilter; keeps filter index " + std::to_string(filter));
    }
    // The model is checked first, so the stored wish to be asked is read only for instruments that
    // take exchangeable filters.
    if (CanChangePhysicalFilter() && ReadAskForFilter(mDeviceId)) AskForPhysicalFilter(filter);
    SetPhysicalFilter(filter);
    SetMeasureAtDevice(ReadMeasureAtDevice(mDeviceId));
}

void OrvanaInstrument::SetMeasureAtDevice(bool on) {
    AutoLog log("OVInstrument - SetMeasureAtDevice", kSection);
    SendAndReceive(on ? "0020CF" : "0120CF");
    WriteMeasureAtDevice(mDeviceId, on);
}

bool OrvanaInstrument::CanChangePhysicalFilter() {
    AutoLog log("OVInstrument - CanChangePhysicalFilter", kSection);
    std::shared_ptr<OrvanaDeviceConfiguration> configuration = LookUpDeviceConfiguration();
    return configuration && configuration->CanChangePhysicalFilter();
}

// Without a selection object the filter keeps the value it came with.
void OrvanaInstrument::AskForPhysicalFilter(int& filter) {
    AutoLog log("OVInstrument - AskForPhysicalFilter", kSection);
    if (mFilterSelection) mFilterSelection->Execute(filter);
}

// With geometry 0 the measurement reports index 1 as filter type 2, index 3 as type 5 and others
// as type 1. With a sphere the reported type follows the specular setting instead.
void OrvanaInstrument::SetPhysicalFilter(int filter) {
    AutoLog log("OVInstrument - SetPhysicalFilter", kSection);
    if (mMeasurement) mMeasurement->SetConfiguredFilter(filter);
    WritePhysicalFilter(mDeviceId, filter);
}

// A T72 with tile 19999 gives 0, with tile 20000 it gives 2. A T81 has no threshold and gives 0
// without a tile query, and a name that matches no entry gives 2.
int OrvanaInstrument::GetSourceStandard(const Spectrum& /*spectrum*/) {
    AutoLog log("OVInstrument - GetSourceStandard", kSection);
    const std::string name = GetDeviceName();
    for (const StandardThreshold& entry : StandardThresholds()) {
        if (name.find(entry.model) == std::string::npos) continue;
        if (!entry.threshold) return 0;
        const std::string tile = GetCalibrationTileSerialNr();
        long serial = 0;
        // from_chars skips no blanks and stops at the first foreign character. Comparing ptr with
        // the end therefore rejects "123A" instead of taking it as 123.
        auto [ptr, ec] = std::from_chars(tile.data(), tile.data() + tile.size(), serial);
        // Without a readable tile number the standard cannot be told.
        if (tile.empty() || ec != std::errc() || ptr != tile.data() + tile.size()) throw InstrumentException(6);
        if (serial < *entry.threshold) return 0;
    }
    return 2;
}

// Goes by the model alone: a T72 whose tile puts its source standard at 2 still has the target 0.
int OrvanaInstrument::GetTargetStandard(const Spectrum& /*spectrum*/) {
    AutoLog log("OVInstrument - GetTargetStandard", kSection);
    return GetDeviceName().find("QS") != std::string::npos ? 2 : 0;
}
