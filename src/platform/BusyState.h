#pragma once
// Whether the server is busy: an instrument exchange, an idle run or a
// request handler is in progress. Requests that arrive while busy wait in the
// post office's queue until the count drops back to zero.
#include <functional>

namespace BusyState {

bool IsBusy();
int Depth();

// Called (once per transition) when the server stops being busy. The post
// office installs it to deliver the messages that waited.
void SetOnIdle(std::function<void()> callback);

// Marks the server busy for its lifetime.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Lifts every busy mark for its lifetime: a handler that only waits for the
// user in a modal dialog lets other requests be served meanwhile.
class Release {
public:
    Release();
    ~Release();
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

private:
    int mSaved;
};

}  // namespace BusyState
