// Outgoing requests: posted with a handler for the answer, or sent and
// waited for.
#include "PostOffice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

uint32_t PostOffice::PostRequest(const String& to, long number, const MyMemoryBlock& block, AnswerHdl onAnswer) {
    if (!IsCreated() || block.Size() > kMaxBlockSize || number < INT32_MIN || number > INT32_MAX) return 0;
    ConnectionPtr c = FindConnection(to);
    if (!c) c = ConnectTo(to);
    if (!c) return 0;
    uint32_t id = mNextRequestId++;
    if (mNextRequestId == 0) mNextRequestId = 1;
    mPending.push_back(Pending{id, c.get(), std::move(onAnswer), false, {}});
    if (!SendFrame(c, kRequest, id, true, static_cast<int32_t>(number), true, block)) {
        // Closing the connection already reported Disconnected; a dropped
        // frame leaves the entry to be removed here.
        CancelRequest(id);
        return 0;
    }
    return id;
}

void PostOffice::CancelRequest(uint32_t id) {
    auto it = std::find_if(mPending.begin(), mPending.end(), [&](const Pending& pd) { return pd.id == id; });
    if (it == mPending.end()) return;
    *it = std::move(mPending.back());
    mPending.pop_back();
}

PostOffice::RequestResult PostOffice::SendRequest(const String& to, long number, const MyMemoryBlock& block,
                                                  MyMemoryBlock& answer, int timeoutMs) {
    if (!IsCreated()) return RequestResult::NoServer;
    if (block.Size() > kMaxBlockSize || number < INT32_MIN || number > INT32_MAX) return RequestResult::Refused;
    ConnectionPtr c = FindConnection(to);
    if (!c) c = ConnectTo(to);
    if (!c) return RequestResult::NoServer;

    struct Outcome {
        bool done = false;
        RequestResult result = RequestResult::Timeout;
        MyMemoryBlock* answer;
    } outcome{false, RequestResult::Timeout, &answer};
    uint32_t id = PostRequest(to, number, block, [&outcome](RequestResult r, MyMemoryBlock& a) {
        outcome.done = true;
        outcome.result = r;
        if (r == RequestResult::Answered) *outcome.answer = std::move(a);
    });
    if (id == 0) return outcome.done ? outcome.result : RequestResult::Disconnected;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!outcome.done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || c->closed) break;
        // Frames held back for the next turn are out of the socket already:
        // they are taken without waiting for more (the answer may be among
        // them), and no turn of the event loop comes here to take them.
        const bool held = c->HoldsFrames();
        pollfd pfd {c->fd, static_cast<short>(POLLIN | (c->Queued() ? POLLOUT : 0)), 0};
        int r = ::poll(&pfd, 1, held ? 0 : static_cast<int>(left.count()) + 1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0 && !held) continue;
        EnterActivation();
        if (r > 0 && (pfd.revents & POLLOUT)) FlushOutput(c);
        if (!c->closed && (held || (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))))) OnReadable(c);
        LeaveActivation();
    }
    if (!outcome.done) {
        CancelRequest(id);
        return c->closed ? RequestResult::Disconnected : RequestResult::Timeout;
    }
    return outcome.result;
}
