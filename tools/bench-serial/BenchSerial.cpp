// How long the serial port takes to hand over a reply: the time from the
// simulator's write of a reply's last byte to the return of ReadString,
// over many replies on a pseudo-terminal.
//
//   vireon-bench-serial [REPLIES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Config.h"
#include "LogFile.h"
#include "Numbers.h"
#include "SerialPort.h"
#include "Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p90, p99, max;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    return {at(0.5), at(0.9), at(0.99), us.back()};
}

// One exchange after another: the request goes out, the simulator answers,
// and ReadString's return is compared with the start of the answer's last write.
Figures Measure(SerialPort& port, sim::Simulator& simulator, const std::string& request, int replies) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(replies));
    for (int i = 0; i < replies; ++i) {
        if (!port.WriteString(request.data(), static_cast<int>(request.size()))) break;
        String text;
        if (port.ReadString(text, 2000, '\r', 0)) break;
        const Clock::time_point returned = Clock::now();
        simulator.WaitSent(1000);
        const auto delta = std::chrono::duration<double, std::micro>(returned - simulator.LastSendTime()).count();
        latencies.push_back(std::max(0.0, delta));
    }
    if (latencies.empty()) return {0, 0, 0, 0};
    return Summarise(std::move(latencies));
}

}  // namespace

int main(int argc, char** argv) {
    const int replies = argc > 1 ? std::max(1, static_cast<int>(Numbers::LeadingInteger(argv[1]))) : 1000;
    char pattern[] = "/tmp/vireon-bench-serial-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    AppConfig::Create(dir + "/qmtser.ini");
    UserConfig::Create(dir + "/QMTSER.ini");
    LogFile::Instance().SetPath(dir + "/QMTSER.log");
    // As in the running server: the log is written through its buffer.
    LogFile::Instance().SetBuffered(true);

    int rc = 0;
    try {
        sim::Simulator simulator;
        simulator.Respond(";D024\r\n", sim::Say(":26\r\n"));
        simulator.Respond(";07\r\n", sim::Say(":1F" + std::string(60, '0') + "\r\n"));
        simulator.Respond(";B\r\n", sim::Split(":12" + std::string(30, '5') + "\r\n", 3, 2));
        simulator.Start();
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", simulator.SlavePath());
        SerialPort port(0, 57600, 8, 0, 1, false, 2048);

        std::printf("ReadString latency after the simulator's last write, %d replies each (pseudo-terminal):\n",
                    replies);
        const struct {
            const char* what;
            const char* request;
        } runs[] = {{"5-byte reply", ";D024\r\n"}, {"65-byte reply", ";07\r\n"}, {"35-byte reply in 3 pieces", ";B\r\n"}};
        for (const auto& run : runs) {
            const Figures f = Measure(port, simulator, run.request, replies);
            std::printf("  %-27s median %7.1f us   p90 %7.1f us   p99 %7.1f us   max %8.1f us\n", run.what,
                        f.median, f.p90, f.p99, f.max);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 1;
    }
    LogFile::Instance().SetBuffered(false);
    LogFile::Instance().SetPath("/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
