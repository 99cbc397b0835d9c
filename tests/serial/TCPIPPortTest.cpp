// The TCP port against a local listener.
#include <gtest/gtest.h>

#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Application.h"
#include "SerialTestSupport.h"
#include "TCPIPPort.h"

namespace {

// A listening socket on the loopback; each test drives its side by hand.
class LocalPeer {
public:
    LocalPeer() {
        mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port number stays 0 here, so bind picks a free one, and getsockname reads it back
        // below. Tests running side by side therefore never compete for a fixed port.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(mListen, 4);
        socklen_t len = sizeof a;
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~LocalPeer() {
        Drop();
        StopListening();
    }
    // The poll bounds the wait, so a port that never connects fails the test instead of hanging
    // it. An earlier connection is closed only once a new one is pending; after a time-out it is
    // still in place.
    bool Accept(int timeoutMs = 2000) {
        pollfd p {mListen, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        Drop();
        mConn = ::accept(mListen, nullptr, nullptr);
        return mConn >= 0;
    }
    // Takes at most count bytes and leaves the rest for the next call. The time-out applies to
    // each wait, not to the whole call; a time-out, a close or an error returns what has arrived
    // so far, possibly nothing.
    std::string Receive(size_t count, int timeoutMs = 2000) {
        std::string got;
        while (got.size() < count) {
            pollfd p {mConn, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1) break;
            char buf[4096];
            ssize_t n = ::recv(mConn, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // MSG_NOSIGNAL makes a send on a broken connection an error instead of a SIGPIPE, which would
    // end the test program.
    void Send(const std::string& bytes) { ::send(mConn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Resetting to -1 lets a test drop the peer itself and the destructor do so again, without
    // closing a descriptor number that has since been reused.
    void Drop() {
        if (mConn >= 0) ::close(mConn);
        mConn = -1;
    }
    void StopListening() {
        if (mListen >= 0) ::close(mListen);
        mListen = -1;
    }
    unsigned short port = 0;

private:
    int mListen = -1;
    int mConn = -1;
};

class TCPIPPortTest : public ::testing::Test {
protected:
    // The port under test is a local of each test body, so it is destroyed before this member
    // removes the configurations and the log folder.
    TempSetup temp;
    LocalPeer peer;
};

TEST_F(TCPIPPortTest, ConnectsOnFirstWriteAndExchanges) {
    TCPIPPort port("127.0.0.1", peer.port);
    EXPECT_EQ(port.GetBaudRate(), 0);
    EXPECT_EQ(port.GetPortNumber(), -1);
    EXPECT_EQ(port.GetPortName(), "127.0.0.1");
    EXPECT_FALSE(port.IsConnected());

    // The write can succeed before Accept is called, because the kernel completes the connection
    // from the listen queue. That lets one thread play both sides.
    ASSERT_TRUE(port.WriteString("hello", 5));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(5), "hello");
    peer.Send("world");
    String text;
    // The reads return true on failure, the opposite of WriteString. The reply holds no CR, yet
    // the read succeeds with what came.
    EXPECT_FALSE(port.ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text, "world");

    // After a CR the next byte is dropped.
    peer.Send("X\r\nY");
    char ch = 0;
    EXPECT_FALSE(port.ReadChar(ch, 1000, 0));
    EXPECT_EQ(ch, 'X');
    EXPECT_FALSE(port.ReadChar(ch, 1000, 0));
    EXPECT_EQ(ch, '\r');
    EXPECT_FALSE(port.ReadChar(ch, 1000, 0));
    EXPECT_EQ(ch, 'Y');

    // The whole section is compared, so this also pins that neither the getters nor the connecting
    // add an entry to it.
    EXPECT_EQ(temp.LogTexts("TCPIP"),
              (std::vector<std::string> {"TCPIPPort::WriteString:", "TCPIPPort::WriteString OK",
                                         "TCPIPPort::ReadString:", "TCPIPPort::ReadString OK", "TCPIPPort::ReadChar:",
                                         "TCPIPPort::ReadChar OK", "TCPIPPort::ReadChar:", "TCPIPPort::ReadChar OK",
                                         "TCPIPPort::ReadChar:", "TCPIPPort::ReadChar OK"}));
}

TEST_F(TCPIPPortTest, ReadStringTakesFullChunksUntilAShortOne) {
    TCPIPPort port("127.0.0.1", peer.port);
    ASSERT_TRUE(port.WriteString("q", 1));
    ASSERT_TRUE(peer.Accept());
    // One connection serves all three sizes, so bytes left unread from one reply would show up in
    // the next comparison.
    for (size_t size : {size_t(1500), size_t(2048), size_t(1)}) {
        SCOPED_TRACE(size);
        std::string reply(size, 'r');
        reply.back() = 'z';
        peer.Send(reply);
        String text;
        EXPECT_FALSE(port.ReadString(text, 300, 0, 0));
        EXPECT_EQ(text, reply);
    }
}

TEST_F(TCPIPPortTest, FailuresLeaveThePortUsable) {
    TCPIPPort port("127.0.0.1", peer.port);
    String text;
    char ch;
    // Unlike a write, a read does not open the connection.
    EXPECT_TRUE(port.ReadString(text, 100, '\r', 0));  // not connected
    EXPECT_TRUE(port.ReadChar(ch, 100, 0));

    ASSERT_TRUE(port.WriteString("a", 1));
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(peer.Receive(1), "a");  // unread data would make the close a reset
    // A silent peer: the read ends with its time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.ReadString(text, 100, '\r', 0));
    // A time-out keeps the connection, whereas the peer's close below ends it.
    EXPECT_TRUE(port.IsConnected());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The peer closes: the read fails and the port disconnects.
    peer.Drop();
    EXPECT_TRUE(port.ReadString(text, 1000, '\r', 0));
    EXPECT_FALSE(port.IsConnected());

    // The next write connects again.
    ASSERT_TRUE(port.WriteString("b", 1));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(1), "b");

    const auto traces = temp.LogTexts("TCPIP");
    // ReadChar is called once in this test, before any connection, so its FAILED 1 stands for that
    // case.
    for (const char* t : {"TCPIPPort::ReadString FAILED 1", "TCPIPPort::ReadChar FAILED 1",
                          "TCPIPPort::ReadString FAILED 2"})
        EXPECT_NE(std::find(traces.begin(), traces.end(), t), traces.end()) << t << testing::PrintToString(traces);
}

// A quit signal ends a read that waits for a silent peer, though the port
// serves no events while it waits, and the write after it is refused.
TEST_F(TCPIPPortTest, QuitSignalEndsAWaitingReadAndRefusesTheNextWrite) {
    Application::EnsureInstance();
    TCPIPPort port("127.0.0.1", peer.port);
    ASSERT_TRUE(port.WriteString("a", 1));
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(peer.Receive(1), "a");
    // Both flags start at the opposite of the expected outcome, so the checks fail if the timer's
    // body never runs.
    bool readFailed = false;
    bool written = true;
    std::chrono::steady_clock::duration waited {};
    std::thread signaller;
    // Runs inside Execute's event loop, so the read blocks that loop. Starting the signaller here
    // places the signal about 100 ms into the read.
    QTimer::singleShot(0, [&] {
        signaller = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGTERM);
        });
        const auto start = std::chrono::steady_clock::now();
        String text;
        readFailed = port.ReadString(text, 30000, '\r', 0);
        waited = std::chrono::steady_clock::now() - start;
        written = port.WriteString("b", 1);
    });
    // Nothing in the test asks the loop to quit: the signal that failed the read must also end
    // Execute, with status 0.
    EXPECT_EQ(Application::Execute(), 0);
    signaller.join();
    EXPECT_TRUE(readFailed);
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the read waits 30 s without the signal";
    EXPECT_FALSE(written);
    // An empty result is expected here, so the wait is shortened to 200 ms.
    EXPECT_EQ(peer.Receive(1, 200), "");
}

TEST_F(TCPIPPortTest, WriteToAVanishedPeerFailsWithoutEndingTheProcess) {
    TCPIPPort port("127.0.0.1", peer.port);
    ASSERT_TRUE(port.WriteString("a", 1));
    ASSERT_TRUE(peer.Accept());
    peer.Drop();
    // With the listener gone too, a retry finds nothing to connect to.
    peer.StopListening();
    std::string big(256 * 1024, 'x');
    bool last = true;
    // The first write after the close may still succeed, since the kernel only has to buffer the
    // bytes, so just the last of the three results is judged.
    for (int i = 0; i < 3; ++i) last = port.WriteString(big.data(), static_cast<int>(big.size()));
    EXPECT_FALSE(last);
    const auto traces = temp.LogTexts("TCPIP");
    EXPECT_EQ(traces.back(), "TCPIPPort::WriteString FAILED");
    EXPECT_NE(std::find(traces.begin(), traces.end(), "TCPIPPort::WriteString RETRY"), traces.end());
}

TEST_F(TCPIPPortTest, UserIniAddressReplacesTheHost) {
    UserConfig::Instance().WriteKey("Settings", "IP", "127.0.0.1");
    // Names under .invalid never resolve, so the successful write shows that the connection uses
    // the stored address, with the port number still taken from the constructor.
    TCPIPPort port("no-such-host.invalid", peer.port);
    EXPECT_EQ(port.GetPortName(), "127.0.0.1");
    ASSERT_TRUE(port.WriteString("c", 1));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(1), "c");
}

}  // namespace
