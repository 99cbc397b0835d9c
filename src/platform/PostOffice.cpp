#include "PostOffice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "BusyState.h"
#include "LogFile.h"
#include "Paths.h"
#include "PostOfficeWire.h"
#include "UserAction.h"

namespace postoffice_detail {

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
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;

    size_t Queued() const { return out.size() - outBegin; }
    bool HoldsFrames() const { return framesEnd > inBegin; }
    // Moves what is not yet taken to the front of the buffer.
    void CompactInput() {
        std::memmove(in.data(), in.data() + inBegin, inEnd - inBegin);
        inEnd -= inBegin;
        framesEnd -= inBegin;
        inBegin = 0;
    }
};

}  // namespace postoffice_detail

using postoffice_detail::Connection;
using namespace postoffice_wire;

namespace {

constexpr size_t kInitialInput = 16 * 1024;
constexpr size_t kKeepInput = 256 * 1024;
// One activation reads at most about this much (and at most a batch of
// frames, PostOffice::kReadBatch), so that a client that keeps writing
// neither starves the others nor piles up messages not yet delivered.
constexpr size_t kReadBurst = size_t{1} << 20;
// How long a closing post office tries to write out what it still has for
// its peers (the answers to what waited among it): a peer that does not
// read must not hold up the process's end.
constexpr int kCloseFlushMs = 500;
const char* const kLogSection = "PostOffice";

void Log(const String& text) { LogFile::Instance().WriteLog(text, kLogSection); }

std::vector<PostOffice*>& LiveOffices() {
    static std::vector<PostOffice*> offices;
    return offices;
}

// Whether the peer has closed the connection whole: a peer that only shut
// its writing side still reads, and its socket is not hung up.
bool PeerHungUp(int fd) {
    pollfd p {fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

bool ValidName(const String& name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch < 0x20 || ch == 0x7f) return false;
    return true;
}

bool MakeAddress(const String& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool PeerIsUs(int fd, String& who) {
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        who = "unknown peer";
        return false;
    }
    if (cred.uid == ::geteuid()) return true;
    who = "pid " + std::to_string(cred.pid) + ", uid " + std::to_string(cred.uid);
    return false;
}

}  // namespace

bool postoffice_wire::CheckRuntimeDir(const String& dir, String& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = "runtime folder " + dir + " is missing: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "runtime folder " + dir + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "runtime folder " + dir + " belongs to uid " + std::to_string(st.st_uid);
        return false;
    }
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "runtime folder " + dir + " is open to others (mode " + mode + ")";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

PostOffice& PostOffice::Instance() {
    static PostOffice office;
    return office;
}

PostOffice::PostOffice() : mContext(std::make_unique<QObject>()), mDeadlineTimer(new QTimer(mContext.get())) {
    mDeadlineTimer->setSingleShot(true);
    // A coarse timer may fire a twentieth of its time early.
    mDeadlineTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(mDeadlineTimer, &QTimer::timeout, mContext.get(), [this] {
        EnterActivation();
        CheckDeadlines();
        LeaveActivation();
    });
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        BusyState::AddOnIdle(&PostOffice::OnBusyIdle);
    }
    mTurnsFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    LiveOffices().push_back(this);
}

PostOffice::~PostOffice() {
    ClosePostOffice();
    auto& live = LiveOffices();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    DeleteRetired();
    if (mTurnsFd >= 0) ::close(mTurnsFd);
}

void PostOffice::OnBusyIdle() {
    for (PostOffice* office : LiveOffices()) office->ScheduleDrain();
}

// ---------------------------------------------------------------------------
// Endpoint

