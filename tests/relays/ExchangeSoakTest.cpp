// A soak of the server's client service over the wire, bounded in time:
// clients pipeline cheap and instrument requests, register and unregister
// for notices and go away in the middle of an exchange, while the device
// settings dialog's controls are clicked. Every answer a client waits for
// comes exactly once and in the order of its requests; the server still
// answers at the end. Run under the sanitizers it must stay silent.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "MyApp.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "TALVEXApp.h"
#include "UserAction.h"

namespace {

using namespace servertest;
using namespace postoffice_wire;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 6;
constexpr auto kSoak = std::chrono::seconds(6);
// A client gives up on an answer after this long: far beyond any exchange.
constexpr int kAnswerLimitMs = 20000;

SerialPort::PortProbe Absent(int) { return {}; }

struct Request {
    int number;
    std::vector<uint8_t> block;
};

std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> block;
    for (int32_t v : values) AppendU32(block, static_cast<uint32_t>(v));
    return block;
}

// Cheap ones (5, 6, 13, 14, registry changes) and ones that need the
// instrument (the spectrum, a measurement status and scanning-table
// switches through the relays, 95 with the QMT device held by pointer).
const std::vector<Request>& Requests() {
    static const std::vector<Request> requests = {
        {6, {}},  {5, {}},  {7, {}},  {14, {}}, {13, {}}, {47, {}}, {46, {}},
        {15, Ints({9, 0})}, {95, {}}, {45, {}}, {82, {}}, {83, {}}, {35, {}},
    };
    return requests;
}

class Connection {
public:
    Connection(const std::string& path, const std::string& name) {
        mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (mFd < 0 || ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return;
        }
        Send(EncodeHello(name));
    }
    ~Connection() { Close(); }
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
    // The id of the next answer frame (hellos and notices are skipped); 0
    // when none came in time or the connection closed.
    uint32_t NextAnswer(int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (mIn.size() >= kLengthSize && mIn.size() >= kLengthSize + GetU32(mIn.data())) {
                const size_t length = GetU32(mIn.data());
                const uint8_t* body = mIn.data() + kLengthSize;
                const bool answer = length >= 5 && body[0] == kAnswer;
                const uint32_t id = answer ? GetU32(body + 1) : 0;
                mIn.erase(mIn.begin(), mIn.begin() + static_cast<long>(kLengthSize + length));
                if (answer) return id;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return 0;
            pollfd p {mFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            mIn.insert(mIn.end(), buffer, buffer + n);
        }
    }

private:
    int mFd = -1;
    std::vector<uint8_t> mIn;
};

struct Tally {
    std::mutex mutex;
    std::vector<std::string> faults;
    std::atomic<int> answered {0}, abandoned {0};
    void Fault(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (faults.size() < 20) faults.push_back(text);
    }
};

void RunClient(int index, const std::string& endpoint, Clock::time_point end, Tally& tally) {
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
    for (int generation = 0; Clock::now() < end; ++generation) {
        // Names come back: a client that went away returns under the same one.
        const std::string name = "SOAK" + std::to_string(index) + "-" + std::to_string(generation % 3);
        Connection connection(endpoint, name);
        if (!connection.Ok()) {
            tally.Fault(name + ": no connection");
            return;
        }
        uint32_t nextId = 1;
        for (int batch = 0; batch < 4 && Clock::now() < end; ++batch) {
            const int count = 1 + static_cast<int>(random() % 10);
            std::vector<uint8_t> frames;
            const uint32_t first = nextId;
            std::vector<int> numbers;
            for (int i = 0; i < count; ++i) {
                const Request& r = Requests()[random() % Requests().size()];
                numbers.push_back(r.number);
                const std::vector<uint8_t> frame = EncodeRequest(nextId++, r.number, r.block);
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            if (!connection.Send(frames)) {
                tally.Fault(name + ": send failed");
                return;
            }
            if (random() % 6 == 0) {
                // Gone in the middle of an exchange: nothing is waited for.
                tally.abandoned += count;
                connection.Close();
                break;
            }
            // Each request is answered once; apart from 5, 6 and 7, which
            // are answered at once in every state, in the order they came.
            std::vector<bool> seen(count, false);
            uint32_t lastOrdered = 0;
            for (int i = 0; i < count; ++i) {
                const uint32_t got = connection.NextAnswer(kAnswerLimitMs);
                std::string sent;
                for (int n : numbers) sent += " " + std::to_string(n);
                const std::string context = name + " (batch from " + std::to_string(first) + ":" + sent + "): ";
                if (got < first || got >= nextId) {
                    tally.Fault(context + "answer " + std::to_string(got) + " where " + std::to_string(count - i) +
                                " more were due");
                    return;
                }
                if (seen[got - first]) tally.Fault(context + "answer " + std::to_string(got) + " came twice");
                seen[got - first] = true;
                if (!PostOffice::IsAlwaysDispatched(numbers[got - first])) {
                    if (got < lastOrdered) tally.Fault(context + "answer " + std::to_string(got) + " after " +
                                                       std::to_string(lastOrdered));
                    lastOrdered = got;
                }
                ++tally.answered;
            }
        }
    }
}

class ExchangeSoak : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VIREON_UNATTENDED", "1", 1);
        ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
        // Slow enough that clicks and requests land inside exchanges.
        server.Sim().Control("delay 15");
        PostOffice& office = PostOffice::Instance();
        ASSERT_TRUE(office.CreatePostOffice("QMTSER"));
        office.ChangeMessageHdl(5, &TALVEXApp::ReadyHdl, 1);
        office.ChangeMessageHdl(6, &TALVEXApp::VersionHdl, 1);
        office.ChangeMessageHdl(7, &TALVEXApp::WindowGeometryHdl, 1);
        office.ChangeReceiveFunction(&MyApp::ReceiveFunction);
        office.SetInstrumentRule([this](const TALVEXEvent& e) { return server.App().NeedsInstrument(e); });
        dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), &Absent);
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        PostOffice::Instance().SetInstrumentRule({});
        PostOffice::Instance().ChangeReceiveFunction({});
        PostOffice::Instance().ClosePostOffice();
        ::unsetenv("VIREON_UNATTENDED");
    }

    // One control a turn; the search comes round often enough that the
    // instrument is back soon after a disconnect.
    void ClickNext(int turn) {
        static const char* const controls[] = {"calibrateButton", "disconnectButton", "searchButton", "setupButton",
                                               "maxSpeedBox",     "searchButton",     "deviceList"};
        const char* name = controls[turn % std::size(controls)];
        if (auto* list = dialog->findChild<QComboBox*>(name)) {
            emit list->activated(list->currentIndex());
        } else if (auto* button = dialog->findChild<QAbstractButton*>(name)) {
            button->setEnabled(true);
            button->click();
        }
    }

    testsupport::XdgSandbox sandbox;
    Server server;
    std::unique_ptr<QMTEinstellung> dialog;
};

