// The post office's frame decoder on a live connection: a client connects to
// a post office of this process and writes the input as it is; every request
// it carries is answered with the fields read back from its block. The
// connection ends with the client's end of input (or the server's verdict).
#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "Paths.h"
#include "PostOffice.h"

namespace {

constexpr const char* kServerName = "FUZZSRV";

PostOffice& Server() {
    static PostOffice* office = [] {
        const std::string& dir = fuzz::Setup();
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        static int argc = 1;
        static char name[] = "fuzz-postoffice";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        auto* po = new PostOffice;
        if (!po->CreatePostOffice(kServerName)) std::abort();
        po->ChangeReceiveFunction([po](TALVEXEvent& event) {
            MyMemoryBlock data = event.GetData();
            MyMemoryBlock answer;
            std::string text;
            int number = 0;
            data >> text >> number;
            answer << static_cast<unsigned char>(data.IsShort() ? 1 : 0) << text << number;
            po->Answer(event, answer);
        });
        return po;
    }();
    return *office;
}

int Connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = Paths::Join(Paths::RuntimeDir(), kServerName);
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

VIREON_FUZZ_TARGET(postoffice_frames) {
    Server();
    const int fd = Connect();
    size_t written = 0;
    bool shut = false, ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (written < size) {
            ssize_t n = ::write(fd, data + written, size - written);
            if (n > 0) written += static_cast<size_t>(n);
            else if (errno != EAGAIN && errno != EINTR) written = size;
        } else if (!shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        QCoreApplication::processEvents();
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, shut ? 1 : 0) > 0) {
            char buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
        }
    }
    ::close(fd);
    // Let the server see the close before the next input.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return 0;
}
