// The skeleton of a family simulator: answers fixed requests with fixed
// replies given on the command line, and otherwise stays silent.
//
//   vireon-sim-skeleton [REQUEST=REPLY ...]
//
// REQUEST and REPLY take the escapes \r \n \t \\ \0 and \xHH. Lines on
// standard input play the line faults ("fault ..."). A family simulator
// replaces the rules with its own handler (Simulator::SetHandler).
#include <cstdio>
#include <exception>
#include <string>

#include "Simulator.h"
#include "Standalone.h"

int main(int argc, char** argv) {
    try {
        sim::Simulator simulator;
        for (int i = 1; i < argc; ++i) {
            std::string rule = argv[i];
            size_t eq = rule.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "usage: %s [REQUEST=REPLY ...]\n", argv[0]);
                return 2;
            }
            simulator.Respond(sim::Unescape(rule.substr(0, eq)), sim::Say(sim::Unescape(rule.substr(eq + 1))));
        }
        sim::ReadControlLines(simulator);
        return sim::RunStandalone(simulator);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
