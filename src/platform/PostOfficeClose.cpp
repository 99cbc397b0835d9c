// Closing the post office: what waits is answered 01 and written out, within
// a bounded time.
#include "PostOffice.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

namespace {

// How long a closing post office tries to write out what it still has for
// its peers (the answers to what waited among it): a peer that does not
// read must not hold up the process's end.
constexpr int kCloseFlushMs = 500;

}  // namespace

void PostOffice::ClosePostOffice() {
    AnswerWaiting();
    while (!mConnections.empty()) {
        // A copy: closing erases the entry it would refer to.
        const ConnectionPtr last = mConnections.back();
        CloseConnection(last, nullptr, false);
    }
    mDispatch.Clear();
    mRefused.clear();
    mDeadlineTimer->stop();
    if (mListenNotifier) {
        mListenNotifier->setEnabled(false);
        mRetired.push_back(mListenNotifier);
        mListenNotifier = nullptr;
    }
    if (mListenFd >= 0) {
        ::close(mListenFd);
        mListenFd = -1;
        // Only remove the endpoint if it is still ours.
        struct stat st {};
        if (::lstat(mEndpoint.c_str(), &st) == 0 && st.st_ino == mEndpointInode) ::unlink(mEndpoint.c_str());
    }
    mEndpoint.clear();
    mName.clear();
    mAcceptPaused = false;
    if (mActivationDepth == 0) DeleteRetired();
}

void PostOffice::AnswerWaiting() {
    // Whole frames held back for a connection's next turn were received:
    // they wait like the queued ones.
    const std::vector<ConnectionPtr> connections = mConnections;  // answering may close one
    for (const ConnectionPtr& c : connections) {
        size_t taken = 0;
        if (!c->closed && c->HoldsFrames()) ParseFrames(c, taken, SIZE_MAX);
    }
    AnswerRefused();
    size_t answered = 0;
    for (const TALVEXEvent& event : mDispatch.TakeAll())
        if (event.mReply && !event.IsAnswered() && Answer(event, MyMemoryBlock(std::vector<uint8_t>{1}))) ++answered;
    if (answered > 0) Log(std::to_string(answered) + " waiting requests answered 01: the post office closes");

    // Best effort, and bounded: what the sockets take within the time goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> writing;
    for (;;) {
        fds.clear();
        writing.clear();
        for (const ConnectionPtr& c : mConnections) {
            if (c->closed || c->Queued() == 0) continue;
            fds.push_back({c->fd, POLLOUT, 0});
            writing.push_back(c);
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (fds.empty() || left <= 0) return;
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return;
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i)
            if (fds[i].revents) FlushOutput(writing[i]);
    }
}
