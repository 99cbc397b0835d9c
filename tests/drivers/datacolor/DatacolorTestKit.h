#pragma once
// Shared set-up of the Datacolor tests: private ini files and texts, a
// recorder of message boxes, the simulator on a pseudo-terminal and a port
// opened on it, and white-tile files.
#include <memory>
#include <string>
#include <vector>

#include "DataColor.h"
#include "DatacolorSimulator.h"
#include "InstrumentTestKit.h"
#include "MessageBox.h"

namespace datacolortest {

// The texts of the driver's segment read "T<n>", so a test can tell which
// message a box showed.
struct Box {
    std::string title;
    std::string text;
    int style;
    bool error;
    bool warning;
};

// A white-tile file: header, 4 data lines of 10 fields of 7 characters
// (two leading fields, then the 36 bands), then extra lines.
std::string TileFile(const std::vector<double>& values, int extraLines = 0);

class DatacolorFixture {
public:
    DatacolorFixture();
    ~DatacolorFixture();

    // Starts the simulator and points COM1 at it.
    void StartSimulator(const datacolorsim::State& state = {});
    std::shared_ptr<CommunicationPort> OpenPort();
    // A driver with the simulator's port attached (the traffic of attaching
    // is cleared).
    std::unique_ptr<DataColor> AttachedDriver();
    std::string WriteFile(const std::string& name, const std::string& content);
    // Everything the server sent since the last ClearTraffic.
    std::string Traffic();
    void ClearTraffic();

    instrumenttest::Sandbox sandbox;
    std::unique_ptr<datacolorsim::DatacolorSimulator> simulator;
    std::vector<Box> boxes;
    // Answers of warning boxes in order; OK when none is left.
    std::vector<int> warningAnswers;
    // Answers of Yes/No questions in order; No when none is left.
    std::vector<int> questionAnswers;
};

}  // namespace datacolortest
