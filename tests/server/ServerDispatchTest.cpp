// Which requests the real server answers while an instrument exchange is in
// progress: a request that needs no exchange is answered at once, but never
// before an earlier request of its own client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "PostOffice.h"
#include "TestSupport.h"

using namespace testsupport;
using SteadyClock = std::chrono::steady_clock;

namespace {

void EnsureCoreApplication() {
    static int argc = 1;
    static char name[] = "server_dispatch_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// How the instrument makes the exchange last, whatever the machine's load:
// every reply 2.5 s late (the server waits in silence), or every reply byte
// on its own, 10 ms apart (the reply streams in for seconds).
struct SlowInstrument {
    const char* name;
    const char* control;
};

void PrintTo(const SlowInstrument& instrument, std::ostream* os) { *os << instrument.name; }

// The real server on the QMT simulator, which makes every exchange last.
class ServerDispatch : public ::testing::TestWithParam<SlowInstrument> {
protected:
    void SetUp() override {
        EnsureCoreApplication();
        sim = std::make_unique<testsupport::Simulator>(BinDir() + "/vireon-qmtsim", std::vector<std::string> {});
        ASSERT_TRUE(sim->Ok());
        // No idle run: with every reply late, its checks would time out and
        // leave their late replies on the line in the middle of A's exchange.
        WriteInstrumentIni(sandbox, sim->DevicePath(), 9600, kNoIdleRun);
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
        ASSERT_TRUE(sim->Control(GetParam().control));
    }

    XdgSandbox sandbox;
    std::unique_ptr<testsupport::Simulator> sim;
    std::unique_ptr<Process> server;
};

INSTANTIATE_TEST_SUITE_P(Instrument, ServerDispatch,
                         ::testing::Values(SlowInstrument {"LateReplies", "delay 2500"},
                                           SlowInstrument {"StreamingReplies", "fault split 1 10"}),
                         [](const ::testing::TestParamInfo<SlowInstrument>& info) { return info.param.name; });

TEST_P(ServerDispatch, CheapRequestIsAnsweredDuringAnotherClientsExchange) {
    // Client A asks for the spectrum (an exchange) and then for the
    // instrument's name (none), one right after the other.
    PostOffice clientA;
    ASSERT_TRUE(clientA.CreatePostOffice("CLIENT-A"));
    std::vector<std::pair<long, SteadyClock::time_point>> answersOfA;
    auto onAnswer = [&](long number) {
        return [&answersOfA, number](PostOffice::RequestResult r, MyMemoryBlock& block) {
            EXPECT_EQ(r, PostOffice::RequestResult::Answered);
            EXPECT_EQ(block.Size() > 0 ? block.Data()[0] : 0xff, 0) << number;
            answersOfA.emplace_back(number, SteadyClock::now());
        };
    };
    MyMemoryBlock spectrumRequest;
    spectrumRequest << 9 << 0;
    ASSERT_NE(clientA.PostRequest("QMTSER", 15, spectrumRequest, onAnswer(15)), 0u);
    ASSERT_NE(clientA.PostRequest("QMTSER", 14, MyMemoryBlock(), onAnswer(14)), 0u);

    // Client B asks for the name while A's exchange waits for the instrument.
    RunResult nameOfB;
    SteadyClock::time_point answeredToB;
    std::atomic<bool> bDone {false};
    std::thread clientB([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        nameOfB = Send({"--as", "CLIENT-B", "--decode", "c,S", "14"});
        answeredToB = SteadyClock::now();
        bDone = true;
    });

    QTimer wake;
    wake.start(2);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(40);
    while ((answersOfA.size() < 2 || !bDone) && SteadyClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    clientB.join();
    clientA.ClosePostOffice();

    EXPECT_EQ(nameOfB.out, "0\nQMT 60 Spe\n") << nameOfB.err;
    ASSERT_EQ(answersOfA.size(), 2u);
    // A's answers keep their order; B's came while A's spectrum was read.
    EXPECT_EQ(answersOfA[0].first, 15);
    EXPECT_EQ(answersOfA[1].first, 14);
    EXPECT_LT(answeredToB, answersOfA[0].second);
    if (HasFailure()) ADD_FAILURE() << "The server's log:\n" << ReadFile(sandbox.ProcessLog());
}

// A client that pipelines more cheap requests in one write than one turn at
// reading takes gets every answer while another client's exchange waits for
// the instrument: its later turns come during the exchange's waits too, not
// after the exchange.
TEST_P(ServerDispatch, PipelinedCheapRequestsBeyondOneTurnAreAnsweredDuringAnExchange) {
    PostOffice clientA;
    ASSERT_TRUE(clientA.CreatePostOffice("CLIENT-A"));
    std::optional<SteadyClock::time_point> spectrumAnswered;
    MyMemoryBlock spectrumRequest;
    spectrumRequest << 9 << 0;
    ASSERT_NE(clientA.PostRequest("QMTSER", 15, spectrumRequest,
                                  [&](PostOffice::RequestResult, MyMemoryBlock&) { spectrumAnswered = SteadyClock::now(); }),
              0u);
    auto pumpUntil = [](const std::function<bool()>& done) {
        QTimer wake;
        wake.start(2);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(40);
        while (!done() && SteadyClock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return done();
    };
    // The spectrum's handler runs: its exchange has begun.
    ASSERT_TRUE(pumpUntil([&] { return LogHas(sandbox, "Communication", "-> CLIENT-A: message 15, 8 bytes"); }))
        << ReadFile(sandbox.ProcessLog());

    std::vector<Asked> sixes(4 * PostOffice::kReadBatch, Asked {6});
    bool allAnswered = false;
    SteadyClock::time_point answeredToB;
    std::atomic<bool> bDone {false};
    std::thread clientB([&] {
        allAnswered = AskServerInTurn(sandbox, "CLIENT-B", sixes, 30000);
        answeredToB = SteadyClock::now();
        bDone = true;
    });
    const bool bothDone = pumpUntil([&] { return bDone && spectrumAnswered; });
    clientB.join();
    clientA.ClosePostOffice();
    ASSERT_TRUE(bothDone);
    EXPECT_TRUE(allAnswered);
    EXPECT_TRUE(std::all_of(sixes.begin(), sixes.end(),
                            [](const Asked& a) { return a.answered && a.answer == std::string("\x00\x04\x01", 3); }));
    EXPECT_LT(answeredToB, *spectrumAnswered);
    if (HasFailure()) ADD_FAILURE() << "The server's log:\n" << ReadFile(sandbox.ProcessLog());
}

// A client that asked for the settings dialog (49) and went away before it
// closed, then came back under its name (a restarted program), is served
// on its new connection at once: the dialog holds only the connection that
// asked for it. Run with a dialog that really waits for a person.
TEST(ServerDispatchByConnection, ClientBackUnderItsNameIsNotHeldByItsOldConnectionsDialog) {
    XdgSandbox sandbox;
    testsupport::Simulator sim(BinDir() + "/vireon-qmtsim", {});
    ASSERT_TRUE(sim.Ok());
    WriteInstrumentIni(sandbox, sim.DevicePath(), 9600);
    struct Attended {
        std::string platform;
        Attended() {
            const char* p = std::getenv("QT_QPA_PLATFORM");
            platform = p ? p : "";
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // Attended although nobody sees it; the sandbox puts it back.
            ::setenv("VIREON_UNATTENDED", "0", 1);
        }
        ~Attended() {
            if (platform.empty())
                ::unsetenv("QT_QPA_PLATFORM");
            else
                ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        }
    } attended;
    std::unique_ptr<Process> server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());

    std::string block;
    // The dialog opens and waits; the program gives up and ends.
    EXPECT_FALSE(AskServer(sandbox, "RESTARTED", 49, block, 1500)) << "the dialog did not wait";
    // Its next run asks for the instrument's name.
    ASSERT_TRUE(AskServer(sandbox, "RESTARTED", 14, block, 10000)) << ReadFile(sandbox.ProcessLog());
    ASSERT_GT(block.size(), 1u);
    EXPECT_EQ(block[0], 0);
    EXPECT_NE(block.find("QMT 60 Spe"), std::string::npos);
    EXPECT_EQ(server->Stop(SIGTERM, kStopTimeoutMs), 0) << server->Describe();
    if (HasFailure()) ADD_FAILURE() << "The server's log:\n" << ReadFile(sandbox.ProcessLog());
}

}  // namespace