TEST_F(ExchangeSoak, EveryAnswerOnceAndInOrderWhileTheDialogIsClicked) {
    Tally tally;
    const auto end = Clock::now() + kSoak;
    const std::string endpoint = sandbox.RuntimeDir() + "/QMTSER";
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) clients.emplace_back(RunClient, i, endpoint, end, std::ref(tally));
    std::atomic<int> running {kClients};
    std::thread watcher([&] {
        for (std::thread& c : clients) c.join();
        running = 0;
    });

    int turn = 0;
    QTimer clicks;
    clicks.setInterval(150);
    // Posted, so that a click whose action runs long (a search) does not
    // hold the timer.
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        // A few clicks wait at most: the run stays bounded.
        if (Clock::now() < end && UserAction::Waiting() < 3)
            QMetaObject::invokeMethod(dialog.get(), [&] { ClickNext(turn++); }, Qt::QueuedConnection);
    });
    clicks.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (running == 0 && UserAction::Waiting() == 0) loop.quit();
    });
    check.start();
    QTimer::singleShot(kAnswerLimitMs * 2, &loop, [&] { loop.quit(); });
    loop.exec();
    watcher.join();

    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
    std::printf("%d answers, %d requests abandoned, %d clicks\n", tally.answered.load(), tally.abandoned.load(), turn);
    EXPECT_GT(tally.answered.load(), 100);
    EXPECT_GT(tally.abandoned.load(), 0);
    EXPECT_GT(turn, 5);
    EXPECT_EQ(UserAction::Waiting(), 0u);

    // The server is whole: a fresh client is answered.
    std::atomic<uint32_t> last {0};
    std::thread probe([&] {
        Connection c(endpoint, "SOAKPROBE");
        c.Send(EncodeRequest(7, 6, {}));
        last = c.NextAnswer(5000);
    });
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (last != 0) wait.quit();
    });
    poll.start();
    QTimer::singleShot(6000, &wait, [&] { wait.quit(); });
    wait.exec();
    probe.join();
    EXPECT_EQ(last.load(), 7u);
}

}  // namespace
