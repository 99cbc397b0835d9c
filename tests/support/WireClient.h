#pragma once
// A client of the server's post office that speaks the frames itself, from
// a thread of its own: it pipelines requests and reads their answers.
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "MyMemoryBlock.h"
#include "PostOfficeWire.h"
#include "TestSupport.h"

namespace servertest {

class WireClient {
public:
    struct Reply {
        uint32_t id = 0;  // 0: none came in time, or the connection closed
        std::vector<uint8_t> block;
    };

    // Connects to the server's endpoint in the sandbox and says hello.
    WireClient(const testsupport::XdgSandbox& sandbox, const std::string& name)
        : mFd(testsupport::ConnectToServer(sandbox)) {
        if (mFd >= 0) Send(postoffice_wire::EncodeHello(name));
    }
    ~WireClient() { Close(); }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool Ok() const { return mFd >= 0; }
    void Close() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool Request(uint32_t id, int number, const std::vector<uint8_t>& block = {}) {
        return Send(postoffice_wire::EncodeRequest(id, number, block));
    }
    // The next answer frame (hellos and notices are skipped).
    Reply NextAnswer(int timeoutMs) {
        using namespace postoffice_wire;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (mIn.size() >= kLengthSize && mIn.size() >= kLengthSize + GetU32(mIn.data())) {
                const size_t length = GetU32(mIn.data());
                const uint8_t* body = mIn.data() + kLengthSize;
                Reply reply;
                const bool answer = length >= 5 && body[0] == kAnswer;
                if (answer) {
                    reply.id = GetU32(body + 1);
                    reply.block.assign(body + 5, body + length);
                }
                mIn.erase(mIn.begin(), mIn.begin() + static_cast<long>(kLengthSize + length));
                if (answer) return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || mFd < 0) return {};
            pollfd p {mFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            mIn.insert(mIn.end(), buffer, buffer + n);
        }
    }

private:
    int mFd = -1;
    std::vector<uint8_t> mIn;
};

// Little-endian ints, as the requests carry them.
inline std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> block;
    for (int32_t v : values) postoffice_wire::AppendU32(block, static_cast<uint32_t>(v));
    return block;
}

}  // namespace servertest
