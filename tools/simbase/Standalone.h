#pragma once
// Running a simulator as a program of its own: the first line on standard
// output is the slave's device path; the simulator then serves until it gets
// SIGTERM or SIGINT.
#include "Simulator.h"

namespace sim {

// Prints the path, runs the loop in the calling thread, returns the exit code.
int RunStandalone(Simulator& simulator);

}  // namespace sim
