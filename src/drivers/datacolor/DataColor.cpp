#include "DataColor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Config.h"
#include "ExchangeScope.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "SearchRound.h"
#include "WaitState.h"

using namespace datacolor;

namespace {

constexpr int kReplyTimeoutMs = 2000;
constexpr int kAckTimeoutMs = 5000;
constexpr int kSettingTimeoutMs = 10000;
constexpr int kInfoLineTimeoutMs = 500;
constexpr int kHeaderTimeoutMs = 5000;
constexpr int kDataLineTimeoutMs = 1000;
constexpr int kCalibrationStepTimeoutMs = 20000;
constexpr auto kCalibrationPause = std::chrono::milliseconds(500);

// Tile files are a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxTileFileBytes = 64 * 1024;
constexpr size_t kMaxTileLines = 20;
constexpr size_t kMinTileLines = 5;

const char* const kSection = "DATACOLOR";
const char* const kLogSection = "DataColor";

void Log(const String& text) { LogFile::Instance().WriteLog(text, kLogSection); }

void StripLineEnd(String& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

DataColor::DataColor() : mTexts(std::make_unique<TextSegment>("DataColor")) {
    UserConfig& config = UserConfig::Instance();
    mIncludedPath = config.ReadKey(kSection, "WTIncPath", "");
    mExcludedPath = config.ReadKey(kSection, "WTExcPath", "");
    mTransmission = config.ReadKey(kSection, "TransmissionMode", "") == "TRUE";
    struct stat st {};
    // An instrument object is made per connection attempt: a bad file is put
    // to the user once per search.
    if (!mIncludedPath.empty() && ::stat(mIncludedPath.c_str(), &st) == 0)
        mIncludedLoaded = ReadTile(mIncludedPath, mIncludedReference, true);
    if (!mExcludedPath.empty() && ::stat(mExcludedPath.c_str(), &st) == 0)
        mExcludedLoaded = ReadTile(mExcludedPath, mExcludedReference, true);
}

DataColor::~DataColor() = default;

bool DataColor::IsConnected() { return mPort && IsAlive(); }

bool DataColor::Initialize() { return IsAlive(); }

String DataColor::GetSWVersion() { return FirmwareFromStatus(ReadStatus()); }

String DataColor::GetDeviceName() { return mDeviceInfo.deviceName; }

// The driver contract has no "unknown": a missing status line reads as the
// filter an empty status gives.
int DataColor::GetFilter() { return ReadFilter().value_or(FilterFromStatus(String())); }

std::optional<int> DataColor::ReadFilter() {
    if (mTransmission) return 9;
    const String status = ReadStatus();
    if (status.empty()) return std::nullopt;
    return FilterFromStatus(status);
}

bool DataColor::GetSpectrum(float out[36]) {
    for (int i = 0; i < kBands; ++i) out[i] = static_cast<float>(mSpectrum[i]);
    return true;
}

// ---- exchange -------------------------------------------------------------

bool DataColor::Write(const std::string& command) {
    ExchangeScope exchange("Datacolor command");
    if (exchange.Refused()) return false;
    if (!mPort) return false;
    const std::string line = command + "\r\n";
    mPort->ClearInput();
    return mPort->WriteString(line.data(), static_cast<int>(line.size()));
}

String DataColor::SendReceive(const String& command) {
    ExchangeScope exchange("Datacolor command");
    if (exchange.Refused()) return String();
    String reply;
    if (!Write(command)) return reply;
    // A line cut short (the instrument went silent or the line hung up in
    // the middle) is no reply: taken as one, a half status line would pass
    // for the instrument's state.
    if (mPort->ReadString(reply, kReplyTimeoutMs, '\n', 0)) return String();
    // Only a complete line ends in CR LF; drop exactly those two.
    reply.erase(reply.size() >= 2 ? reply.size() - 2 : 0);
    return reply;
}

bool DataColor::IsAlive() { return SendReceive(PresenceCommand()) == "?"; }

bool DataColor::WaitForAck() {
    ExchangeScope exchange("Datacolor command");
    if (exchange.Refused()) return false;
    if (!mPort) return false;
    char ch = 0;
    return !mPort->ReadChar(ch, kAckTimeoutMs, 0) && ch == '*';
}

String DataColor::ReadStatus() {
    const String reply = SendReceive(StatusCommand());
    if (reply.empty() || reply[0] != '*') return "";
    String status = reply.substr(1);
    if (status.size() == 40) IsAlive();
    return status;
}

bool DataColor::SendReadyQuery() {
    ExchangeScope exchange("Datacolor command");
    if (exchange.Refused()) return false;
    if (mPort) mPort->ClearInput();
    const String reply = SendReceive(ReadyCommand());
    return reply.empty() || reply[0] != '*';
}

// ---- device commands ------------------------------------------------------

bool DataColor::AttachPort(std::shared_ptr<CommunicationPort> port) {
    mPort = std::move(port);
    if (!IsAlive()) return false;
    DetectModel();
    return mModelIndex != kUnknownModel;
}

void DataColor::ReleasePort() { mPort.reset(); }

void DataColor::DetectModel() {
    const String status = ReadStatus();
    if (status.empty()) {
        mModelIndex = kUnknownModel;
        mDeviceInfo.deviceName.clear();
        return;
    }
    mModelIndex = ModelIndex(ModelLetterFromStatus(status));
    mDeviceInfo.deviceName = ModelName(mModelIndex);
}

bool DataColor::FilterDownload(int filter) {
    std::string command;
    switch (filter) {
    case 7:
        command = SpecularCommand(false);
        mTransmission = false;
        break;
    case 8:
        command = SpecularCommand(true);
        mTransmission = false;
        break;
    case 9:
        // Transmission runs with the port in its included position.
        mTransmission = true;
        command = SpecularCommand(false);
        break;
    default: return false;
    }
    String reply = SendReceive(command);
    if (reply.empty() || reply[0] != '*') return false;
    reply.erase(0, 1);
    return reply.size() > 14 && reply[14] == 'x';
}

bool DataColor::SendAperture(int index) {
    if (!Write(ApertureCommand(index)) || !WaitForAck()) return false;
    WaitState wait;
    String line;
    if (mPort->ReadString(line, kSettingTimeoutMs, '\n', 0)) return false;
    IsAlive();
    return line.size() > 13 && line[13] == 'x';
}

int DataColor::GetApertureFromStatus() { return ApertureIndexFromStatus(ReadStatus()); }

bool DataColor::SendUVFilter(int index) {
    if (!Write(UVFilterCommand(index))) return false;
    // The acknowledgement comes at the head of the reply line.
    WaitState wait;
    String line;
    if (mPort->ReadString(line, kSettingTimeoutMs, '\n', 0)) return false;
    IsAlive();
    return line.size() > 14 && line[14] == 'x';
}

int DataColor::GetUVFilterFromStatus() { return UVFilterIndexFromStatus(ReadStatus()); }

String DataColor::ReadDeviceInfo() {
    String result = kUnsupported;
    if (!Write(DeviceInfoCommand()) || !WaitForAck()) return result;
    String first;
    if (mPort->ReadString(first, kInfoLineTimeoutMs, '\n', 0)) return result;
    String second;
    const bool timedOut = mPort->ReadString(second, kInfoLineTimeoutMs, '\n', 0);
    result = second;
    if (!timedOut) {
        StripLineEnd(result);
        IsAlive();
    }
    return result;
}

// ---- white tiles ----------------------------------------------------------

// Opens only a regular file, without blocking on a FIFO or device at the
// path, and reads at most the first kMaxTileLines + 1 lines.
bool DataColor::ReadTileLines(const String& path, std::vector<String>& lines, bool& opened) {
    opened = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    opened = true;
    std::string content;
    char buffer[4096];
    bool tooLarge = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > kMaxTileFileBytes) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (tooLarge) return false;
    size_t pos = 0;
    while (pos < content.size() && lines.size() <= kMaxTileLines) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        String line = content.substr(pos, end - pos);
        StripLineEnd(line);
        lines.push_back(line);
        pos = end + 1;
    }
    return true;
}

