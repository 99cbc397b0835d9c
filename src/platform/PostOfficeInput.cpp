// Input: the connections' turns at reading, taking frames apart, the end of
// a peer's input.
#include "PostOffice.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

void PostOffice::OnReadable(const ConnectionPtr& c) {
    // A turn takes a batch of frames at most, and about kReadBatchBytes: what
    // is left waits in the buffer or the socket, and the other connections
    // take their turns first.
    constexpr ReadTurn kTurn {kReadBatch, kReadBatchBytes};
    bool peerClosed = false;
    ReadTurn turn;
    // Frames held back from its last turn go first; it made no less
    // progress while they waited for their turn.
    if (c->HoldsFrames()) c->progress = Connection::Clock::now();
    const char* error = ParseFrames(c, turn, kTurn);
    if (!error) error = ReadSocket(c, turn, kTurn, kReadBatchBytes, peerClosed);
    if (!c->closed) {
        if (error)
            CloseConnection(c, error, true);
        else if (peerClosed)
            EndOfInput(c);
        else if (c->HoldsFrames())
            ResumeReading(c);
        else if (c->pending > 0)
            ArmDeadline(c->progress + std::chrono::milliseconds(mStallTimeoutMs));  // it may have been held
    }
    Pump();
    if (c->eof) CloseIfDone(c);
}

