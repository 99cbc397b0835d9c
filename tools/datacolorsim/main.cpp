// The Datacolor instrument simulator as a program of its own.
//
//   vireon-datacolorsim [--model LETTER] [--mode I|E] [--silent] [--record FILE]
//
// The first line on standard output is the device path to open (put it into
// the user ini as [SerialDevices] COM1=...). --record appends every command
// received to FILE. Lines on standard input steer the instrument while it
// runs: "silent on|off", "hangup", "mode I|E" (the specular port),
// "white BAND VALUE" (what the white step measures in band 0 to 35),
// "refuse FIELD" (answer '?' to the command of that field, e.g. "GE  "),
// "accept" (answer every command again), and the line faults of the simulator
// base ("fault ..."). SIGTERM or SIGINT ends it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "DatacolorSimulator.h"
#include "Standalone.h"

int main(int argc, char** argv) {
    try {
        datacolorsim::DatacolorSimulator simulator;
        datacolorsim::State state;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const bool hasValue = i + 1 < argc;
            if (option == "--model" && hasValue) {
                state.model = argv[++i][0];
            } else if (option == "--mode" && hasValue) {
                state.mode = argv[++i][0];
            } else if (option == "--silent") {
                simulator.Base().SetSilent(true);
            } else if (option == "--record" && hasValue) {
                simulator.SetRecordFile(argv[++i]);
            } else {
                std::fprintf(stderr, "usage: %s [--model LETTER] [--mode I|E] [--silent] [--record FILE]\n", argv[0]);
                return 2;
            }
        }
        simulator.SetState(state);
        sim::ReadControlLines(simulator.Base(), [&simulator](const std::string& line) { return simulator.Control(line); });
        return sim::RunStandalone(simulator.Base());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
