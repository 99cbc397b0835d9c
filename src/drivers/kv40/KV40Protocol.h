#pragma once
// The KV40 wire protocol as pure functions: command texts, reply checks, the
// binary spectrum block and its reduction to the server's 36 bands, and the
// value listing of the measurement trace.
#include <array>
#include <string>
#include <vector>

namespace kv40 {

constexpr char ESC = 0x1B;
constexpr char DC1 = 0x11;
constexpr char CR = 0x0D;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;

// Reply time-outs in ms.
constexpr int AliveTimeout = 600;
constexpr int StateTimeout = 600;
constexpr int TriggerOffTimeout = 1100;
constexpr int CalibrateTimeout = 20000;
constexpr int MeasureTimeout = 3100;
constexpr int FetchTimeout = 5100;
constexpr int WarningLineTimeout = 2100;

// The binary block of the last measurement: 401 big-endian 16-bit values,
// 330 nm to 730 nm in 1 nm steps.
constexpr int RawCount = 401;
constexpr int RawFirstWavelength = 330;
constexpr int FetchBytes = 2 * RawCount;
constexpr int BandCount = 36;
constexpr int BandFirstWavelength = 380;

// Every command text goes out behind ESC; most end with DC1.
std::string StateQuery();      // ESC "F"
std::string TriggerOff();      // ESC "A0" DC1
std::string CalibrateCommand();  // ESC "K" DC1
std::string MeasureCommand();  // ESC "M0" DC1
std::string FetchCommand();    // ESC "B"

// What a reply line says about errors and warnings.
enum class ReplyKind {
    Plain,             // neither error nor warning
    Warning,           // "YER": the next line carries the real answer
    CalibrationError,  // "XER" with "06" at index 4 and 5
    Error,             // any other "XER"
};
ReplyKind ClassifyReply(const std::string& reply);

// The 401 raw values of a binary block; values the block does not reach stay
// 0.0, and a value above 3.2767 (the sign bit set) becomes 0.0.
std::vector<double> DecodeRawValues(const std::vector<unsigned char>& data);

// Band b (380 nm + 10 b) is the triangular-weighted mean of the raw values
// within 10 nm of its centre.
std::array<double, BandCount> ReduceToBands(const std::vector<double>& raw);

// The older driver's reduction: band b is the plain mean of the raw values
// at indexes 10 b + 45 to 10 b + 55 that exist.
std::array<double, BandCount> ReduceToPlainMeanBands(const std::vector<double>& raw);

// The trace listing: a line "[wavelength] " starts at the first value and at
// every wavelength that is a multiple of lineStep; each value follows with 3
// decimals and ", ".
std::vector<std::string> ListValues(const std::vector<double>& values, int start, int step, int lineStep);

}  // namespace kv40