bool PostOffice::CreatePostOffice(const String& name) {
    if (IsCreated()) {
        Log("CreatePostOffice(" + name + "): already open as " + mName);
        return false;
    }
    if (!QCoreApplication::instance()) {
        Log("CreatePostOffice(" + name + "): no application object");
        return false;
    }
    if (!ValidName(name)) {
        Log("CreatePostOffice: invalid name \"" + name + "\"");
        return false;
    }
    String dir = Paths::RuntimeDir();
    Paths::MakeDirs(dir);
    String why;
    if (!CheckRuntimeDir(dir, why)) {
        Log("CreatePostOffice(" + name + ") refused: " + why);
        return false;
    }
    String path = Paths::Join(dir, name);
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        Log("CreatePostOffice(" + name + "): endpoint path too long: " + path);
        return false;
    }

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log("CreatePostOffice(" + name + "): " + path + " exists and is no endpoint");
            return false;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            Log("CreatePostOffice(" + name + "): a post office of that name is running");
            return false;
        }
        ::unlink(path.c_str());  // left behind by a process that died
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Log("CreatePostOffice(" + name + "): socket: " + std::strerror(errno));
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 || ::stat(path.c_str(), &st) != 0) {
        Log("CreatePostOffice(" + name + "): " + path + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    mListenFd = fd;
    mEndpoint = path;
    mEndpointInode = st.st_ino;
    mName = name;
    mListenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(mListenNotifier, &QSocketNotifier::activated, mContext.get(), [this] {
        EnterActivation();
        OnAcceptable();
        LeaveActivation();
    });
    return true;
}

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

void PostOffice::OnAcceptable() {
    for (;;) {
        int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors the connection stays in the backlog and the
            // socket stays readable: stop watching it, or the loop spins.
            if (errno == EMFILE || errno == ENFILE) {
                if (!mAcceptFailLogged)
                    Log(String("accept: ") + std::strerror(errno) + "; not accepting until a connection closes");
                mAcceptFailLogged = true;
                PauseAccepting(true);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The backlog is empty: a later shortage is a new one and is
                // logged again. A single accept between two shortages is not.
                mAcceptFailLogged = false;
            } else {
                Log(String("accept: ") + std::strerror(errno));
            }
            return;
        }
        String who;
        if (!PeerIsUs(fd, who)) {
            Log("Connection of another user refused (" + who + ")");
            ::close(fd);
            continue;
        }
        if (mClients >= kMaxClients) {
            if (!mClientsFullLogged) {
                mClientsFullLogged = true;
                Log("Connection refused: " + std::to_string(kMaxClients) + " clients are connected (the limit)");
            }
            ::close(fd);
            continue;
        }
        ++mClients;
        ConnectionPtr c = AddConnection(fd, true, nullptr);
        // A connection that never says who it is would hold its place for
        // good: at the limit, nobody else could connect.
        ArmDeadline(c->opened + std::chrono::milliseconds(mHelloTimeoutMs));
        SendHello(c);
    }
}

void PostOffice::PauseAccepting(bool pause) {
    if (mAcceptPaused == pause || !mListenNotifier) return;
    mAcceptPaused = pause;
    mListenNotifier->setEnabled(!pause);
    if (!pause) {
        // Connections may have waited in the backlog meanwhile.
        QMetaObject::invokeMethod(
            mContext.get(),
            [this] {
                if (!mListenNotifier || mAcceptPaused) return;
                EnterActivation();
                OnAcceptable();
                LeaveActivation();
            },
            Qt::QueuedConnection);
        return;
    }
    // Descriptors may also come free elsewhere (an instrument port, a file):
    // try again after a while even if no connection closes.
    QTimer::singleShot(1000, mContext.get(), [this] { PauseAccepting(false); });
}

