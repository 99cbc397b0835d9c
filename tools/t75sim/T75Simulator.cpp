#include "T75Simulator.h"

#include <cstdio>

namespace sim {

T75Simulator::T75Simulator() {
    for (int i = 0; i < 31; ++i) mValues.push_back(10.0 + i);
    SetLineHandler('\r', [this](const std::string& received) -> Reply {
        const size_t first = received.find_first_not_of(' ');
        const std::string line = first == std::string::npos ? "" : received.substr(first);
        if (line == "v\r") {
            if (mSpectraFirst <= 0) return Say(mIdentity + "\r\n");
            --mSpectraFirst;
            // The instrument pauses after a spectrum before it answers.
            return Reply{{SpectrumText(), 0}, {mIdentity + "\r\n", 150}};
        }
        if (line == "g\r") return Say(SpectrumText());
        return {};
    });
}

void T75Simulator::SetIdentity(std::string identity) { mIdentity = std::move(identity); }
void T75Simulator::SetValues(std::vector<double> values) { mValues = std::move(values); }
void T75Simulator::SetSpectraBeforeIdentity(int count) { mSpectraFirst = count; }
void T75Simulator::SetLineCount(int lines) { mLines = lines; }

std::string T75Simulator::SpectrumText() const {
    std::string text = "SPECTRAL DATA\r\n";
    for (int i = 0; i < mLines && i < static_cast<int>(mValues.size()); ++i) {
        char line[64];
        // 12 characters of wavelength column before the value.
        std::snprintf(line, sizeof line, "  %3d nm    %.2f\r\n", 400 + 10 * i, mValues[static_cast<size_t>(i)]);
        text += line;
    }
    return text;
}

}  // namespace sim
