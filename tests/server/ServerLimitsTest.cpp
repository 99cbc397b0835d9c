// The real server at the edge of its descriptors: a low soft limit at start,
// and a process that runs out of descriptors while clients keep connecting.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// Runs the server under a shell that sets its descriptor limit first.
std::unique_ptr<Process> StartLimited(const std::string& ulimit) {
    auto server = std::make_unique<Process>(
        "/bin/sh", std::vector<std::string> {"-c", ulimit + " && exec \"$0\" -S", BinDir() + "/qmtser"});
    const bool up = WaitFor(
        [&] { return !server->Running() || Send({"--timeout", "500", "5"}, 3000, kAnyExit).out == "00\n"; }, 20000);
    if (!up || !server->Running()) return nullptr;
    return server;
}

// "soft hard" of the process's open-file limit.
std::string FileLimits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// User and system CPU time of a process so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

int ConnectRaw(const std::string& endpoint) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

size_t CountLogLines(const XdgSandbox& sandbox, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : ReadLines(sandbox.ProcessLog())) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST(ServerLimits, LowSoftDescriptorLimitIsRaisedAtStartUp) {
    XdgSandbox sandbox;
    // Too few for Qt and GLib to start, unless raised to the hard limit.
    auto server = StartLimited("ulimit -Sn 6");
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    EXPECT_EQ(Send({"6"}).out, "00 04 01\n");
    const std::string limits = FileLimits(server->Pid());
    ASSERT_FALSE(limits.empty());
    EXPECT_EQ(limits.substr(0, limits.find(' ')), limits.substr(limits.find(' ') + 1)) << limits;
}

TEST(ServerLimits, OutOfDescriptorsStopsAcceptingOnceAndResumesWhenConnectionsClose) {
    XdgSandbox sandbox;
    auto server = StartLimited("ulimit -n 48");
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    const std::string endpoint = sandbox.RuntimeDir() + "/QMTSER";

    // Far more connections than the server has descriptors; the rest wait
    // in the listening socket's backlog.
    std::vector<int> clients;
    for (int i = 0; i < 80; ++i) {
        int fd = ConnectRaw(endpoint);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
    }
    const std::string refusal = "not accepting until a connection closes";
    ASSERT_TRUE(WaitFor([&] { return CountLogLines(sandbox, refusal) > 0; }, 5000));

    // Held there, the server neither spins nor floods its log.
    const long before = CpuTicks(server->Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const long used = CpuTicks(server->Pid()) - before;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(used, ticksPerSecond / 5) << "ticks in 600 ms";
    EXPECT_EQ(CountLogLines(sandbox, refusal), 1u);
    EXPECT_EQ(CountLogLines(sandbox, "accept:"), 1u);

    for (int fd : clients) ::close(fd);
    RunResult answer;
    EXPECT_TRUE(WaitFor(
        [&] {
            answer = Send({"--timeout", "500", "6"}, 3000);
            return answer.out == "00 04 01\n";
        },
        10000))
        << answer.out << answer.err;
    EXPECT_TRUE(server->Running());
}