bool DataColor::ReadWhiteTileFile(const String& path, double reference[36]) { return ReadTile(path, reference, false); }

void DataColor::TileMessage(const String& text, bool oncePerRound) {
    if (oncePerRound && !SearchRound::FirstTime("white tile: " + text)) {
        Log(text);
        return;
    }
    MessageBox::Show(text, MessageBox::OkOnly, nullptr, (*mTexts)[0]);
}

bool DataColor::ReadTile(const String& path, double reference[36], bool oncePerRound) {
    const TextSegment& texts = *mTexts;
    std::vector<String> lines;
    bool opened = false;
    const bool read = ReadTileLines(path, lines, opened);
    if (!opened) {
        TileMessage(texts[1] + " " + path, oncePerRound);
        return false;
    }
    double values[36];
    const bool valid = read && lines.size() >= kMinTileLines && lines.size() <= kMaxTileLines &&
                       ParseValues(std::vector<String>(lines.begin() + 1, lines.begin() + 5), values, 10, 7);
    if (!valid) {
        TileMessage(texts[2] + " " + path + " " + texts[3], oncePerRound);
        return false;
    }
    for (int i = 0; i < kBands; ++i) reference[i] = values[i];
    return true;
}

bool DataColor::LoadWhiteTile(bool excluded, const String& path) {
    double* reference = excluded ? mExcludedReference : mIncludedReference;
    if (!ReadWhiteTileFile(path, reference)) return false;
    (excluded ? mExcludedLoaded : mIncludedLoaded) = true;
    (excluded ? mExcludedPath : mIncludedPath) = path;
    UserConfig::Instance().WriteKey(kSection, excluded ? "WTExcPath" : "WTIncPath", path);
    return true;
}