PostOffice::ConnectionPtr PostOffice::ConnectTo(const String& name) {
    if (!ValidName(name)) return nullptr;
    String dir = Paths::RuntimeDir();
    String why;
    if (!CheckRuntimeDir(dir, why)) {
        Log("Connect(" + name + ") refused: " + why);
        return nullptr;
    }
    sockaddr_un addr;
    if (!MakeAddress(Paths::Join(dir, name), addr)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // A Unix socket connects at once or not at all; a full backlog (EAGAIN)
    // counts as no post office rather than a wait.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    String who;
    if (!PeerIsUs(fd, who)) {
        Log("Connect(" + name + "): endpoint belongs to another user (" + who + ")");
        ::close(fd);
        return nullptr;
    }
    ConnectionPtr c = AddConnection(fd, false, std::make_shared<const String>(name));
    SendHello(c);
    return c->closed ? nullptr : c;
}

PostOffice::ConnectionPtr PostOffice::AddConnection(int fd, bool accepted, std::shared_ptr<const String> peer) {
    auto c = std::make_shared<Connection>();
    c->office = this;
    c->id = mNextConnectionId++;
    c->fd = fd;
    c->accepted = accepted;
    c->peerName = std::move(peer);
    c->opened = c->progress = Connection::Clock::now();
    c->in.resize(kInitialInput);
    std::weak_ptr<Connection> weak = c;
    c->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(c->readNotifier, &QSocketNotifier::activated, mContext.get(), [this, weak] {
        if (ConnectionPtr conn = weak.lock()) {
            EnterActivation();
            OnReadable(conn);
            LeaveActivation();
        }
    });
    c->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    c->writeNotifier->setEnabled(false);
    QObject::connect(c->writeNotifier, &QSocketNotifier::activated, mContext.get(), [this, weak] {
        if (ConnectionPtr conn = weak.lock()) {
            EnterActivation();
            if (FlushOutput(conn) && conn->eof) CloseIfDone(conn);
            LeaveActivation();
        }
    });
    mConnections.push_back(c);
    return c;
}

void PostOffice::CloseConnection(const ConnectionPtr& c, const char* why, bool raiseDisconnect) {
    if (c->closed) return;
    c->closed = true;
    // A notifier must not outlive its descriptor, nor be deleted inside its
    // own activation: retire it now, delete it when no activation runs.
    for (QSocketNotifier** n : {&c->readNotifier, &c->writeNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            mRetired.push_back(*n);
            *n = nullptr;
        }
    }
    ::close(c->fd);
    c->fd = -1;
    c->in = {};
    c->inBegin = c->inEnd = c->framesEnd = 0;
    c->out = {};
    mPendingInput -= c->pending;
    c->pending = 0;
    if (c->eof) --mHalfClosed;
    if (c->accepted) {
        --mClients;
        if (mClients < kMaxClients) mClientsFullLogged = false;
    }
    mConnections.erase(std::remove(mConnections.begin(), mConnections.end(), c), mConnections.end());
    PauseAccepting(false);
    const String name = c->peerName ? *c->peerName : String("(no name)");
    if (why) Log("Connection " + name + " closed: " + why);
    // What it asked for and still waits is not done: nobody would get the
    // answer, and the instrument's time is better spent on the others.
    if (const size_t dropped = mDispatch.DropSource(c->id))
        Log("Connection " + name + " closed: " + std::to_string(dropped) + " waiting messages dropped");

    // Requests waiting on this connection will not be answered; answers
    // already received are still handed out.
    for (size_t i = 0; i < mPending.size();) {
        if (mPending[i].connection != c.get()) {
            ++i;
        } else if (mPending[i].answered) {
            mPending[i].connection = nullptr;
            ++i;
        } else {
            AnswerHdl done = std::move(mPending[i].onAnswer);
            mPending[i] = std::move(mPending.back());
            mPending.pop_back();
            MyMemoryBlock none;
            if (done) done(RequestResult::Disconnected, none);
            i = 0;
        }
    }

    if (raiseDisconnect && c->accepted && c->peerName && !FindConnection(*c->peerName)) {
        // After whatever of that connection is still in a handler.
        TALVEXEvent gone;
        gone.mNumber = 1;
        gone.mName = c->peerName;
        mDispatch.AddRaised(std::move(gone), c->id);
        ScheduleDrain();
    }
    if (mActivationDepth == 0) DeleteRetired();
}

void PostOffice::LeaveActivation() {
    if (--mActivationDepth == 0) DeleteRetired();
}

void PostOffice::DeleteRetired() {
    std::vector<QSocketNotifier*> retired;
    retired.swap(mRetired);
    for (QSocketNotifier* n : retired) delete n;
}

PostOffice::ConnectionPtr PostOffice::FindConnection(const String& name) const {
    for (auto it = mConnections.rbegin(); it != mConnections.rend(); ++it)
        if (!(*it)->closed && (*it)->peerName && *(*it)->peerName == name) return *it;
    return nullptr;
}

bool PostOffice::Connect(const String& name) {
    if (!IsCreated()) return false;
    if (FindConnection(name)) return true;
    return ConnectTo(name) != nullptr;
}

bool PostOffice::IsConnected(const String& name) const { return FindConnection(name) != nullptr; }

// ---------------------------------------------------------------------------
// Input

void PostOffice::OnReadable(const ConnectionPtr& c) {
    bool peerClosed = false;
    size_t readNow = 0;
    size_t taken = 0;
    // Frames held back from its last turn go first; it made no less
    // progress while they waited for their turn.
    if (c->HoldsFrames()) c->progress = Connection::Clock::now();
    const char* error = ParseFrames(c, taken, kReadBatch);
    // A turn takes a batch of frames at most: what is left waits in the
    // buffer or the socket, and the other connections take their turns
    // first.
    while (!error && !c->closed && taken < kReadBatch && readNow < kReadBurst) {
        if (c->inEnd == c->in.size()) {
            // Full: move the unparsed rest to the front, or grow for a
            // frame larger than the buffer. The buffer grows with the bytes
            // that arrive (doubling, never past the frame), not with what a
            // length field claims.
            if (c->inBegin > 0) {
                c->CompactInput();
            } else {
                size_t grown = c->in.size() * 2;
                if (c->inEnd >= kLengthSize) grown = std::min(grown, kLengthSize + size_t{GetU32(c->in.data())});
                c->in.resize(std::max(grown, c->in.size() + 1));
            }
        }
        size_t space = c->in.size() - c->inEnd;
        ssize_t n = ::read(c->fd, c->in.data() + c->inEnd, space);
        if (n > 0) {
            c->inEnd += static_cast<size_t>(n);
            readNow += static_cast<size_t>(n);
            c->progress = Connection::Clock::now();
            error = ParseFrames(c, taken, kReadBatch);
            if (error) break;
            // What follows the whole frames is part of a frame still
            // incomplete.
            const size_t pending = c->inEnd - c->framesEnd;
            mPendingInput = mPendingInput - c->pending + pending;
            c->pending = pending;
            if (pending > 0) ArmDeadline(c->progress + std::chrono::milliseconds(mStallTimeoutMs));
            if (mPendingInput > kMaxPendingInput && !ShedPendingInput(c)) {
                error = "input of incomplete frames over its bound";
                break;
            }
            // A short read means the socket is empty: skip the read that
            // would only say so.
            if (static_cast<size_t>(n) < space) break;
            continue;
        }
        if (n == 0) {
            peerClosed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) error = "read error";
        break;
    }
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

PostOffice::ConnectionPtr PostOffice::FindConnection(uint64_t id) const {
    for (const ConnectionPtr& c : mConnections)
        if (c->id == id) return c;
    return nullptr;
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
    }
    if (next != std::chrono::steady_clock::time_point::max()) ArmDeadline(next);
}

const char* PostOffice::ParseFrames(const ConnectionPtr& c, size_t& taken, size_t limit) {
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
    for (; taken < limit && c->inBegin < c->framesEnd; ++taken) {
        const uint8_t* p = c->in.data() + c->inBegin;
        const uint32_t length = GetU32(p);
        const size_t total = kLengthSize + length;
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
        if (c->in.size() > kKeepInput) {
            c->in.resize(kInitialInput);
            c->in.shrink_to_fit();
        }
    } else if (c->inBegin == c->framesEnd && c->inBegin > 0 && c->inEnd - c->inBegin >= kLengthSize &&
               kLengthSize + size_t{GetU32(c->in.data() + c->inBegin)} > c->in.size() - c->inBegin) {
        // The frame in progress does not fit behind the frames taken: to the
        // front with it, room is made as its bytes come (OnReadable).
        c->CompactInput();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Dispatch

void PostOffice::Pump() {
    // Answers first, in the order they came: they wake requesters and touch
    // nothing else.
    while (!mAnswered.empty()) {
        const uint32_t id = mAnswered.front();
        mAnswered.pop_front();
        auto it = std::find_if(mPending.begin(), mPending.end(), [id](const Pending& pd) { return pd.id == id; });
        if (it == mPending.end() || !it->answered) continue;  // cancelled meanwhile
        AnswerHdl done = std::move(it->onAnswer);
        MyMemoryBlock answer = std::move(it->answer);
        *it = std::move(mPending.back());
        mPending.pop_back();
        if (done) done(RequestResult::Answered, answer);
    }
    AnswerRefused();
    DispatchQueue::Taken ev;
    while (!mDispatch.Empty()) {
        // Messages that need no instrument exchange go first, in every state:
        // they never wait behind another client's exchange.
        if (mDispatch.TakeNext(false, ev)) {
            Deliver(ev);
            continue;
        }
        // A person's action that waits goes first: no client's exchange
        // starts until it has run.
        if (!mDispatch.HasTurns() || BusyState::IsBusy() || UserAction::Due()) break;
        // A message that needs the instrument starts only from the event
        // loop's drain, one at a time: what every client sent meanwhile is
        // read (and served, if it needs no exchange) before the next one.
        if (!mInDrain) {
            ScheduleDrain();
            break;
        }
        if (mDispatch.TakeNext(true, ev)) Deliver(ev);
        ScheduleDrain();
        break;
    }
}

void PostOffice::Enqueue(TALVEXEvent&& event, uint64_t source) {
    // The request is answered from Pump: the input of its connection is
    // being parsed now.
    if (!mDispatch.Add(event, source) && event.mReply) mRefused.push_back(std::move(event));
}

void PostOffice::AnswerRefused() {
    std::vector<TALVEXEvent> refused;
    refused.swap(mRefused);
    for (TALVEXEvent& ev : refused) Answer(ev, MyMemoryBlock(std::vector<uint8_t>{1}));
}

bool PostOffice::AnyMessagesWaiting() {
    for (const PostOffice* office : LiveOffices())
        if (!office->mDispatch.Empty()) return true;
    return false;
}

void PostOffice::AddInputDescriptors(std::vector<int>& fds) {
    for (const PostOffice* office : LiveOffices()) {
        if (office->mListenFd >= 0 && office->mListenNotifier && office->mListenNotifier->isEnabled())
            fds.push_back(office->mListenFd);
        if (office->mTurnsPosted > 0 && office->mTurnsFd >= 0) fds.push_back(office->mTurnsFd);
        for (const ConnectionPtr& c : office->mConnections)
            if (!c->closed && c->fd >= 0 && c->readNotifier && c->readNotifier->isEnabled()) fds.push_back(c->fd);
    }
}

void PostOffice::ScheduleDrain() {
    if (mDrainPosted || mDispatch.Empty()) return;
    mDrainPosted = true;
    // Deferred to the event loop: never deliver inside the code that just
    // released busy.
    QMetaObject::invokeMethod(
        mContext.get(),
        [this] {
            mDrainPosted = false;
            EnterActivation();
            const bool outer = mInDrain;
            mInDrain = true;
            Pump();
            mInDrain = outer;
            LeaveActivation();
        },
        Qt::QueuedConnection);
}

bool PostOffice::Wanted(const DispatchQueue::Taken& taken) {
    // Message 1 says that the application has gone: not so when it has come
    // back under its name meanwhile.
    if (taken.raised && FindConnection(taken.event.GetApplicationName())) return false;
    if (mHalfClosed == 0) return true;
    // A peer that shut its writing side may have closed whole since: then
    // nobody would get the answers.
    ConnectionPtr c = FindConnection(taken.source);
    if (!c || !c->eof) return true;
    if (PeerHungUp(c->fd)) {
        CloseConnection(c, nullptr, true);
        return false;
    }
    return true;
}

void PostOffice::Deliver(DispatchQueue::Taken& taken) {
    if (!Wanted(taken)) {
        mDispatch.Finished(taken);
        return;
    }
    {
        BusyState::Scope busy;
        // Its connection gets nothing else until the handler returns.
        struct Handling {
            DispatchQueue& queue;
            const DispatchQueue::Taken& taken;
            ~Handling() { queue.Finished(taken); }
        } handling{mDispatch, taken};
        Handle(taken.event);
    }
    // A connection whose peer shut its writing side closes once it is done.
    if (mHalfClosed > 0)
        if (ConnectionPtr c = FindConnection(taken.source)) CloseIfDone(c);
}

void PostOffice::Handle(TALVEXEvent& event) {
    try {
        std::shared_ptr<const ReceiveFunction> receive = mReceive;
        if (receive)
            (*receive)(event);
        else
            CommunicationReceiveFunction(event);
    } catch (const std::exception& e) {
        LogFile::Instance().WriteLog("Exception in handler of message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName() + ": " + e.what(),
                                     "Communication");
        if (!event.IsAnswered()) Answer(event, MyMemoryBlock(std::vector<uint8_t>{1}));
    } catch (...) {
        LogFile::Instance().WriteLog("Exception in handler of message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName(),
                                     "Communication");
        if (!event.IsAnswered()) Answer(event, MyMemoryBlock(std::vector<uint8_t>{1}));
    }
}

long PostOffice::CommunicationReceiveFunction(TALVEXEvent& event) {
    auto it = mHandlers.find(event.mNumber);
    if (it == mHandlers.end() || !it->second.handler) {
        LogFile::Instance().WriteLog("No handler for message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName(),
                                     "Communication");
        return 0;
    }
    // Held by a copy: the handler may replace its own entry while it runs.
    std::shared_ptr<const MessageHdl> handler = it->second.handler;
    BusyState::Scope busy;
    return (*handler)(event);
}

PostOffice::MessageHdl PostOffice::ChangeMessageHdl(long number, MessageHdl handler, unsigned char flag) {
    MessageHdl previous;
    auto it = mHandlers.find(number);
    if (it != mHandlers.end() && it->second.handler) previous = *it->second.handler;
    if (handler)
        mHandlers[number] = HandlerEntry{std::make_shared<const MessageHdl>(std::move(handler)), flag};
    else if (it != mHandlers.end())
        mHandlers.erase(it);
    return previous;
}

unsigned char PostOffice::MessageFlag(long number) const {
    auto it = mHandlers.find(number);
    return it == mHandlers.end() ? 0 : it->second.flag;
}

void PostOffice::ChangeReceiveFunction(ReceiveFunction function) {
    mReceive = function ? std::make_shared<const ReceiveFunction>(std::move(function)) : nullptr;
}

void PostOffice::SetInstrumentRule(InstrumentRule rule) {
    mDispatch.SetRule(std::move(rule));
}

bool PostOffice::LockApplication() {
    if (mLocked) return false;
    mLocked = true;
    return true;
}

void PostOffice::UnlockApplication() { mLocked = false; }

// ---------------------------------------------------------------------------
// Output

void PostOffice::SendHello(const ConnectionPtr& c) {
    uint8_t head[kLengthSize + 2];
    PutU32(head, static_cast<uint32_t>(2 + mName.size()));
    head[4] = kHello;
    head[5] = kVersion;
    SendRaw(c, head, sizeof head, reinterpret_cast<const uint8_t*>(mName.data()), mName.size(), true);
}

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
    PutU32(head, static_cast<uint32_t>(h - kLengthSize + block.Size()));
    return SendRaw(c, head, h, block.Data(), block.Size(), false);
}

bool PostOffice::SendRaw(const ConnectionPtr& cp, const uint8_t* head, size_t headSize, const uint8_t* payload,
                         size_t payloadSize, bool force) {
    Connection& c = *cp;
    if (c.closed) return false;
    size_t total = headSize + payloadSize;
    size_t sent = 0;
    if (c.Queued() == 0) {
        // Nothing waiting: hand the frame straight to the socket.
        iovec iov[2] = {{const_cast<uint8_t*>(head), headSize}, {const_cast<uint8_t*>(payload), payloadSize}};
        msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = payloadSize ? 2 : 1;
        for (;;) {
            ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent = static_cast<size_t>(n);
                break;
            }
            if (errno == EINTR) continue;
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
    if (sent < headSize) {
        c.out.insert(c.out.end(), head + sent, head + headSize);
        c.out.insert(c.out.end(), payload, payload + payloadSize);
    } else {
        c.out.insert(c.out.end(), payload + (sent - headSize), payload + payloadSize);
    }
    if (c.writeNotifier) c.writeNotifier->setEnabled(true);
    return true;
}

bool PostOffice::FlushOutput(const ConnectionPtr& c) {
    while (!c->closed && c->Queued() > 0) {
        ssize_t n = ::send(c->fd, c->out.data() + c->outBegin, c->Queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->outBegin += static_cast<size_t>(n);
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
    if (c->out.capacity() > kKeepInput) c->out.shrink_to_fit();
    c->dropping = false;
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

bool PostOffice::Send(const String& applicationName, const String& number, const MyMemoryBlock& block,
                      const SendDone& done) {
    bool ok = false;
    int32_t n = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    auto parsed = std::from_chars(first, last, n);
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != last) {
        Log("Send to " + applicationName + ": message number \"" + number + "\" is not a number");
    } else if (block.Size() <= kMaxBlockSize) {
        if (ConnectionPtr c = FindConnection(applicationName))
            ok = SendFrame(c, kNotice, 0, false, n, true, block);
    }
    if (done) done();
    return ok;
}

// ---------------------------------------------------------------------------
// Requests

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
