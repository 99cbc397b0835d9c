/*
 * Builds the command texts and interprets the replies without touching a port or keeping state
 * between calls. A binary block goes through DecodeRawValues, which yields 401 values whatever its
 * length, and then through one of two reductions to 36 bands. ListValues formats either list for
 * the trace.
 */
#include "KV40Protocol.h"

#include <charconv>
#include <cstdlib>

namespace kv40 {

namespace {

std::string Command(const std::string& text, bool dc1) {
    std::string bytes(1, ESC);
    bytes += text;
    if (dc1) bytes += DC1;
    return bytes;
}

}  // namespace

std::string StateQuery() { return Command("F", false); }
std::string TriggerOff() { return Command("A0", true); }
std::string CalibrateCommand() { return Command("K", true); }
std::string MeasureCommand() { return Command("M0", true); }
std::string FetchCommand() { return Command("B", false); }

// An empty reply counts as Plain, so callers must test for it themselves. "XER 06" is just long
// enough to give CalibrationError, while "XER 0" gives Error.
ReplyKind ClassifyReply(const std::string& reply) {
    const std::string head = reply.substr(0, 3);
    if (head == "YER") return ReplyKind::Warning;
    if (head != "XER") return ReplyKind::Plain;
    // A cut-off error line has no code: it is an unexpected reply, not a
    // calibration request.
    if (reply.size() >= 6 && reply.compare(4, 2, "06") == 0) return ReplyKind::CalibrationError;
    return ReplyKind::Error;
}

std::vector<double> DecodeRawValues(const std::vector<unsigned char>& data) {
    std::vector<double> values(RawCount, 0.0);
    // Both bytes of a pair must be there, so an odd last byte is ignored.
    for (size_t i = 0; i < values.size() && 2 * i + 1 < data.size(); ++i) {
        // The high byte comes first: 0x13 0x88 is 5000 and gives 0.5. 0x7F 0xFF gives 3.2767 and
        // is kept, 0x80 0x00 gives 3.2768 and becomes 0.0.
        const double value = (data[2 * i] * 256 + data[2 * i + 1]) / 10000.0;
        values[i] = value > 3.2767 ? 0.0 : value;
    }
    return values;
}

std::array<double, BandCount> ReduceToBands(const std::vector<double>& raw) {
    std::array<double, BandCount> bands {};
    for (int b = 0; b < BandCount; ++b) {
        const int centre = 10 * b + (BandFirstWavelength - RawFirstWavelength);
        double sum = 0.0, weights = 0.0;
        for (int j = centre - 10; j <= centre + 10; ++j) {
            // Band 35 is centred on index 400, the last raw value, so its upper half is skipped.
            // Its weights then add up to 5.5 instead of 10, which is why the sum is divided by the
            // weights actually used.
            if (j < 0 || j >= static_cast<int>(raw.size())) continue;
            const double w = 1.0 - std::abs(j - centre) / 10.0;
            sum += w * raw[static_cast<size_t>(j)];
            weights += w;
        }
        bands[static_cast<size_t>(b)] = weights > 0.0 ? sum / weights : 0.0;
    }
    return bands;
}

std::array<double, BandCount> ReduceToPlainMeanBands(const std::vector<double>& raw) {
    std::array<double, BandCount> bands {};
    for (int b = 0; b < BandCount; ++b) {
        const int centre = 10 * b + (BandFirstWavelength - RawFirstWavelength);
        double sum = 0.0;
        int count = 0;
        // The lowest index is 45, so only the upper end needs a check; band 35 averages the six
        // values 395 to 400 instead of eleven.
        for (int j = centre - 5; j <= centre + 5 && j < static_cast<int>(raw.size()); ++j) {
            sum += raw[static_cast<size_t>(j)];
            ++count;
        }
        bands[static_cast<size_t>(b)] = count > 0 ? sum / count : 0.0;
    }
    return bands;
}

std::vector<std::string> ListValues(const std::vector<double>& values, int start, int step, int lineStep) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        const int wavelength = start + step * static_cast<int>(i);
        // A lineStep of 0 keeps all values on one line, and testing it first avoids a modulo by
        // zero.
        if (i == 0 || (lineStep != 0 && wavelength % lineStep == 0)) {
            if (i != 0) lines.push_back(line);
            line = "[" + std::to_string(wavelength) + "] ";
        }
        // The C locale's point whatever the user's language.
        char text[64];
        const auto [end, error] = std::to_chars(text, text + sizeof text, values[i], std::chars_format::fixed, 3);
        line.append(text, error == std::errc() ? end : text);
        line += ", ";
    }
    // The loop stores a line only when the next one starts, so the last line is added here.
    if (!values.empty()) lines.push_back(line);
    return lines;
}

}  // namespace kv40
