#pragma once
// Plays a T71/T73/T75 on a pseudo-terminal: answers "v" with its
// identification, "g" (after "m") with a spectrum, and takes "p" and the
// condition commands silently. A blank that wakes the instrument is
// skipped.
#include <string>
#include <vector>

#include "Simulator.h"

namespace sim {

class T75Simulator : public Simulator {
public:
    T75Simulator();

    // The identification line (without CR LF).
    void SetIdentity(std::string identity);
    // 31 values for 400 nm to 700 nm, in percent.
    void SetValues(std::vector<double> values);
    // How many value lines a spectrum carries (31 when complete).
    void SetLineCount(int lines);
    // The next `count` identification replies are preceded by a spectrum,
    // as when the user measures at the instrument meanwhile.
    void SetSpectraBeforeIdentity(int count);
    // The spectrum as the instrument sends it, header line first.
    std::string SpectrumText() const;

private:
    std::string mIdentity = "ORVANA 9 T75 2.10";
    std::vector<double> mValues;
    int mLines = 31;
    int mSpectraFirst = 0;
};

}  // namespace sim