const char* PostOffice::ReadSocket(const ConnectionPtr& c, ReadTurn& turn, const ReadTurn& limit, size_t readLimit,
                                   bool& peerClosed) {
    size_t readNow = 0, grownNow = 0;
    while (!c->closed && turn.frames < limit.frames && turn.bytes < limit.bytes && readNow < readLimit) {
        if (c->inEnd == c->in.size()) {
            // Full: move the unparsed rest to the front, or make room for a
            // frame larger than the buffer (whose length field, within
            // bounds, is in: the buffer is never smaller than a length).
            if (c->inBegin > 0) {
                c->CompactInput();
            } else {
                // The frame's room is set aside once and used as its bytes
                // come. Grown by doubling, the frame was copied to fresh
                // memory at every step, and each fresh page costs a fault:
                // 200 connections starting large frames at once held the
                // loop for a quarter of a second. Pages are taken as the
                // bytes arrive, kReadBatchFresh a turn at most, not as the
                // length field claims.
                if (grownNow >= kReadBatchFresh) break;
                const size_t frame = kLengthSize + size_t{GetU32(c->in.data())};
                if (c->in.capacity() < frame) c->in.reserve(frame);
                const size_t grow = std::min({frame - c->in.size(), readLimit - readNow, kReadBatchFresh - grownNow});
                c->in.resize(c->in.size() + grow);
                grownNow += grow;
            }
        }
        // Never more than the turn may read: a large frame comes in over
        // several turns, as many small ones do.
        const size_t want = std::min(c->in.size() - c->inEnd, readLimit - readNow);
        ssize_t n = ::read(c->fd, c->in.data() + c->inEnd, want);
        if (n > 0) {
            c->inEnd += static_cast<size_t>(n);
            readNow += static_cast<size_t>(n);
            c->progress = Connection::Clock::now();
            if (const char* error = ParseFrames(c, turn, limit)) return error;
            // What follows the whole frames is part of a frame still
            // incomplete.
            const size_t pending = c->inEnd - c->framesEnd;
            mPendingInput = mPendingInput - c->pending + pending;
            c->pending = pending;
            if (pending > 0) ArmDeadline(c->progress + std::chrono::milliseconds(mStallTimeoutMs));
            if (mPendingInput > kMaxPendingInput && !ShedPendingInput(c))
                return "input of incomplete frames over its bound";
            // A short read means the socket is empty: skip the read that
            // would only say so.
            if (static_cast<size_t>(n) < want) break;
            continue;
        }
        if (n == 0) {
            peerClosed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return "read error";
        break;
    }
    // A large buffer is kept while the peer streams, or every frame would
    // take fresh memory again, and given back once the peer has paused
    // (CheckDeadlines). An empty socket is no pause: a writer that falls a
    // little behind the reader leaves it empty between frames all the time.
    if (c->inEnd == 0 && c->in.capacity() > kKeepInput) ArmDeadline(c->progress + kKeepInputIdle);
    return nullptr;
}

void PostOffice::ResumeReading(const ConnectionPtr& c) {
    // While its socket has input, its notifier calls again in the next pass
    // of the event loop; once the socket is empty it would not, and the
    // next turn is posted to the loop instead, behind what is ready there.
    if (c->resumePosted) return;
    pollfd p {c->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return;
    c->resumePosted = true;
    // A wait that serves only the descriptors of AddInputDescriptors (an
    // instrument exchange) wakes for posted turns too.
    if (mTurnsPosted++ == 0 && mTurnsFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(mTurnsFd, &one, sizeof one);
    }
    std::weak_ptr<Connection> weak = c;
    QMetaObject::invokeMethod(
        mContext.get(),
        [this, weak] {
            if (--mTurnsPosted == 0 && mTurnsFd >= 0) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(mTurnsFd, &count, sizeof count);
            }
            ConnectionPtr conn = weak.lock();
            if (!conn) return;
            conn->resumePosted = false;
            if (conn->closed || !conn->HoldsFrames()) return;
            EnterActivation();
            OnReadable(conn);
            LeaveActivation();
        },
        Qt::QueuedConnection);
}

void PostOffice::EndOfInput(const ConnectionPtr& c) {
    if (c->inEnd > c->inBegin) {
        CloseConnection(c, "malformed frame: the input ends inside a frame", true);
    } else if (PeerHungUp(c->fd) || !c->accepted || !c->helloSeen) {
        CloseConnection(c, nullptr, true);
    } else {
        // Its requests are still answered; reading stops (the socket would
        // stay readable, and the loop spin).
        c->eof = true;
        ++mHalfClosed;
        if (c->readNotifier) c->readNotifier->setEnabled(false);
    }
}

void PostOffice::CloseIfDone(const ConnectionPtr& c) {
    if (c->eof && !c->closed && c->Queued() == 0 && !mDispatch.Holds(c->id)) CloseConnection(c, nullptr, true);
}

const char* PostOffice::ParseFrames(const ConnectionPtr& c, ReadTurn& turn, const ReadTurn& limit) {
    // Where the whole frames end: each length field is looked at once, when
    // its bytes have come. A length out of bounds is refused from the field
    // alone, once the frames before it are taken.
    const char* refused = nullptr;
    while (c->inEnd - c->framesEnd >= kLengthSize) {
        const uint32_t length = GetU32(c->in.data() + c->framesEnd);
        if (length > kMaxBody) {
            refused = "malformed frame: block over 16 MiB";
            break;
        }
        if (length < 1) {
            refused = "malformed frame: empty";
            break;
        }
        if (c->inEnd - c->framesEnd < kLengthSize + length) break;
        c->framesEnd += kLengthSize + length;
    }
    // Frames are only taken apart here; what they carry is queued and
    // delivered afterwards, so a handler that processes events (and so reads
    // this connection again) always finds the buffer in order.
    // A frame larger than the turn's bytes is a turn of its own.
    while (turn.frames < limit.frames && turn.bytes < limit.bytes && c->inBegin < c->framesEnd) {
        const uint8_t* p = c->in.data() + c->inBegin;
        const uint32_t length = GetU32(p);
        const size_t total = kLengthSize + length;
        ++turn.frames;
        turn.bytes += total;
        const uint8_t* body = p + kLengthSize;
        uint8_t type = body[0];
        const uint8_t* rest = body + 1;
        size_t restSize = length - 1;

        if (!c->helloSeen) {
            if (type != kHello || restSize < 2) return "malformed frame: no hello";
            if (rest[0] != kVersion) return "malformed frame: other protocol version";
            String name(reinterpret_cast<const char*>(rest + 1), restSize - 1);
            if (!ValidName(name)) return "malformed frame: invalid name";
            if (c->accepted) c->peerName = std::make_shared<const String>(std::move(name));
            c->helloSeen = true;
        } else if (type == kRequest || type == kNotice) {
            size_t head = type == kRequest ? 8 : 4;
            if (restSize < head) return "malformed frame: too short";
            uint32_t id = type == kRequest ? GetU32(rest) : 0;
            if (type == kRequest && id == 0) return "malformed frame: request id 0";
            int32_t number = static_cast<int32_t>(GetU32(rest + head - 4));
            TALVEXEvent ev;
            ev.mNumber = number;
            ev.mName = c->peerName;
            if (restSize > head) ev.mData = MyMemoryBlock(rest + head, restSize - head);
            if (type == kRequest) {
                ev.mReply = std::make_shared<postoffice_detail::ReplyState>();
                ev.mReply->connection = c;
                ev.mReply->requestId = id;
                ev.mReply->local = false;
            }
            Enqueue(std::move(ev), c->id);
        } else if (type == kAnswer) {
            if (restSize < 4) return "malformed frame: too short";
            uint32_t id = GetU32(rest);
            auto it = std::find_if(mPending.begin(), mPending.end(),
                                   [&](const Pending& pd) { return pd.id == id && pd.connection == c.get(); });
            if (it != mPending.end()) {
                it->answered = true;
                it->answer = MyMemoryBlock(rest + 4, restSize - 4);
                mAnswered.push_back(id);
            }
        } else {
            return "malformed frame: unknown type";  // or a second hello
        }
        c->inBegin += total;
    }
    if (refused && c->inBegin == c->framesEnd) return refused;
    if (c->inBegin == c->inEnd) {
        c->inBegin = c->inEnd = c->framesEnd = 0;
    } else if (c->inBegin == c->framesEnd && c->inBegin > 0 && c->inEnd - c->inBegin >= kLengthSize &&
               kLengthSize + size_t{GetU32(c->in.data() + c->inBegin)} > c->in.size() - c->inBegin) {
        // The frame in progress does not fit behind the frames taken: to the
        // front with it, room is made as its bytes come (OnReadable).
        c->CompactInput();
    }
    return nullptr;
}