// ---- measurement and calibration -------------------------------------------

bool DataColor::CheckSpecularState(const String& status, int filter) {
    if (status.empty()) return false;
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(status[0])));
    if (mode == 'E') return filter == 8;
    if (mode == 'I') return filter == 7;
    return false;
}

bool DataColor::IsCalibratedFor(int filter) {
    if (filter == 7) return mIncludedLoaded && mIncludedCalibrated;
    if (filter == 8) return mExcludedLoaded && mExcludedCalibrated;
    return false;
}

void DataColor::ApplyWhiteCorrection(double out[36], const double measured[36], const double reference[36],
                                     const double measuredWhite[36]) {
    // A band in which the tile measured as nothing has no usable ratio; 0
    // rather than an infinity or NaN that would travel on to the client.
    for (int i = 0; i < kBands; ++i)
        out[i] = measuredWhite[i] != 0.0 ? measured[i] / measuredWhite[i] * reference[i] : 0.0;
}

std::vector<String> DataColor::ReadDataLines() {
    std::vector<String> lines;
    // Stopping at the limit also ends a stream of lines without pause.
    while (lines.size() < kMaxDataLines) {
        String line;
        if (mPort->ReadString(line, kDataLineTimeoutMs, '\n', 0)) break;
        StripLineEnd(line);
        lines.push_back(line);
    }
    IsAlive();
    return lines;
}

