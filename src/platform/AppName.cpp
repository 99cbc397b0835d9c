/*
 * Holds the names and version that CreateAppName sets under one lock; before that call the getters
 * return empty names and 0.
 */
#include "AppName.h"

#include <mutex>

#include "Numbers.h"

namespace {
std::mutex gMutex;
std::string gName, gSecondName;
double gVersion = 0.0;
}  // namespace

void AppName::CreateAppName(const std::string& name, const std::string& secondName, double version) {
    std::lock_guard<std::mutex> lock(gMutex);
    gName = name;
    gSecondName = secondName;
    gVersion = version;
}

std::string AppName::GetName() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gName;
}

std::string AppName::GetSecondName() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSecondName;
}

double AppName::GetVersion() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gVersion;
}

std::string AppName::GetVersionText() {
    // GetVersion locks the mutex itself, and a std::mutex must not be locked twice by one thread.
    return Numbers::Fixed(GetVersion(), 2);
}
