/*
 * Counts nested busy marks in one process-wide counter; the end of the last Scope and the start of
 * a Release run the registered callbacks in order.
 */
#include "BusyState.h"

#include <vector>

namespace {
int gDepth = 0;
std::vector<std::function<void()>>& OnIdle() {
    static std::vector<std::function<void()>> callbacks;
    return callbacks;
}
void NotifyIfIdle() {
    if (gDepth != 0) return;
    // By index: a callback may add another.
    for (size_t i = 0; i < OnIdle().size(); ++i) OnIdle()[i]();
}
}  // namespace

namespace BusyState {

bool IsBusy() { return gDepth > 0; }
int Depth() { return gDepth; }
void AddOnIdle(std::function<void()> callback) { OnIdle().push_back(std::move(callback)); }
void AnnounceIdle() { NotifyIfIdle(); }

Scope::Scope() { ++gDepth; }
Scope::~Scope() {
    --gDepth;
    NotifyIfIdle();
}

Release::Release() : mSaved(gDepth) {
    gDepth = 0;
    NotifyIfIdle();
}
// Adds instead of assigning, so marks set meanwhile and still held count too: 2 saved and 1 held
// give 3.
Release::~Release() { gDepth += mSaved; }

}  // namespace BusyState
