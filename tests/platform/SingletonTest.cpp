#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CriticalSection.h"
#include "TBSingleton.h"

namespace {

// Whether the thread waits in the kernel for a futex: the slow path of a
// lock that another thread holds. Reads without allocating, so the caller
// takes no allocator lock the thread could wait for instead.
bool WaitsOnAFutex(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // "<number> <arguments>...", or "running" while it runs.
    return n > 0 && std::strtol(text, nullptr, 10) == SYS_futex && text[0] != 'r';
}

TEST(CriticalSection, SameNameIsOneLockAndRecursive) {
    const std::string name = "QMTCommunication";  // made here: the other thread allocates nothing
    std::mutex orderMutex;
    std::vector<std::string> order;
    order.reserve(2);
    auto note = [&](const char* s) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.emplace_back(s);
    };
    std::atomic<pid_t> otherTid{0};
    std::atomic<bool> otherIn{false};
    std::thread other;
    {
        CriticalSection outer(name);
        CriticalSection inner(name);  // recursive: no deadlock
        other = std::thread([&] {
            otherTid = ::gettid();
            CriticalSection cs(name);
            note("other in");
            otherIn = true;
        });
        // Until the other thread has either got in (the lock let it) or waits
        // in the kernel for the lock held here: nothing else can stop it.
        while (!otherIn && !(otherTid != 0 && WaitsOnAFutex(otherTid))) std::this_thread::yield();
        note("holder done");
    }
    other.join();
    EXPECT_EQ(order, (std::vector<std::string>{"holder done", "other in"}));
}

TEST(CriticalSection, OtherNamesDoNotBlock) {
    std::atomic<bool> otherDone{false};
    CriticalSection mine("A");
    std::thread other([&] {
        CriticalSection cs("B");
        otherDone = true;
    });
    other.join();   // would hang if "B" shared the lock of "A"
    EXPECT_TRUE(otherDone);
}

class Recorder : public TBSingleton {
public:
    Recorder(std::string name, std::vector<std::string>& log) : TBSingleton(name), mLog(log) {}
    ~Recorder() override { mLog.push_back(GetName()); }

private:
    std::vector<std::string>& mLog;
};

TEST(TBSingleton, DeletesInReverseOrderOfRegistration) {
    std::vector<std::string> deleted;
    for (const char* name : {"Config", "Language", "Tintwire"})
        TBSingleton::Register(std::make_unique<Recorder>(name, deleted));
    ASSERT_NE(TBSingleton::Find("Language"), nullptr);
    EXPECT_EQ(TBSingleton::Find("Language")->GetName(), "Language");
    EXPECT_EQ(TBSingleton::Find("Unknown"), nullptr);
    TBSingleton::DeleteAllSingleton();
    EXPECT_EQ(deleted, (std::vector<std::string>{"Tintwire", "Language", "Config"}));
    EXPECT_EQ(TBSingleton::Find("Config"), nullptr);
}

}  // namespace
