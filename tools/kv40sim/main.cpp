// The KV40 simulator as a program of its own.
//
//   vireon-kv40sim [--uncalibrated] [--silent] [--level V]
//
// The first line on standard output is the device path to open. Lines on
// standard input steer the instrument while it runs: "calibrated on|off",
// "silent on|off", "level V", "hangup", "delay COMMAND MS" (answer that
// command late), "reply COMMAND BYTES" (answer it once with these bytes,
// escapes as \r and \xHH; no bytes: no answer), and the line faults of the
// simulator base ("fault ..."). SIGTERM or SIGINT ends it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "KV40Simulator.h"
#include "Numbers.h"
#include "Standalone.h"

int main(int argc, char** argv) {
    try {
        kv40sim::KV40Simulator simulator;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--uncalibrated") {
                simulator.SetCalibrated(false);
            } else if (option == "--silent") {
                simulator.Line().SetSilent(true);
            } else if (option == "--level" && i + 1 < argc) {
                simulator.SetLevel(Numbers::LeadingDouble(argv[++i]));
            } else {
                std::fprintf(stderr, "usage: %s [--uncalibrated] [--silent] [--level V]\n", argv[0]);
                return 2;
            }
        }
        // The control input ends with the program; its thread may be blocked
        // in a read then.
        sim::ReadControlLines(simulator.Line(), [&simulator](const std::string& line) { return simulator.Control(line); });
        return sim::RunStandalone(simulator.Line());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