bool DataColor::ExecMeasurement() {
    ExchangeScope exchange("Datacolor measurement");
    if (exchange.Refused()) return false;
    for (;;) {
        const std::string command = MeasureCommand(mTransmission);
        // Transmission is measured with the port in its included position
        // (FilterDownload(9) sends "GI"), so it needs the included white;
        // testing it as filter 9 would make it never ready.
        auto readinessFilter = [this] {
            const int filter = GetFilter();
            return filter == 9 ? 7 : filter;
        };
        const int filter = readinessFilter();
        const String status = ReadStatus();
        const bool ready = CheckSpecularState(status, filter) && IsCalibratedFor(readinessFilter());
        if (!ready) {
            const TextSegment& texts = *mTexts;
            if (MessageBox::ShowWarning(texts[16], MessageBox::OkCancel) != MessageBox::Ok) return false;
            if (!Calibration()) return false;
            MessageBox::Show(texts[20], MessageBox::OkOnly);
            continue;
        }
        if (!mPort) return false;
        mPort->ClearInput();
        IsAlive();
        if (!Write(command) || !WaitForAck()) return false;
        String header;
        if (mPort->ReadString(header, kHeaderTimeoutMs, '\n', 0)) return false;
        const std::vector<String> lines = ReadDataLines();
        if (lines.size() < 8) return false;
        if (!ParseValues(lines, mRaw, 5, 8)) return false;
        if (header.empty() || (header[0] != 'E' && header[0] != 'I')) return false;
        // The header names the mode the instrument really measured in; the
        // readiness test saw the status before. Without that mode's tile and
        // white the correction would hand out zeros as a spectrum.
        const bool excluded = header[0] == 'E';
        if (!IsCalibratedFor(excluded ? 8 : 7)) return false;
        ApplyWhiteCorrection(mSpectrum, mRaw, excluded ? mExcludedReference : mIncludedReference,
                             excluded ? mExcludedWhite : mIncludedWhite);
        return true;
    }
}

bool DataColor::Calibration() {
    const bool ok = RunCalibration();
    const TextSegment& texts = *mTexts;
    if (ok) MessageBox::Show(texts[14], MessageBox::OkOnly);
    else MessageBox::ShowError(texts[15], MessageBox::OkOnly);
    return ok;
}

bool DataColor::RunCalibration() {
    ExchangeScope exchange("Datacolor calibration");
    if (exchange.Refused()) return false;
    if (!mPort) return false;
    const TextSegment& texts = *mTexts;
    SendReadyQuery();
    IsAlive();
    mPort->ClearInput();
    std::this_thread::sleep_for(kCalibrationPause);

    MessageBox::Show(texts[12], MessageBox::OkOnly);
    if (!Write(BlackCommand()) || !WaitForAck()) return false;
    String black;
    {
        WaitState wait;
        mPort->ReadString(black, kCalibrationStepTimeoutMs, '\n', 0);
    }
    // A bare line end says no more than silence: the status tells.
    StripLineEnd(black);
    if (black.empty()) black = ReadStatus();
    if (black.empty() || (black.size() > 8 && black[8] == 'E')) return false;

    MessageBox::Show(texts[13], MessageBox::OkOnly);
    IsAlive();
    mPort->ClearInput();
    std::this_thread::sleep_for(kCalibrationPause);
    if (!Write(WhiteCommand()) || !WaitForAck()) return false;
    String white;
    {
        WaitState wait;
        mPort->ReadString(white, kCalibrationStepTimeoutMs, '\n', 0);
    }
    if (white.empty()) return false;
    std::vector<String> lines;
    if (!(white.size() > 2 && (white[2] == 'E' || white[2] == 'x'))) lines = ReadDataLines();
    if (lines.size() < 8) return false;

    const bool excluded = white[0] == 'E';
    if (!excluded && white[0] != 'I') return false;
    double measured[kBands];
    if (!ParseValues(lines, measured, 5, 8)) return false;
    bool& calibrated = excluded ? mExcludedCalibrated : mIncludedCalibrated;
    // Every measurement is divided by this white: a band in which the tile
    // measured nothing leaves the mode without a usable calibration, and the
    // user has to hear it now, not as measurements that fail later.
    if (const double* zero = std::find(measured, measured + kBands, 0.0); zero != measured + kBands) {
        Log("White step measured 0 at " + std::to_string(380 + 10 * (zero - measured)) + " nm");
        calibrated = false;
        return false;
    }
    std::copy(measured, measured + kBands, excluded ? mExcludedWhite : mIncludedWhite);
    calibrated = true;
    const bool tileLoaded = excluded ? mExcludedLoaded : mIncludedLoaded;
    if (!tileLoaded) {
        const String& path = excluded ? mExcludedPath : mIncludedPath;
        MessageBox::ShowError(texts[2] + " " + path + " " + texts[17], MessageBox::OkOnly);
    }
    return tileLoaded;
}
