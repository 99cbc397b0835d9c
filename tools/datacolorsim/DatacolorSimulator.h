#pragma once
// Plays a Datacolor spectrophotometer on the simulator base: answers the
// ASCII commands ("S   ****:" CR LF and friends) from a small instrument
// state, and lets a test replace any command's reply to play faults.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Simulator.h"

namespace datacolorsim {

struct State {
    char mode = 'I';           // specular port: 'I' included, 'E' excluded
    char aperture = 'X';       // status character 1
    std::string uvCode = "000";
    char model = 's';          // status character 15
    std::string firmware = "2.31";
    // The device-information line (35 characters and more).
    std::string deviceInfo = "AMa04NYYYYN000BT40010310240A010209Y";
    // Values the instrument reports, 36 bands (380 nm to 730 nm).
    std::vector<double> sample = std::vector<double>(36, 40.0);
    std::vector<double> white = std::vector<double>(36, 80.0);
    int dataLines = 8;         // data lines after a measurement or white step
};

class DatacolorSimulator {
public:
    DatacolorSimulator();
    sim::Simulator& Base() { return mSim; }
    const std::string& SlavePath() const { return mSim.SlavePath(); }
    void Start() { mSim.Start(); }
    void Stop() { mSim.Stop(); }

    // State changes are seen by the next command.
    void SetState(const State& state);
    State GetState();
    // Replaces the reply to one command (without CR LF), every time or once.
    void Override(const std::string& command, sim::Reply reply, bool once = false);
    void ClearOverrides();
    // Hangs up when the command arrives.
    void HangUpOn(const std::string& command);

    // Every command received (without CR LF), in order.
    std::vector<std::string> Commands();
    void ClearCommands();
    // Also appends every command received, with its CR LF, to this file.
    void SetRecordFile(const std::string& path);

    // A control line of the standalone program (see main.cpp); false for an
    // unknown one.
    bool Control(const std::string& line);

    // Lines of the number format of measurement and calibration: 5 fields
    // of 8 characters, two leading fields, then the 36 bands.
    static std::vector<std::string> DataLines(const std::vector<double>& values, int lines);
    static std::string StatusLine(const State& state);

private:
    sim::Reply Answer(const std::string& command);

    sim::Simulator mSim;
    std::mutex mMutex;
    State mState;
    std::map<std::string, std::pair<sim::Reply, bool>> mOverrides;
    std::string mHangUpOn;
    std::vector<std::string> mCommands;
    std::string mRecordFile;
};

}  // namespace datacolorsim
