// A soak of the server's client service over the wire, bounded in time:
// clients pipeline cheap and instrument requests, register and unregister
// for notices and go away in the middle of an exchange, while the device
// settings dialog's controls are clicked. Every answer a client waits for
// comes exactly once and in the order of its requests, every click made
// inside an exchange waits for its end, and the server still answers at the
// end. Run under the sanitizers it must stay silent.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "PostOffice.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "WireClient.h"
#include "UserAction.h"
#include "ExchangeScope.h"

namespace {

using namespace servertest;
using namespace postoffice_wire;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 6;
// The soak lasts this long at least, and until this many clicks have landed
// inside an exchange: a loaded machine makes it longer, never weaker. One
// that has not seen them after a minute gives up (and fails).
constexpr auto kSoak = std::chrono::seconds(6);
constexpr int kClicksInside = 3;
constexpr auto kSoakLimit = std::chrono::seconds(60);
// An answer that has not come after this long is lost: far beyond any
// exchange or click on a loaded machine. Nothing else here is timed.
constexpr int kAnswerLimitMs = 120000;

struct Request {
    int number;
    std::vector<uint8_t> block;
};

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

struct Tally {
    std::mutex mutex;
    std::vector<std::string> faults;
    std::atomic<int> answered {0}, abandoned {0};
    void Fault(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (faults.size() < 20) faults.push_back(text);
    }
};

void RunClient(int index, const testsupport::XdgSandbox& sandbox, const std::atomic<bool>& stop, Tally& tally) {
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
    for (int generation = 0; !stop; ++generation) {
        // Names come back: a client that went away returns under the same one.
        const std::string name = "SOAK" + std::to_string(index) + "-" + std::to_string(generation % 3);
        WireClient connection(sandbox, name);
        if (!connection.Ok()) {
            tally.Fault(name + ": no connection");
            return;
        }
        uint32_t nextId = 1;
        for (int batch = 0; batch < 4 && !stop; ++batch) {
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
                const uint32_t got = connection.NextAnswer(kAnswerLimitMs).id;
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
        ASSERT_TRUE(server.OpenPostOffice());
        dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), &Absent);
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        server.ClosePostOffice();
        ::unsetenv("VIREON_UNATTENDED");
    }

    // One control a turn; the search comes round often enough that the
    // instrument is back soon after a disconnect. Returns the name under
    // which the click's action is logged, or nothing when the control could
    // not be clicked: the dialog rests while a search runs, and a person's
    // click on it then reaches no control.
    std::optional<std::string> Click(int turn) {
        struct Control {
            const char* object;
            const char* action;
        };
        // Setup last: against this simulator it holds the server for
        // seconds (the profiler it asks does not answer).
        static const Control controls[] = {
            {"calibrateButton", "Calibration"}, {"disconnectButton", "Disconnect"}, {"searchButton", "Search"},
            {"maxSpeedBox", "Speed switch"},    {"vendorList", "Vendor selection"}, {"searchButton", "Search"},
            {"deviceList", "Device selection"}, {"setupButton", "Setup"},
        };
        const Control& control = controls[turn % std::size(controls)];
        if (auto* list = dialog->findChild<QComboBox*>(control.object)) {
            if (!list->isEnabled()) return std::nullopt;
            emit list->activated(list->currentIndex());
        } else if (auto* button = dialog->findChild<QAbstractButton*>(control.object)) {
            // The instrument's buttons are clicked without an instrument too;
            // a button stays disabled while its dialog is.
            button->setEnabled(true);
            if (!button->isEnabled()) return std::nullopt;
            button->click();
        } else {
            return std::nullopt;
        }
        return control.action;
    }

    testsupport::XdgSandbox sandbox;
    Server server;
    std::unique_ptr<QMTEinstellung> dialog;
};

TEST_F(ExchangeSoak, EveryAnswerOnceAndInOrderWhileTheDialogIsClicked) {
    Tally tally;
    const auto start = Clock::now();
    std::atomic<bool> stop {false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(RunClient, i, std::cref(sandbox), std::cref(stop), std::ref(tally));
    std::atomic<int> running {kClients};
    std::thread watcher([&] {
        for (std::thread& c : clients) c.join();
        running = 0;
    });

    // turn: the next control in the round; a control that could not be
    // clicked keeps its turn.
    int turn = 0, clicked = 0;
    // Clicks served inside an exchange's waits, and those of them whose
    // action did not wait for the exchange's end (the log tells).
    int inside = 0;
    std::vector<std::string> unwaited;
    QTimer clicks;
    clicks.setInterval(150);
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        // A few clicks wait at most: the run stays bounded.
        if (stop || UserAction::Waiting() >= 3) return;
        if (ExchangeScope::Running()) {
            const size_t from = server.LogSize();
            const std::optional<std::string> action = Click(turn);
            if (!action) return;
            ++turn, ++clicked, ++inside;
            bool waited = false;
            for (const std::string& line : server.LogLines("Connect", from))
                waited = waited || line == *action + " waits: the instrument is busy" ||
                         line == *action + " already waits: the newest choice counts";
            if (!waited) unwaited.push_back(*action);
        } else {
            // Posted, so that a click whose action runs long (a search) does
            // not hold the timer.
            QMetaObject::invokeMethod(dialog.get(), [&] {
                if (Click(turn)) ++turn, ++clicked;
            }, Qt::QueuedConnection);
        }
    });
    clicks.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, [&] {
        const auto soaked = Clock::now() - start;
        if ((soaked >= kSoak && inside >= kClicksInside) || soaked >= kSoakLimit) stop = true;
        if (running == 0 && UserAction::Waiting() == 0) loop.quit();
    });
    check.start();
    QTimer::singleShot(kAnswerLimitMs * 2, &loop, [&] { loop.quit(); });
    loop.exec();
    watcher.join();

    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
    std::printf("%d answers, %d requests abandoned, %d clicks, %d inside an exchange\n", tally.answered.load(),
                tally.abandoned.load(), clicked, inside);
    EXPECT_GT(tally.answered.load(), 100);
    EXPECT_GT(tally.abandoned.load(), 0);
    EXPECT_GT(clicked, 5);
    EXPECT_GE(inside, kClicksInside) << "too few clicks landed inside an exchange";
    for (const std::string& action : unwaited) ADD_FAILURE() << action << " clicked inside an exchange did not wait";
    EXPECT_EQ(UserAction::Waiting(), 0u);

    // The server is whole: a fresh client is answered.
    std::atomic<uint32_t> last {0};
    std::thread probe([&] {
        WireClient c(sandbox, "SOAKPROBE");
        c.Request(7, 6);
        last = c.NextAnswer(kAnswerLimitMs).id;
    });
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (last != 0) wait.quit();
    });
    poll.start();
    QTimer::singleShot(kAnswerLimitMs + 1000, &wait, [&] { wait.quit(); });
    wait.exec();
    probe.join();
    EXPECT_EQ(last.load(), 7u);
}

}  // namespace
