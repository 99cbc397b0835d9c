/*
 * Keeps a map from each name to its recursive mutex, created on first use and not removed
 * afterwards, so the reference in a CriticalSection stays valid.
 */
#include "CriticalSection.h"

#include <map>
#include <memory>

namespace {
std::recursive_mutex& MutexFor(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> mutexes;
    // Covers the lookup alone: waiting for one name's mutex does not hold up other names.
    std::lock_guard<std::mutex> lock(guard);
    auto& m = mutexes[name];
    if (!m) m = std::make_unique<std::recursive_mutex>();
    return *m;
}
}  // namespace

CriticalSection::CriticalSection(const std::string& name) : mMutex(MutexFor(name)) { mMutex.lock(); }
CriticalSection::~CriticalSection() { mMutex.unlock(); }
