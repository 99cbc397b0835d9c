// The endpoint and the connections: listening, accepting, connecting,
// closing one connection, finding one.
#include "PostOffice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Paths.h"

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

namespace {


// Turns a path into the address that bind and connect take. The length must be strictly below the
// size of sun_path, so that at least one zero from the memset stays behind the copy as its end.
// With the 108 bytes Linux has there, a path of 107 characters fits and one of 108 is refused.
bool MakeAddress(const String& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// The kernel recorded these credentials when the socket was connected or began to listen, so
// nothing the peer writes can change them. The effective uids are compared; who is filled only
// when the answer is false, for the caller's log line.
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
    // Not stat: a symbolic link in the folder's place is then looked at itself and fails the
    // folder test below, wherever it points.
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
    // Any bit for group or others refuses the folder: 0700 & 077 is 0 and passes, 0750 & 077 is
    // 050 and does not.
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "runtime folder " + dir + " is open to others (mode " + mode + ")";
        return false;
    }
    return true;
}

// The members are set only after the socket listens, so each refusal above that point leaves the
// office as it was, not created. The application object is needed because the notifier works
// through Qt's event loop.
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
    // The result is not looked at here: if the folder could not be made, CheckRuntimeDir finds it
    // missing and gives the reason.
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
        // Only a socket may be cleared out of the way further down; a file or folder that happens
        // to have this name is left alone.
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
    // The order matters: bind makes the file, and until listen nobody can connect to it, so the
    // mode is already 0600 when the first connection can come. The last call reads the inode by
    // which ClosePostOffice later knows whether the file is still its own.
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

// Empties the backlog in one activation: a refused peer is closed and the loop goes on, and it
// ends only when accept4 fails. That needs the listening socket to be non-blocking, or the last
// call would hang.
void PostOffice::OnAcceptable() {
    for (;;) {
        int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither says anything about the next connection in the backlog, so the loop just
            // tries again.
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
        // Checked before the limit and the count, so that connections of other users take no
        // client's place.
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
        // Counted before the hello goes out: if sending it closes the connection, CloseConnection
        // takes one off again. Connections made by ConnectTo are never counted.
        ++mClients;
        ConnectionPtr c = AddConnection(fd, true, nullptr);
        // A connection that never says who it is would hold its place for
        // good: at the limit, nobody else could connect.
        ArmDeadline(c->opened + std::chrono::milliseconds(mHelloTimeoutMs));
        SendHello(c);
    }
}

// Calls that change nothing return at once, so CloseConnection and the timer may both ask to go on
// without knowing whether accepting was paused. Without a listening notifier there is nothing to
// pause.
void PostOffice::PauseAccepting(bool pause) {
    if (mAcceptPaused == pause || !mListenNotifier) return;
    mAcceptPaused = pause;
    mListenNotifier->setEnabled(!pause);
    if (!pause) {
        // Connections may have waited in the backlog meanwhile.
        QMetaObject::invokeMethod(
            mContext.get(),
            [this] {
                // By the time this runs the office may have closed or paused again.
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

// Gives null for every failure. Unlike CreatePostOffice it does not make the runtime folder, it
// only checks it.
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
    // The name is known from the start, so FindConnection finds this connection before its peer
    // has said anything. As it is not an accepted one, CheckDeadlines sets it no hello time and
    // its end raises no message 1.
    ConnectionPtr c = AddConnection(fd, false, std::make_shared<const String>(name));
    SendHello(c);
    // The connection may already have been closed while the hello was sent.
    return c->closed ? nullptr : c;
}

PostOffice::ConnectionPtr PostOffice::AddConnection(int fd, bool accepted, std::shared_ptr<const String> peer) {
    auto c = std::make_shared<Connection>();
    c->office = this;
    // From a counter and not the descriptor, whose number the kernel gives out again after a
    // close: waiting messages are matched to their connection by this id.
    c->id = mNextConnectionId++;
    c->fd = fd;
    c->accepted = accepted;
    c->peerName = std::move(peer);
    c->opened = c->progress = Connection::Clock::now();
    c->in.resize(kInitialInput);
    // A shared pointer in the handlers would keep the connection alive as long as its notifiers.
    // The lock in each handler holds it for the length of the call, even if it is closed and
    // leaves the list meanwhile.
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
    // A socket can nearly always be written to, so an enabled notifier with nothing queued would
    // fire without end.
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
    // Set before anything else: the callbacks further down may come back here for the same
    // connection, and then return at once.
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
    // mPendingInput is the sum over the open connections. With 900 bytes in total and 300 of them
    // here, 600 remain; ShedPendingInput counts on this drop to end its loop.
    mPendingInput -= c->pending;
    c->pending = 0;
    if (c->eof) --mHalfClosed;
    if (c->accepted) {
        --mClients;
        if (mClients < kMaxClients) mClientsFullLogged = false;
    }
    // From here on c must not refer to an entry of this list, which is why ClosePostOffice passes
    // a copy.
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
            // The pointer is cleared because the connection may be freed before HandOutAnswers
            // gets to this entry.
            mPending[i].connection = nullptr;
            ++i;
        } else {
            // The entry is taken out before its callback runs, with the last one moved into its
            // place, so the callback finds the list in order.
            AnswerHdl done = std::move(mPending[i].onAnswer);
            mPending[i] = std::move(mPending.back());
            mPending.pop_back();
            MyMemoryBlock none;
            if (done) done(RequestResult::Disconnected, none);
            // The callback may have added or removed requests, so no index from before it holds:
            // the search starts over.
            i = 0;
        }
    }

    // This connection is marked closed, so only another one under the same name can be found; then
    // the application is still there and nothing is raised. Wanted asks again at delivery.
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

// Searched from the back, so the newest connection wins where two have the same name. Those whose
// peer has not yet given a name are passed over.
PostOffice::ConnectionPtr PostOffice::FindConnection(const String& name) const {
    for (auto it = mConnections.rbegin(); it != mConnections.rend(); ++it)
        if (!(*it)->closed && (*it)->peerName && *(*it)->peerName == name) return *it;
    return nullptr;
}

// A connection that the other side opened serves as well, so there need not be a second one to the
// same name.
bool PostOffice::Connect(const String& name) {
    if (!IsCreated()) return false;
    if (FindConnection(name)) return true;
    return ConnectTo(name) != nullptr;
}

bool PostOffice::IsConnected(const String& name) const { return FindConnection(name) != nullptr; }

// Closing takes a connection off the list, so null also means that it has gone since; Wanted and
// Deliver rely on that.
PostOffice::ConnectionPtr PostOffice::FindConnection(uint64_t id) const {
    for (const ConnectionPtr& c : mConnections)
        if (c->id == id) return c;
    return nullptr;
}
