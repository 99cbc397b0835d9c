/*
 * Keeps a process-wide list of owned objects, found by name in a linear search. Register takes
 * ownership, Unregister hands it back, and Find only lends a pointer.
 */
#include "TBSingleton.h"

#include <vector>

namespace {
// Built on first use, so static initialisers elsewhere can register too.
std::vector<std::unique_ptr<TBSingleton>>& Registry() {
    static std::vector<std::unique_ptr<TBSingleton>> registry;
    return registry;
}
}  // namespace

TBSingleton::TBSingleton(std::string name) : mName(std::move(name)) {}
TBSingleton::~TBSingleton() = default;

// Null is ignored. Names aren't checked for duplicates: Find returns the earliest.
void TBSingleton::Register(std::unique_ptr<TBSingleton> object) {
    if (object) Registry().push_back(std::move(object));
}

TBSingleton* TBSingleton::Find(const std::string& name) {
    for (auto& o : Registry())
        if (o->GetName() == name) return o.get();
    return nullptr;
}

std::unique_ptr<TBSingleton> TBSingleton::Unregister(const std::string& name) {
    auto& r = Registry();
    for (auto it = r.begin(); it != r.end(); ++it)
        if ((*it)->GetName() == name) {
            std::unique_ptr<TBSingleton> object = std::move(*it);
            r.erase(it);
            return object;
        }
    return nullptr;
}

// Deletes newest first. Each object leaves the list before its destructor runs, so that destructor
// can still use the registry.
void TBSingleton::DeleteAllSingleton() {
    auto& r = Registry();
    while (!r.empty()) {
        std::unique_ptr<TBSingleton> last = std::move(r.back());
        r.pop_back();
    }
}
