/*
 * Carries the port calls over one IPv4 TCP socket held in mSocket. The reads never connect:
 * without a socket they fail, so a write has to come first, and WriteString connects by itself.
 * Each receive goes through WaitReadable, which bounds the wait and gives up on a quit request.
 * The results run opposite ways: ReadString and ReadChar return true on failure, WriteString
 * returns true on success.
 */
#include "TCPIPPort.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Application.h"
#include "Config.h"
#include "LogFile.h"

namespace {
void Trace(const char* text) { LogFile::Instance().WriteLog(text, "TCPIP"); }
constexpr size_t kChunk = 1024;
}  // namespace

TCPIPPort::TCPIPPort(std::string host, unsigned short port) : mHost(std::move(host)), mPort(port) {
    std::string configured = UserConfig::Instance().ReadKey("Settings", "IP", "");
    if (!configured.empty()) mHost = configured;
}

TCPIPPort::~TCPIPPort() { Close(); }

// Resetting to -1 makes a second call do nothing, so the destructor and Connect can call this in
// either state.
void TCPIPPort::Close() {
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
}

// Drops an earlier connection, then tries the host's addresses in turn; the first one that accepts
// sets mSocket and so ends the loop.
bool TCPIPPort::Connect() {
    Close();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(mHost.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    for (addrinfo* a = found; a && mSocket < 0; a = a->ai_next) {
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        // The lookup was given no service, so the port is filled in here, in network byte order.
        address.sin_port = htons(mPort);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (r != 0 && errno == EINTR);
        if (r == 0)
            mSocket = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return mSocket >= 0;
}

// A silent peer must not hold the caller for ever: every receive waits at
// most the caller's time-out, and not at all once the server is quitting.
bool TCPIPPort::WaitReadable(int timeoutMs) {
    // The second descriptor lets a quit request wake the poll; when it is negative, the count
    // leaves it out.
    pollfd p[2] = {{mSocket, POLLIN, 0}, {Application::QuitSignalDescriptor(), POLLIN, 0}};
    const nfds_t count = p[1].fd >= 0 ? 2 : 1;
    int r;
    do {
        if (Application::QuitRequested()) return false;
        // poll takes a negative time-out as a wait without end, so it is raised to 0, which only
        // checks.
        r = ::poll(p, count, std::max(0, timeoutMs));
    } while (r < 0 && errno == EINTR);
    // A hang-up or error counts as readable too, so that the recv that follows reports it.
    return r > 0 && p[0].revents && !Application::QuitRequested();
}

bool TCPIPPort::ReadString(String& text, int timeoutMs, char /*terminator*/, int /*reserved*/) {
    Trace("TCPIPPort::ReadString:");
    text.clear();
    if (mSocket < 0) {
        Trace("TCPIPPort::ReadString FAILED 1");
        return true;
    }
    for (;;) {
        // The time-out starts afresh for each chunk. 2500 bytes received as 1024, 1024 and 452 end
        // at the short chunk; 2048 received as two full chunks end only after one more wait.
        if (!WaitReadable(timeoutMs)) {
            // Full chunks followed by silence: the text was exactly that long.
            if (!text.empty()) break;
            Trace("TCPIPPort::ReadString TIMEOUT");
            return true;
        }
        char chunk[kChunk];
        ssize_t n = ::recv(mSocket, chunk, sizeof chunk, 0);
        // 0 means the peer closed the connection. Earlier chunks stay in text although the call
        // fails, and closing here lets the next write connect anew.
        if (n == 0) {
            Close();
            Trace("TCPIPPort::ReadString FAILED 2");
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            Close();
            Trace("TCPIPPort::ReadString FAILED 3");
            return true;
        }
        text.append(chunk, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < kChunk) break;
    }
    Trace("TCPIPPort::ReadString OK");
    return false;
}

bool TCPIPPort::ReadChar(char& ch, int timeoutMs, int /*reserved*/) {
    Trace("TCPIPPort::ReadChar:");
    ch = 0;
    if (mSocket < 0) {
        Trace("TCPIPPort::ReadChar FAILED 1");
        return true;
    }
    if (!WaitReadable(timeoutMs) || ::recv(mSocket, &ch, 1, 0) != 1) {
        ch = 0;
        Trace("TCPIPPort::ReadChar FAILED 2");
        return true;
    }
    // The CR is returned whether or not a byte follows, which can take a second wait of up to
    // timeoutMs.
    if (ch == '\r' && WaitReadable(timeoutMs)) {
        char dropped;
        [[maybe_unused]] ssize_t n = ::recv(mSocket, &dropped, 1, 0);
    }
    Trace("TCPIPPort::ReadChar OK");
    return false;
}

bool TCPIPPort::WriteString(const char* data, int length) {
    Trace("TCPIPPort::WriteString:");
    // Null data or a length below 1 becomes an empty send, which still needs a connection to
    // succeed.
    const size_t count = data && length > 0 ? static_cast<size_t>(length) : 0;
    if (Application::QuitRequested()) {
        Trace("TCPIPPort::WriteString FAILED: the server is quitting");
        return false;
    }
    if (mSocket < 0) Connect();
    // MSG_NOSIGNAL: a peer that went away must fail the write, not end the process.
    auto sendAll = [&] { return mSocket >= 0 ? ::send(mSocket, data, count, MSG_NOSIGNAL) : -1; };
    ssize_t sent = sendAll();
    if (sent != static_cast<ssize_t>(count)) {
        Trace("TCPIPPort::WriteString RETRY");
        Connect();
        sent = sendAll();
    }
    if (sent == static_cast<ssize_t>(count)) {
        Trace("TCPIPPort::WriteString OK");
        return true;
    }
    Trace("TCPIPPort::WriteString FAILED");
    return false;
}
