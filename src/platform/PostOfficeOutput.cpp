// Output: frames to the peers, queued within a bound while a peer does not
// read; answers and notices.
#include "PostOffice.h"

#include <QSocketNotifier>
#include <cerrno>
#include <charconv>
#include <sys/socket.h>
#include <sys/uio.h>

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

// The length counts type, version and name, not itself: a 5-byte name gives 7, so 11 bytes go out.
// Sent with force, so a full queue can't drop it: ParseFrames refuses any other frame that comes
// first.
void PostOffice::SendHello(const ConnectionPtr& c) {
    uint8_t head[kLengthSize + 2];
    PutU32(head, static_cast<uint32_t>(2 + mName.size()));
    head[4] = kHello;
    head[5] = kVersion;
    SendRaw(c, head, sizeof head, reinterpret_cast<const uint8_t*>(mName.data()), mName.size(), true);
}

// Builds the head on the stack and leaves the block where it is; SendRaw copies only what the
// socket doesn't take.
bool PostOffice::SendFrame(const ConnectionPtr& c, uint8_t type, uint32_t id, bool withId, int32_t number, bool withNumber,
                           const MyMemoryBlock& block) {
    uint8_t head[kMaxHead];
    size_t h = kLengthSize + 1;
    head[4] = type;
    if (withId) {
        PutU32(head + h, id);
        h += 4;
    }
    if (withNumber) {
        PutU32(head + h, static_cast<uint32_t>(number));
        h += 4;
    }
    // Written last, when h is known. A request with a 100-byte block has h = 4 + 1 + 4 + 4 = 13,
    // so the length is 13 - 4 + 100 = 109.
    PutU32(head, static_cast<uint32_t>(h - kLengthSize + block.Size()));
    return SendRaw(c, head, h, block.Data(), block.Size(), false);
}

// True means the socket or the queue took the frame, not that the peer has read it. False means
// the connection is closed or the whole frame was dropped; a frame is never cut short on a
// connection that stays open.
bool PostOffice::SendRaw(const ConnectionPtr& cp, const uint8_t* head, size_t headSize, const uint8_t* payload,
                         size_t payloadSize, bool force) {
    Connection& c = *cp;
    if (c.closed) return false;
    size_t total = headSize + payloadSize;
    size_t sent = 0;
    // Only with an empty queue may a frame go out directly, or it would overtake older output and
    // land inside a half-sent frame.
    if (c.Queued() == 0) {
        // Nothing waiting: hand the frame straight to the socket.
        iovec iov[2] = {{const_cast<uint8_t*>(head), headSize}, {const_cast<uint8_t*>(payload), payloadSize}};
        msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = payloadSize ? 2 : 1;
        for (;;) {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // would end the process.
            ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent = static_cast<size_t>(n);
                c.written += sent;
                break;
            }
            if (errno == EINTR) continue;
            // The socket is full: sent stays 0 and the whole frame is queued below.
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            CloseConnection(cp, "write error", true);
            return false;
        }
        if (sent == total) return true;
    } else if (!force && c.Queued() + total > kMaxQueuedOutput) {
        // The peer does not read: drop whole frames so the stream stays
        // well-formed, and never let its backlog grow without bound.
        if (!c.dropping) {
            c.dropping = true;
            Log("Output to " + (c.peerName ? *c.peerName : String("(no name)")) +
                " dropped: the peer does not read");
        }
        return false;
    }
    if (c.outBegin > 0 && c.outBegin == c.out.size()) {
        c.out.clear();
        c.outBegin = 0;
    }
    // Room for the whole bound at once: grown by doubling, the buffer would
    // be copied and its memory faulted in anew at each step, and clients that
    // flood without reading fill theirs in step, all in the same pass of the
    // event loop. Pages are taken only as the output comes.
    if (c.out.capacity() < kMaxQueuedOutput) c.out.reserve(kMaxQueuedOutput + kMaxHead);
    // Queue just the unsent part. With a 13-byte head and a 100-byte payload, sent = 5 leaves 8
    // head bytes and the payload; sent = 40 leaves the payload from byte 27 on.
    if (sent < headSize) {
        c.out.insert(c.out.end(), head + sent, head + headSize);
        c.out.insert(c.out.end(), payload, payload + payloadSize);
    } else {
        c.out.insert(c.out.end(), payload + (sent - headSize), payload + payloadSize);
    }
    if (c.writeNotifier) c.writeNotifier->setEnabled(true);
    return true;
}

// Returns true also when the socket is full and output remains queued; false means the connection
// is closed.
bool PostOffice::FlushOutput(const ConnectionPtr& c) {
    while (!c->closed && c->Queued() > 0) {
        ssize_t n = ::send(c->fd, c->out.data() + c->outBegin, c->Queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->outBegin += static_cast<size_t>(n);
            c->written += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        CloseConnection(c, "write error", true);
        return false;
    }
    if (c->closed) return false;
    c->out.clear();
    c->outBegin = 0;
    // clear() keeps the capacity, so a large buffer has to be given back explicitly.
    if (c->out.capacity() > kKeepInput) c->out.shrink_to_fit();
    c->dropping = false;
    // An idle socket is nearly always writable, so an enabled notifier would keep waking the loop
    // with nothing to send.
    if (c->writeNotifier) c->writeNotifier->setEnabled(false);
    return true;
}

bool PostOffice::Answer(const TALVEXEvent& event, const MyMemoryBlock& block) {
    postoffice_detail::ReplyState* reply = event.mReply.get();
    if (!reply) return false;
    if (reply->answered) {
        Log("Message " + std::to_string(event.mNumber) + " from " + event.GetApplicationName() +
            " answered twice; the second answer is dropped");
        return false;
    }
    // Set before sending, so an answer that then fails (connection gone, block too large, frame
    // dropped) still uses up the event's one answer.
    reply->answered = true;
    if (reply->local) {
        reply->localAnswer = block;
        return true;
    }
    ConnectionPtr c = reply->connection.lock();
    if (!c || c->closed) return false;
    if (block.Size() > kMaxBlockSize) {
        Log("Answer to message " + std::to_string(event.mNumber) + " too large, dropped");
        return false;
    }
    return c->office->SendFrame(c, kAnswer, reply->requestId, true, 0, false, block);
}

// Sends only over a connection that exists already, whereas PostRequest also tries to make one.
bool PostOffice::Send(const String& applicationName, const String& number, const MyMemoryBlock& block,
                      const SendDone& done) {
    bool ok = false;
    int32_t n = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    auto parsed = std::from_chars(first, last, n);
    // The whole text must be an int32: "12x" stops before last, and "3000000000" is out of range.
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != last) {
        Log("Send to " + applicationName + ": message number \"" + number + "\" is not a number");
    } else if (block.Size() <= kMaxBlockSize) {
        if (ConnectionPtr c = FindConnection(applicationName))
            ok = SendFrame(c, kNotice, 0, false, n, true, block);
    }
    // Called on failure too, and before Send returns.
    if (done) done();
    return ok;
}
