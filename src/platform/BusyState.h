#pragma once
// Whether the server is busy: an instrument exchange, an idle run or a
// request handler is in progress. Requests that arrive while busy wait in the
// post office's queue until the count drops back to zero.
#include <functional>

namespace BusyState {

bool IsBusy();
int Depth();

// Called (once per transition) when the server stops being busy, in the
// order they were added. The post office adds one to deliver the messages
// that waited, the user actions one to run the clicks that waited.
void AddOnIdle(std::function<void()> callback);
// Calls them now when the server is not busy: something other than a busy
// mark held back what waits (a user action that waited has run).
void AnnounceIdle();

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
