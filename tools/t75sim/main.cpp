// The T71/T73/T75 simulator as a program of its own.
//
//   vireon-t75sim [--identity TEXT]
//
// The first line on standard output is the device path to open. Lines on
// standard input play the line faults of the simulator base ("fault ...").
// SIGTERM or SIGINT ends it.
#include <cstdio>
#include <exception>
#include <string>

#include "Standalone.h"
#include "T75Simulator.h"

int main(int argc, char** argv) {
    try {
        sim::T75Simulator simulator;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--identity" && i + 1 < argc) {
                simulator.SetIdentity(argv[++i]);
            } else {
                std::fprintf(stderr, "usage: %s [--identity TEXT]\n", argv[0]);
                return 2;
            }
        }
        sim::ReadControlLines(simulator);
        return sim::RunStandalone(simulator);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
