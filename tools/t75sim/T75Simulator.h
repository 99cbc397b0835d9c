#pragma once
// Plays a T71/T73/T75 on a pseudo-terminal: answers "v" with its
// identification, "g" (after "m") with a spectrum, and takes "p" and the
// condition commands silently. A blank that wakes the instrument is
// skipped. Spectra can also come unasked, as when the user measures at the
// instrument, and their form can vary as the instruments' firmware does:
// another header ("REFL"), lines ended by CR alone, lines after the values.
// Thread-safe: the loop thread and the caller share the state under a lock.
#include <mutex>
#include <string>
#include <vector>

#include "Simulator.h"

namespace sim {

class T75Simulator : public Simulator {
public:
    T75Simulator();

    // The identification line (without its line end).
    void SetIdentity(std::string identity);
    // 31 values for 400 nm to 700 nm, in percent.
    void SetValues(std::vector<double> values);
    // How many value lines a spectrum carries (31 when complete).
    void SetLineCount(int lines);
    // The header line of a spectrum ("SPECTRAL DATA" by default).
    void SetHeader(std::string header);
    // What ends every line the instrument sends: "\r\n", or "\r" alone.
    void SetLineEnd(std::string end);
    // Lines the instrument sends after the values of a spectrum.
    void SetTrailingLines(std::vector<std::string> lines);
    // The next `count` identification replies are each preceded by
    // `spectra` spectra, as when the user measures at the instrument
    // meanwhile.
    void SetSpectraBeforeIdentity(int count, int spectra = 1);
    // The spectrum as the instrument sends it, header line first.
    std::string SpectrumText();
    // Sends a spectrum now, unasked.
    void SendSpectrum();

    // Also appends every line received to this file.
    void SetRecordFile(const std::string& path);

    // A control line of the standalone program (see main.cpp); false for an
    // unknown one.
    bool Control(const std::string& line);

private:
    Reply Answer(const std::string& line);
    std::string SpectrumTextLocked() const;

    std::mutex mMutex;
    std::string mIdentity = "ORVANA 9 T75 2.10";
    std::vector<double> mValues;
    int mLines = 31;
    int mSpectraFirst = 0;
    int mSpectraEach = 1;
    std::string mHeader = "SPECTRAL DATA";
    std::string mEnd = "\r\n";
    std::vector<std::string> mTrailing;
    std::string mRecordFile;
};

}  // namespace sim
