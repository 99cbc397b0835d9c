// The QMT instrument simulator as a program of its own.
//
//   vireon-qmtsim [--profile spectro|densito|scan|early] [--baud N] [--silent]
//                 [--error CODE] [--table-error CODE] [--hang-up-on OPCODE]
//                 [--paced]
//
// The early model (device type 0) tells nothing of itself: the bare ';' goes
// unanswered and 0x2B gets the probe's answer. It loses a command sent after
// more than 128 wake-up bytes (the long preamble at 9600 baud is 150), so the
// search finds it only by the probe.
//
// The first line on standard output is the device path to open. Lines on
// standard input steer the instrument while it runs: "measure" (a measurement
// taken at the instrument), "key" (the scanning table's key), "key
// before-reply" (the key, pressed while the next command is served: its
// notice comes between that command and its answer), "status" (an
// unsolicited status frame), "silent on|off", "error N", "table-error N",
// "hold on|off" (holds the server's output as a flow-control stop does),
// "hangup", "pace on|off" (replies at the line's rate, 10 bits a byte, as on
// a real line; --paced starts so), "delay MS" (a pause before every reply),
// "traffic" (prints "traffic RECEIVED SENT", the bytes carried so far), and
// the line faults of the simulator base ("fault ..."). SIGTERM or SIGINT
// ends it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "Numbers.h"
#include "QMTSimRunner.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--profile spectro|densito|scan|early] [--baud N] [--silent] [--error CODE]\n"
                 "          [--table-error CODE] [--hang-up-on OPCODE] [--paced]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        qmtsim::Profile profile = qmtsim::Spectrophotometer();
        bool silent = false, paced = false;
        int error = 0, tableError = 0, hangUpOn = -1, baud = 0;
        for (int i = 1; i < argc; ++i) {
            std::string option = argv[i];
            bool hasValue = i + 1 < argc;
            if (option == "--profile" && hasValue) {
                if (!qmtsim::ProfileByName(argv[++i], profile)) return Usage(argv[0]);
            } else if (option == "--baud" && hasValue) {
                baud = static_cast<int>(Numbers::LeadingInteger(argv[++i]));
            } else if (option == "--silent") {
                silent = true;
            } else if (option == "--paced") {
                paced = true;
            } else if (option == "--error" && hasValue) {
                error = static_cast<int>(Numbers::LeadingInteger(argv[++i], 0));
            } else if (option == "--table-error" && hasValue) {
                tableError = static_cast<int>(Numbers::LeadingInteger(argv[++i], 0));
            } else if (option == "--hang-up-on" && hasValue) {
                hangUpOn = static_cast<int>(Numbers::LeadingInteger(argv[++i], 0));
            } else {
                return Usage(argv[0]);
            }
        }
        if (baud > 0) profile.baud = baud;

        qmtsim::QMTSimRunner runner(profile);
        runner.Line().SetPaced(paced);
        runner.With([&](qmtsim::QMTSimulator& s) {
            s.SetSilent(silent);
            s.SetExecutionError(static_cast<uint8_t>(error));
            s.SetTableError(static_cast<uint8_t>(tableError));
            s.SetHangUpOn(hangUpOn);
        });

        // Control input; at its end the simulator simply keeps serving.
        sim::ReadControlLines(runner.Line(), [&runner](const std::string& line) { return runner.Control(line); });
        return runner.RunStandalone();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
