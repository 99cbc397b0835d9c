/*
 * Keeps the keys met in the current round in one process-wide set, guarded by a mutex.
 */
#include "SearchRound.h"

#include <mutex>
#include <set>

namespace {

std::mutex gMutex;
std::set<std::string> gMet;

}  // namespace

namespace SearchRound {

void Begin() {
    std::lock_guard<std::mutex> lock(gMutex);
    gMet.clear();
}

bool FirstTime(const std::string& what) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The insertion fails for a known key, so test and entry are one step under the lock.
    return gMet.insert(what).second;
}

}  // namespace SearchRound
