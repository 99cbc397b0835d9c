#pragma once
// One instrument exchange at a time, whole: from the first purge of a
// command to the last byte of its reply, pauses, retries and error boxes
// included. Every port call and every family's command takes a scope first.
//
// The waits of an exchange serve the event loop, so a handler that runs there
// (a click, a timer, a client's request) could start a second exchange in the
// middle of the first one. A scope taken from such an event pass, while
// another is held, is refused: it is logged (section "Serial") and the caller
// fails at once, before it has touched the line, the port or the device. A
// scope taken on the exchange's own call chain (one command calling another)
// joins the exchange that runs.
//
// Once the server is asked to quit every scope is refused, the exchange's
// own included: the exchange that runs fails at its next step, and none
// starts after it.
#include <optional>

#include "BusyState.h"

class ExchangeScope {
public:
    // what names the caller in the log line of a refusal.
    explicit ExchangeScope(const char* what);
    ~ExchangeScope();
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

    bool Refused() const { return mRefused; }

    // Whether an exchange is held now (by this code's own chain or another).
    static bool Running();
    // Whether a scope taken here now would be refused.
    static bool WouldRefuse();

private:
    bool mRefused;
    // An exchange is busy: requests that need the instrument wait for it.
    std::optional<BusyState::Scope> mBusy;
};
