// The T71/T73/T75 simulator as a program of its own.
//
//   vireon-t75sim [--identity TEXT] [--header TEXT] [--cr-only]
//                 [--trailing LINE]... [--spectra-first N] [--silent]
//                 [--record FILE]
//
// The first line on standard output is the device path to open. --record
// appends every line received (a wake-up blank included) to FILE. Lines on
// standard input steer the instrument while it runs:
//   measure               a spectrum now, unasked (the user measured)
//   values V | V1 .. V31  the values of the next spectra, in percent
//   header TEXT           the header line of the next spectra
//   line-end crlf|cr      what ends every line
//   trailing [L1 L2 ..]   lines sent after the values (none: no words)
//   silent on|off, hangup
// and the line faults of the simulator base ("fault ..."). SIGTERM or SIGINT
// ends it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Numbers.h"
#include "Standalone.h"
#include "T75Simulator.h"

int main(int argc, char** argv) {
    try {
        sim::T75Simulator simulator;
        std::vector<std::string> trailing;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const bool hasValue = i + 1 < argc;
            if (option == "--identity" && hasValue) {
                simulator.SetIdentity(argv[++i]);
            } else if (option == "--header" && hasValue) {
                simulator.SetHeader(argv[++i]);
            } else if (option == "--cr-only") {
                simulator.SetLineEnd("\r");
            } else if (option == "--trailing" && hasValue) {
                trailing.push_back(argv[++i]);
            } else if (option == "--spectra-first" && hasValue) {
                simulator.SetSpectraBeforeIdentity(static_cast<int>(Numbers::LeadingInteger(argv[++i])));
            } else if (option == "--silent") {
                simulator.SetSilent(true);
            } else if (option == "--record" && hasValue) {
                simulator.SetRecordFile(argv[++i]);
            } else {
                std::fprintf(stderr,
                             "usage: %s [--identity TEXT] [--header TEXT] [--cr-only] [--trailing LINE]... "
                             "[--spectra-first N] [--silent] [--record FILE]\n",
                             argv[0]);
                return 2;
            }
        }
        simulator.SetTrailingLines(trailing);
        sim::ReadControlLines(simulator, [&simulator](const std::string& line) { return simulator.Control(line); });
        return sim::RunStandalone(simulator);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
