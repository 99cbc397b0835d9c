#pragma once
// Inside the post office: a connection's state and the helpers its source
// files share. Not for use outside src/platform/PostOffice*.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>

#include "LogFile.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"
#include "String.h"

class QSocketNotifier;

namespace postoffice_detail {

constexpr size_t kInitialInput = 16 * 1024;

struct Connection {
    using Clock = std::chrono::steady_clock;
    PostOffice* office = nullptr;  // answers go out through the owner
    uint64_t id = 0;               // names it to the dispatch queue
    int fd = -1;
    bool accepted = false;   // the peer connected to us: it is our client
    bool closed = false;
    bool helloSeen = false;
    bool dropping = false;   // output is being dropped (logged once per episode)
    bool eof = false;        // the peer shut its writing side; nothing more is read
    std::shared_ptr<const String> peerName;
    // Input: bytes [inBegin, inEnd) of in are received and not yet taken:
    // [inBegin, framesEnd) whole frames held back for its next turn,
    // [framesEnd, inEnd) the frame still incomplete.
    std::vector<uint8_t> in;
    size_t inBegin = 0, inEnd = 0, framesEnd = 0;
    size_t pending = 0;  // its share of PostOffice::mPendingInput
    bool resumePosted = false;  // its next turn is posted to the event loop
    Clock::time_point opened;    // for the hello time
    Clock::time_point progress;  // when its input last grew
    // Output the socket did not take yet: bytes [outBegin, end) of out.
    std::vector<uint8_t> out;
    size_t outBegin = 0;
    uint64_t written = 0;  // bytes the socket took, in all (what a close wrote)
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;

    size_t Queued() const { return out.size() - outBegin; }
    bool HoldsFrames() const { return framesEnd > inBegin; }
    // Gives a large input buffer back, once nothing is in it.
    void ReleaseInput() {
        in.resize(kInitialInput);
        in.shrink_to_fit();
    }
    // Moves what is not yet taken to the front of the buffer.
    void CompactInput() {
        std::memmove(in.data(), in.data() + inBegin, inEnd - inBegin);
        inEnd -= inBegin;
        framesEnd -= inBegin;
        inBegin = 0;
    }
};


constexpr size_t kKeepInput = 256 * 1024;
// How long an input buffer larger than kKeepInput stays after the last
// bytes came, empty.
constexpr auto kKeepInputIdle = std::chrono::seconds(1);
constexpr const char* kLogSection = "PostOffice";

inline void Log(const String& text) { LogFile::Instance().WriteLog(text, kLogSection); }

// The post offices of this process that are alive.
inline std::vector<PostOffice*>& LiveOffices() {
    static std::vector<PostOffice*> offices;
    return offices;
}

// Whether the peer has closed the connection whole: a peer that only shut
// its writing side still reads, and its socket is not hung up.
inline bool PeerHungUp(int fd) {
    pollfd p {fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

inline bool ValidName(const String& name) {
    if (name.empty() || name.size() > postoffice_wire::kMaxNameLength || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch < 0x20 || ch == 0x7f) return false;
    return true;
}

}  // namespace postoffice_detail
