// The T42/T72/T81/T83/QS21/QS23 simulator as a program of its own.
//
//   vireon-orvanasim [--model T42|T72|T81|T83|QS21|QS23] [--multi-line]
//                    [--no-leading-status] [--silent]
//
// --multi-line: a T42 sends "03TS" as a header and one line per band;
// --no-leading-status: "04GF" is answered without the status line before
// its header. The first line on standard output is the device path to open.
// Lines on standard input steer it: "press" (a measurement taken at the
// instrument), "press split", "timing PIECES DELAY", "silent on|off",
// "hangup", "reply CMD RAW" (escapes \r \n \xHH), "late CMD MS" (the next
// reply to CMD comes MS ms late; CMD "probe" is the empty command),
// "late-status CMD MS" (only its closing status line late), "drop CMD" (the
// next reply to CMD is never sent), "stream BYTES" (unasked lines at the
// line's rate), and the line faults of the simulator base ("fault ...").
// SIGTERM or SIGINT ends it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "OrvanaSimulator.h"

int main(int argc, char** argv) {
    try {
        orvanasim::Model model = orvanasim::T42();
        bool silent = false, multiLine = false, bare = false;
        for (int i = 1; i < argc; ++i) {
            std::string option = argv[i];
            if (option == "--model" && i + 1 < argc && orvanasim::ModelByName(argv[i + 1], model)) {
                ++i;
            } else if (option == "--silent") {
                silent = true;
            } else if (option == "--multi-line") {
                multiLine = true;
            } else if (option == "--no-leading-status") {
                bare = true;
            } else {
                std::fprintf(stderr,
                             "usage: %s [--model T42|T72|T81|T83|QS21|QS23] [--multi-line] [--no-leading-status] "
                             "[--silent]\n",
                             argv[0]);
                return 2;
            }
        }
        model.multiLineSpectrum = model.multiLineSpectrum || multiLine;
        model.t72LeadingStatus = model.t72LeadingStatus && !bare;
        orvanasim::OrvanaSimulator simulator(model);
        simulator.SetSilent(silent);
        sim::ReadControlLines(simulator.Line(), [&simulator](const std::string& line) { return simulator.Control(line); });
        return simulator.RunStandalone();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
