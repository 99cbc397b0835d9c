// The T42/T72/T81/T83/QS21/QS23 simulator as a program of its own.
//
//   vireon-orvanasim [--model T42|T72|QS21] [--silent]
//
// The first line on standard output is the device path to open. Lines on
// standard input steer it: "press" (a measurement taken at the instrument),
// "silent on|off", "hangup", "reply CMD RAW" (escapes \r \n \xHH), and the
// line faults of the simulator base ("fault ...").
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
        bool silent = false;
        for (int i = 1; i < argc; ++i) {
            std::string option = argv[i];
            if (option == "--model" && i + 1 < argc && orvanasim::ModelByName(argv[i + 1], model)) {
                ++i;
            } else if (option == "--silent") {
                silent = true;
            } else {
                std::fprintf(stderr, "usage: %s [--model T42|T72|QS21] [--silent]\n", argv[0]);
                return 2;
            }
        }
        orvanasim::OrvanaSimulator simulator(model);
        simulator.SetSilent(silent);
        sim::ReadControlLines(simulator.Line(), [&simulator](const std::string& line) { return simulator.Control(line); });
        return simulator.RunStandalone();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
