/*
 * Runs a simulator's loop in the calling thread; the signal handler reaches it through a global
 * pointer.
 */
#include "Standalone.h"

#include <csignal>
#include <cstdio>

namespace sim {

namespace {
Simulator* gRunning = nullptr;
void OnSignal(int) {
    if (gRunning) gRunning->RequestStop();
}
}  // namespace

int RunStandalone(Simulator& simulator) {
    gRunning = &simulator;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::printf("%s\n", simulator.SlavePath().c_str());
    // Run blocks and piped output is buffered, so an unflushed path would stay unseen.
    std::fflush(stdout);
    simulator.Run();
    gRunning = nullptr;
    return 0;
}

}  // namespace sim
