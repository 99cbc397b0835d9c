// Closing the post office: what waits is answered 01 and written out, within
// a bounded time.
#include "PostOffice.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/ioctl.h>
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
    // What a peer wrote before the close waits as much as what was read: the
    // whole frames held back for a turn, and what its socket holds now (not
    // more: a peer that keeps writing must not hold up the close). They are
    // taken apart within the input's bounds, as in a turn.
    constexpr ReadTurn kAll {SIZE_MAX, SIZE_MAX};
    const std::vector<ConnectionPtr> connections = mConnections;  // reading may close one
    for (const ConnectionPtr& c : connections) {
        if (c->closed) continue;
        ReadTurn turn;
        const char* error = ParseFrames(c, turn, kAll);
        int held = 0;
        if (!error && !c->eof && ::ioctl(c->fd, FIONREAD, &held) == 0 && held > 0) {
            bool peerClosed = false;
            error = ReadSocket(c, turn, kAll, static_cast<size_t>(held), peerClosed);
        }
        if (error && !c->closed) CloseConnection(c, error, false);
    }
    HandOutAnswers();

    // Each answer counts once the socket has taken its last byte: where that
    // is in the connection's output stream is noted as it is queued.
    struct Owed {
        ConnectionPtr connection;
        size_t answers = 0;
        std::vector<uint64_t> ends;  // of the answers queued or written
    };
    std::vector<Owed> owed;
    size_t answeredHere = 0;  // requests of this process, answered in place
    std::vector<TALVEXEvent> waiting;
    waiting.swap(mRefused);
    for (TALVEXEvent& event : mDispatch.TakeAll()) waiting.push_back(std::move(event));
    const MyMemoryBlock status(std::vector<uint8_t>{1});
    for (const TALVEXEvent& event : waiting) {
        if (!event.mReply || event.IsAnswered()) continue;
        if (event.mReply->local) {
            answeredHere += Answer(event, status) ? 1 : 0;
            continue;
        }
        const ConnectionPtr c = event.mReply->connection.lock();
        if (!c || c->closed) continue;  // gone before: nobody to answer
        auto o = std::find_if(owed.begin(), owed.end(), [&](const Owed& x) { return x.connection == c; });
        if (o == owed.end()) o = owed.insert(owed.end(), Owed{c, 0, {}});
        ++o->answers;
        if (Answer(event, status) && !c->closed) o->ends.push_back(c->written + c->Queued());
    }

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
        if (fds.empty() || left <= 0) break;
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i)
            if (fds[i].revents) FlushOutput(writing[i]);
    }

    // The count says what the clients got; what stayed behind is named.
    size_t written = answeredHere;
    std::vector<String> unwritten;
    for (const Owed& o : owed) {
        const Connection& c = *o.connection;
        const size_t sent = static_cast<size_t>(
            std::count_if(o.ends.begin(), o.ends.end(), [&](uint64_t end) { return end <= c.written; }));
        written += sent;
        if (sent < o.answers)
            unwritten.push_back("Connection " + (c.peerName ? *c.peerName : String("(no name)")) + ": " +
                             std::to_string(o.answers - sent) + " of its " + std::to_string(o.answers) +
                             " answers 01 not written: " +
                             (c.closed ? String("the connection failed")
                                       : "the peer did not take them within " + std::to_string(kCloseFlushMs) +
                                             " ms"));
    }
    if (written > 0) Log(std::to_string(written) + " waiting requests answered 01: the post office closes");
    for (const String& line : unwritten) Log(line);
}
