#include "BusyState.h"

namespace {
int gDepth = 0;
std::function<void()>& OnIdle() {
    static std::function<void()> callback;
    return callback;
}
void NotifyIfIdle() {
    if (gDepth == 0 && OnIdle()) OnIdle()();
}
}  // namespace

namespace BusyState {

bool IsBusy() { return gDepth > 0; }
int Depth() { return gDepth; }
void SetOnIdle(std::function<void()> callback) { OnIdle() = std::move(callback); }

Scope::Scope() { ++gDepth; }
Scope::~Scope() {
    --gDepth;
    NotifyIfIdle();
}

Release::Release() : mSaved(gDepth) {
    gDepth = 0;
    NotifyIfIdle();
}
Release::~Release() { gDepth += mSaved; }

}  // namespace BusyState
