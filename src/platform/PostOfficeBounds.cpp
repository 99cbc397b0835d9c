// Bounds of input: the total of incomplete frames, the hello time, the
// stall timer, and large input buffers given back after a pause.
#include "PostOffice.h"

#include <QTimer>
#include <algorithm>

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

bool PostOffice::ShedPendingInput(const ConnectionPtr& reading) {
    while (mPendingInput > kMaxPendingInput) {
        // The connection that holds the most goes, the one that made no
        // progress for longest among equals; not whichever read last.
        ConnectionPtr most;
        for (const ConnectionPtr& c : mConnections)
            if (!c->closed && (!most || c->pending > most->pending ||
                               (c->pending == most->pending && c->progress < most->progress)))
                most = c;
        if (!most || most->pending == 0) return true;
        if (most == reading) return false;
        CloseConnection(most, ("input of incomplete frames over its bound: it held the most of them (" +
                               std::to_string(most->pending) + " bytes)").c_str(), true);
    }
    return true;
}

void PostOffice::ArmDeadline(std::chrono::steady_clock::time_point when) {
    if (mDeadlineTimer->isActive() && mDeadlineDue <= when) return;
    mDeadlineDue = when;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    mDeadlineTimer->start(static_cast<int>(std::max<long long>(0, left.count())));
}

void PostOffice::CheckDeadlines() {
    // The timer may fire a little early or late: only what is due now is
    // closed, and the timer is armed again for the next one.
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    const std::vector<ConnectionPtr> connections = mConnections;  // closing changes the list
    for (const ConnectionPtr& c : connections) {
        if (c->closed) continue;
        if (c->accepted && !c->helloSeen) {
            const auto due = c->opened + std::chrono::milliseconds(mHelloTimeoutMs);
            if (now >= due) {
                CloseConnection(c, ("no hello within " + std::to_string(mHelloTimeoutMs) + " ms").c_str(), false);
                continue;
            }
            next = std::min(next, due);
        }
        // One whose reading is held back for its turn is not stalled: its
        // time starts again when its turn comes (OnReadable).
        if (c->pending > 0 && !c->HoldsFrames()) {
            const auto due = c->progress + std::chrono::milliseconds(mStallTimeoutMs);
            if (now >= due) {
                CloseConnection(
                    c, ("no progress of an incomplete frame for " + std::to_string(mStallTimeoutMs) + " ms").c_str(),
                    true);
                continue;
            }
            next = std::min(next, due);
        }
        if (c->inEnd == 0 && c->in.capacity() > kKeepInput) {
            const auto due = c->progress + kKeepInputIdle;
            if (now >= due)
                c->ReleaseInput();
            else
                next = std::min(next, due);
        }
    }
    if (next != std::chrono::steady_clock::time_point::max()) ArmDeadline(next);
}
