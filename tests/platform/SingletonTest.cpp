#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "CriticalSection.h"
#include "TBSingleton.h"

namespace {

TEST(CriticalSection, SameNameIsOneLockAndRecursive) {
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(s);
    };
    std::atomic<bool> held{false}, otherWaiting{false};
    std::thread holder([&] {
        CriticalSection outer("QMTCommunication");
        CriticalSection inner("QMTCommunication");   // recursive: no deadlock
        held = true;
        while (!otherWaiting) std::this_thread::yield();
        // Give the other thread ample time to get in, if the lock let it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("holder done");
    });
    while (!held) std::this_thread::yield();
    std::thread other([&] {
        otherWaiting = true;
        CriticalSection cs("QMTCommunication");
        note("other in");
    });
    holder.join();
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
