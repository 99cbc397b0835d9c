// When messages reach their handlers: the busy rule, the framework messages
// that always pass, exceptions, handlers that rebind themselves, idle runs.
#include <atomic>
#include <numeric>
#include <thread>

#include "Application.h"
#include "BusyState.h"
#include "PostOfficeTestSupport.h"

using namespace potest;

namespace {

class DispatchTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        for (long n : {30L, 31L, 32L}) {
            server->ChangeMessageHdl(n, [this, n](TALVEXEvent& e) {
                order.push_back(e.GetApplicationName() + ":" + std::to_string(n));
                server->Answer(e, Block({0}));
                return 0L;
            }, 1);
        }
        for (long n : {5L, 7L}) {
            server->ChangeMessageHdl(n, [this](TALVEXEvent& e) {
                server->Answer(e, Block({0}));
                return 0L;
            }, 1);
        }
        clientA = Client("CLIENT-A");
        clientB = Client("CLIENT-B");
        ASSERT_TRUE(Ask(*clientA, 45));
        ASSERT_TRUE(Ask(*clientB, 45));
    }

    // Posts a request and counts its answer in answered[label].
    void Post(PostOffice& client, long number, const std::string& label) {
        ASSERT_NE(client.PostRequest(kServer, number, {}, [this, label](RequestResult r, MyMemoryBlock&) {
            if (r == RequestResult::Answered) answered.push_back(label);
        }), 0u);
    }
    bool WasAnswered(const std::string& label) const {
        return std::find(answered.begin(), answered.end(), label) != answered.end();
    }

    std::vector<std::string> order;
    std::vector<std::string> answered;
};

size_t CountLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(DispatchTest, RequestsWaitWhileBusyAndFollowInArrivalOrder) {
    {
        BusyState::Scope exchange;  // as during an instrument exchange
        Post(*clientA, 30, "A30");
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 1; }));
        Post(*clientB, 31, "B31");
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 2; }));
        Post(*clientA, 30, "A30bis");
        // The framework messages touch no instrument: answered at once.
        Post(*clientB, 6, "B6");
        Post(*clientB, 5, "B5");
        Post(*clientB, 7, "B7");
        ASSERT_TRUE(PumpUntil([&] { return WasAnswered("B6") && WasAnswered("B5") && WasAnswered("B7"); }));
        EXPECT_TRUE(order.empty());
        EXPECT_EQ(server->QueuedMessages(), 3u);
    }
    // Not inside the code that released busy: from the event loop.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"CLIENT-A:30", "CLIENT-B:31", "CLIENT-A:30"}));
}

// With a rule installed, requests that need no instrument exchange (here 31
// and 32) pass the waiting ones, also while busy, but never an earlier
// request of their own client.
TEST_F(DispatchTest, CheapRequestsPassTheQueueButKeepEachClientsOrder) {
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 30; });
    {
        BusyState::Scope exchange;
        Post(*clientA, 30, "A30");
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 1; }));
        Post(*clientA, 31, "A31");  // behind its own 30
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 2; }));
        Post(*clientB, 30, "B30");
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 3; }));
        Post(*clientB, 31, "B31");  // behind its own 30 too
        Post(*clientA, 6, "A6");    // the framework messages pass in every case
        ASSERT_TRUE(PumpUntil([&] { return WasAnswered("A6") && server->QueuedMessages() == 4; }));
        EXPECT_TRUE(order.empty());
    }
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 4; }));
    // Once A's 30 is done, its 31 passes B's 30.
    EXPECT_EQ(order, (std::vector<std::string>{"CLIENT-A:30", "CLIENT-A:31", "CLIENT-B:30", "CLIENT-B:31"}));
    server->SetInstrumentRule({});
}

TEST_F(DispatchTest, CheapRequestOfAnotherClientIsAnsweredDuringAnExchange) {
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 40; });
    server->ChangeMessageHdl(40, [&](TALVEXEvent& e) {
        order.push_back("40 begin");
        // The exchange waits for the instrument and serves the queue.
        Post(*clientB, 31, "B31");
        Post(*clientA, 32, "A32");  // the same client as the running request
        EXPECT_TRUE(PumpUntil([&] { return WasAnswered("B31") && server->QueuedMessages() == 1; }));
        order.push_back("40 end");
        server->Answer(e, Block({0}));
        return 0L;
    }, 1);
    Post(*clientA, 40, "A40");
    ASSERT_TRUE(PumpUntil([&] { return WasAnswered("A32"); }));
    EXPECT_EQ(order, (std::vector<std::string>{"40 begin", "CLIENT-B:31", "40 end", "CLIENT-A:32"}));
    EXPECT_EQ(answered, (std::vector<std::string>{"B31", "A40", "A32"}));
    server->SetInstrumentRule({});
}

// What waits for the instrument is bounded per connection, by number and
// by bytes, and for all connections together; nothing else is refused.
TEST_F(DispatchTest, WaitingRequestsAreBoundedPerConnectionAndInAll) {
    using postoffice_wire::EncodeHello;
    using postoffice_wire::EncodeRequest;
    const size_t bound = PostOffice::kMaxWaitingPerConnection;
    const std::vector<uint8_t> mebibyte(size_t{1} << 20, 0x5a);
    // Connects under name and sends its requests in one write; returns the
    // status bytes of the answers that came within a short wait (refusals
    // are answered at once).
    std::vector<std::unique_ptr<RawClient>> keep;
    auto pipeline = [&](const std::string& name, size_t count, const std::vector<uint8_t>& block) {
        keep.push_back(std::make_unique<RawClient>(kServer));
        RawClient& raw = *keep.back();
        std::vector<uint8_t> bytes = EncodeHello(name);
        for (size_t i = 0; i < count; ++i) {
            auto f = EncodeRequest(static_cast<uint32_t>(i + 1), 30, block);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        EXPECT_TRUE(raw.Write(bytes));
        std::vector<uint32_t> refused;
        while (auto f = raw.WaitFrame(postoffice_wire::kAnswer, 300))
            if (f->body == std::vector<uint8_t>{1}) refused.push_back(f->id);
        return refused;
    };
    struct Case {
        const char* name;
        size_t count;
        bool large;
        std::vector<uint32_t> refused;  // ids
        const char* why;                // what the log says about the first
    };
    const Case cases[] = {
        {"SMALL", bound + 2, false, {65, 66}, "64 messages of this connection wait already"},
        // 16 MiB may wait per connection: 16 blocks of 1 MiB, not 17.
        {"LARGE-1", 17, true, {17}, "16777216 bytes of this connection wait already"},
        {"LARGE-2", 16, true, {}, nullptr},
        {"LARGE-3", 16, true, {}, nullptr},
        {"LARGE-4", 16, true, {}, nullptr},
        // 64 MiB wait now, all connections together: refused, and logged
        // once for the whole episode, whichever connection asks.
        {"LARGE-5", 3, true, {1, 2, 3}, "the clients' waiting messages are at their bound"},
        {"LARGE-6", 2, true, {1, 2}, nullptr},
    };
    {
        BusyState::Scope exchange;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(pipeline(c.name, c.count, c.large ? mebibyte : std::vector<uint8_t>{}), c.refused);
            if (c.why) {
                EXPECT_NE(Log().find(std::string("Message 30 from ") + c.name + " refused: " + c.why),
                          std::string::npos);
            }
        }
        // 5, 6 and 7 are never refused, and nothing was delivered.
        EXPECT_EQ(Ask(*clientA, 6), "00 04 01");
        EXPECT_TRUE(order.empty());
    }
    const std::string totalRefusal = "refused: the clients' waiting messages are at their bound";
    EXPECT_EQ(CountLines(Log(), totalRefusal), 1u) << Log();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == bound + 16 * 4; }, 20000));
    EXPECT_NE(Log().find("SMALL: 2 messages were refused while its connection's queue was full"), std::string::npos);
    EXPECT_NE(Log().find("5 messages were refused while the clients' waiting messages were at their bound"),
              std::string::npos)
        << Log();
    // Once its queue drained, a connection is served again.
    EXPECT_EQ(pipeline("LARGE-5", 1, mebibyte), std::vector<uint32_t>{});
}

// A connection that keeps writing message 6 without reading its answers
// takes turns at reading like any other: another client's 6, written as soon
// as the flood's first message is delivered, waits for a few of the flood's
// batches, not for all that its read took; and the flood's messages never
// pile up in the queue.
TEST_F(DispatchTest, FloodingConnectionTakesTurnsAtReading) {
    using postoffice_wire::EncodeHello;
    using postoffice_wire::EncodeRequest;
    RawClient other(kServer);
    ASSERT_TRUE(other.Write(EncodeHello("OTHER")));
    ASSERT_TRUE(PumpUntil([&] { return server->IsConnected("OTHER"); }));

    constexpr size_t kFlood = 10000;
    std::vector<uint8_t> flood = EncodeHello("FLOODER");
    for (uint32_t id = 1; id <= kFlood; ++id) {
        auto f = EncodeRequest(id, 6, {});
        flood.insert(flood.end(), f.begin(), f.end());
    }
    size_t flooded = 0, queuedMost = 0;
    std::optional<size_t> floodedBeforeOther;
    server->ChangeReceiveFunction([&](TALVEXEvent& e) {
        if (e.GetApplicationName() == "FLOODER" && ++flooded == 1) {
            EXPECT_TRUE(other.Write(EncodeRequest(1, 6, {})));
        }
        if (e.GetApplicationName() == "OTHER" && !floodedBeforeOther) floodedBeforeOther = flooded;
        queuedMost = std::max(queuedMost, server->QueuedMessages());
        server->CommunicationReceiveFunction(e);
    });

    // The flood is written from a thread of its own, so that a full socket
    // blocks the writer and never the test's thread, which serves the server.
    RawClient flooder(kServer);
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        for (size_t done = 0; done < flood.size() && !stop;) {
            const ssize_t n = ::send(flooder.Fd(), flood.data() + done, flood.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p {flooder.Fd(), POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return;
            }
        }
    });
    const bool all = PumpUntil([&] { return flooded == kFlood && floodedBeforeOther; }, 60000);
    stop = true;
    writer.join();
    ASSERT_TRUE(all) << flooded << " of the flood delivered";
    EXPECT_LE(*floodedBeforeOther, 3 * PostOffice::kReadBatch);
    EXPECT_LE(queuedMost, 2 * PostOffice::kReadBatch);
    auto answer = other.WaitFrame(postoffice_wire::kAnswer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(MyMemoryBlock(answer->body).ToHex(), "00 04 01");
}

// A connection that floods large frames takes turns as one of small frames
// does: a turn reads and takes about kReadBatchBytes (a larger frame is a
// turn of its own), so another client's 6, written as soon as the flood's
// first frame is delivered, waits for a few turns' frames, not for all that
// the flooder's socket holds.
TEST_F(DispatchTest, LargeFramesTakeTurnsBoundedInBytes) {
    using postoffice_wire::EncodeHello;
    using postoffice_wire::EncodeRequest;
    struct Case {
        size_t block;
        uint32_t frames;
    };
    for (const Case& c : {Case{size_t{8} << 10, 200}, Case{size_t{256} << 10, 16}}) {
        SCOPED_TRACE(c.block);
        const std::string name = "FLOODER" + std::to_string(c.block);
        RawClient other(kServer);
        ASSERT_TRUE(other.Write(EncodeHello("OTHER")));
        ASSERT_TRUE(PumpUntil([&] { return server->IsConnected("OTHER"); }));

        std::vector<uint8_t> flood = EncodeHello(name);
        const std::vector<uint8_t> block(c.block, 0x5a);
        size_t frameSize = 0;
        for (uint32_t id = 1; id <= c.frames; ++id) {
            const auto f = EncodeRequest(id, 6, block);
            flood.insert(flood.end(), f.begin(), f.end());
            frameSize = f.size();
        }
        size_t flooded = 0;
        std::optional<size_t> floodedBeforeOther;
        server->ChangeReceiveFunction([&](TALVEXEvent& e) {
            if (e.GetApplicationName() == name && ++flooded == 1) {
                EXPECT_TRUE(other.Write(EncodeRequest(1, 6, {})));
            }
            if (e.GetApplicationName() == "OTHER" && !floodedBeforeOther) floodedBeforeOther = flooded;
            server->CommunicationReceiveFunction(e);
        });

        // The flooder's socket holds far more than a turn may take, written
        // before the server reads and topped up while it does.
        RawClient flooder(kServer);
        const int sendBuffer = 4 << 20;
        ::setsockopt(flooder.Fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        size_t written = 0;
        auto write = [&] {
            while (written < flood.size()) {
                const ssize_t n = ::send(flooder.Fd(), flood.data() + written, flood.size() - written, MSG_NOSIGNAL);
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
        };
        write();
        ASSERT_TRUE(PumpUntil([&] {
            write();
            return floodedBeforeOther.has_value();
        }, 30000)) << flooded << " of the flood delivered";
        const size_t framesPerTurn =
            std::max<size_t>(1, (PostOffice::kReadBatchBytes + frameSize - 1) / frameSize);
        EXPECT_LE(*floodedBeforeOther, 3 * framesPerTurn);
        auto answer = other.WaitFrame(postoffice_wire::kAnswer);
        ASSERT_TRUE(answer);
        EXPECT_EQ(MyMemoryBlock(answer->body).ToHex(), "00 04 01");
    }
}

// A connection that closes takes its waiting requests with it: they are not
// run for nobody, and the client's message 1 still comes.
TEST_F(DispatchTest, ClosedConnectionsWaitingRequestsAreDroppedAndLogged) {
    {
        BusyState::Scope exchange;
        auto raw = std::make_unique<RawClient>(kServer);
        std::vector<uint8_t> bytes = postoffice_wire::EncodeHello("SHORT-LIVED");
        for (uint32_t id = 1; id <= 10; ++id) {
            auto f = postoffice_wire::EncodeRequest(id, 30, {});
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(raw->Write(bytes));
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 10; }));
        raw.reset();
        ASSERT_TRUE(PumpUntil([&] { return !server->IsConnected("SHORT-LIVED"); }));
    }
    Post(*clientB, 31, "B31");
    ASSERT_TRUE(PumpUntil([&] { return WasAnswered("B31"); }));
    PumpFor(50);
    EXPECT_EQ(order, std::vector<std::string>{"CLIENT-B:31"});
    EXPECT_NE(std::find(received.begin(), received.end(), std::make_pair(1L, std::string("SHORT-LIVED"))),
              received.end());
    EXPECT_NE(Log().find("[PostOffice] Connection SHORT-LIVED closed: 10 waiting messages dropped"),
              std::string::npos) << Log();
}

// Reads a raw client's frames until the server has closed it; returns how
// many answers it got and, in ids, the ids of those that are the status
// byte 1.
size_t AnswersUntilClosed(RawClient& raw, std::vector<uint32_t>& ids) {
    size_t answers = 0;
    EXPECT_TRUE(PumpUntil([&] {
        raw.Poll();
        while (auto f = raw.TakeFrame()) {
            if (f->type != postoffice_wire::kAnswer) continue;
            ++answers;
            if (f->body == std::vector<uint8_t>{1}) ids.push_back(f->id);
        }
        return raw.Closed();
    }));
    return answers;
}

// A quit answers 01 to every request a client has written, those still in
// its connection's socket too, not only to those read so far; its notices
// get nothing, and nothing is delivered.
TEST_F(DispatchTest, QuitAnswersWhatTheSocketsStillHold) {
    constexpr uint32_t kRequests = 150;
    const std::vector<uint8_t> block(512, 0x5a);
    RawClient raw(kServer);
    std::vector<uint8_t> bytes = postoffice_wire::EncodeHello("WRITER");
    for (uint32_t id = 1; id <= kRequests; ++id) {
        const auto f = postoffice_wire::EncodeRequest(id, 30, block);
        bytes.insert(bytes.end(), f.begin(), f.end());
        if (id % 10 == 0) {
            const auto n = postoffice_wire::EncodeNotice(31, block);
            bytes.insert(bytes.end(), n.begin(), n.end());
        }
    }
    {
        BusyState::Scope exchange;
        ASSERT_TRUE(raw.Write(bytes));
        // The close comes right after the first turn at reading.
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() > 0; }));
        server->ClosePostOffice();
    }
    std::vector<uint32_t> ids;
    EXPECT_EQ(AnswersUntilClosed(raw, ids), kRequests);
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> all(kRequests);
    std::iota(all.begin(), all.end(), 1u);
    EXPECT_EQ(ids, all);
    EXPECT_TRUE(order.empty());
    EXPECT_NE(Log().find("[PostOffice] 150 waiting requests answered 01: the post office closes"), std::string::npos)
        << Log();
}

// The log's count of the 01s a quit wrote is what the clients got: the 01s
// queued behind a backlog that a client does not read are not written within
// the close's time, and the log names that client and how many it missed.
TEST_F(DispatchTest, QuitCountsTheAnswersItWroteAndNamesWhatStayedBehind) {
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 30; });
    // Connects under name and writes echoes (message 20, answered at once)
    // of 64 KiB each, then ten requests that wait.
    auto connect = [&](const std::string& name, size_t echoes) {
        auto raw = std::make_unique<RawClient>(kServer);
        std::vector<uint8_t> bytes = postoffice_wire::EncodeHello(name);
        uint32_t id = 1;
        for (size_t i = 0; i < echoes; ++i) {
            const auto f = postoffice_wire::EncodeRequest(id++, 20, std::vector<uint8_t>(size_t{64} << 10, 0x5a));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        for (int i = 0; i < 10; ++i) {
            const auto f = postoffice_wire::EncodeRequest(id++, 30, {});
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        EXPECT_TRUE(raw->Write(bytes));
        return raw;
    };
    std::unique_ptr<RawClient> slow, reader;
    {
        BusyState::Scope exchange;
        // Half a MiB of echoes: more than its socket takes, less than the
        // output bound, so its 01s are queued behind them.
        slow = connect("SLOW", 8);
        reader = connect("READER", 0);
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 20; }));
        server->ClosePostOffice();
    }
    std::vector<uint32_t> readerIds, slowIds;
    AnswersUntilClosed(*reader, readerIds);
    AnswersUntilClosed(*slow, slowIds);
    EXPECT_EQ(readerIds.size(), 10u);
    EXPECT_EQ(slowIds.size(), 0u);

    const std::string log = Log();
    const std::string counted = " waiting requests answered 01: the post office closes";
    const size_t at = log.find(counted);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t from = log.rfind(' ', at - 1) + 1;
    EXPECT_EQ(std::stoul(log.substr(from, at - from)), readerIds.size() + slowIds.size()) << log;
    EXPECT_NE(log.find("Connection SLOW: 10 of its 10 answers 01 not written: the peer did not take them within "
                       "500 ms"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Connection READER:"), std::string::npos) << log;
    server->SetInstrumentRule({});
}

// The frames of one read are all queued before any is delivered; requests
// that are served at once must not count against the bound meanwhile.
TEST_F(DispatchTest, PipelinedCheapRequestsAreAllServed) {
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 30; });
    struct Case {
        int32_t number;
        const char* answer;
        bool busy;
    } cases[] = {{6, "00 04 01", false}, {6, "00 04 01", true}, {31, "00", false}, {31, "00", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.busy ? " busy" : " idle"));
        std::optional<BusyState::Scope> exchange;
        if (c.busy) exchange.emplace();
        RawClient raw(kServer);
        std::vector<uint8_t> bytes = postoffice_wire::EncodeHello("PIPELINE");
        for (uint32_t id = 1; id <= 100; ++id) {
            auto f = postoffice_wire::EncodeRequest(id, c.number, {});
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(raw.Write(bytes));
        std::map<std::string, int> answers;
        for (int i = 0; i < 100; ++i) {
            auto f = raw.WaitFrame(postoffice_wire::kAnswer);
            ASSERT_TRUE(f) << i;
            ++answers[MyMemoryBlock(f->body).ToHex()];
        }
        EXPECT_EQ(answers, (std::map<std::string, int>{{c.answer, 100}}));
    }
    server->SetInstrumentRule({});
}

TEST_F(DispatchTest, RequestDuringAHandlerRunsAfterIt) {
    bool inside = false;
    server->ChangeMessageHdl(40, [&](TALVEXEvent& e) {
        inside = true;
        order.push_back("40 begin");
        // The handler waits for an instrument and processes the queue
        // meanwhile: another request and message 6 come in.
        Post(*clientB, 31, "B31");
        Post(*clientB, 6, "B6");
        EXPECT_TRUE(PumpUntil([&] { return WasAnswered("B6") && server->QueuedMessages() == 1; }));
        order.push_back("40 end");
        inside = false;
        server->Answer(e, Block({0}));
        return 0L;
    }, 1);
    server->ChangeMessageHdl(31, [&](TALVEXEvent& e) {
        order.push_back(inside ? "31 inside" : "31");
        server->Answer(e, Block({0}));
        return 0L;
    }, 1);
    Post(*clientA, 40, "A40");
    ASSERT_TRUE(PumpUntil([&] { return WasAnswered("B31"); }));
    EXPECT_EQ(order, (std::vector<std::string>{"40 begin", "40 end", "31"}));
}

TEST_F(DispatchTest, RequestsAreServedWhileAHandlerWaitsForTheUser) {
    server->ChangeMessageHdl(48, [&](TALVEXEvent& e) {
        order.push_back("48 begin");
        Post(*clientB, 32, "B32");  // arrives while the handler is busy
        EXPECT_TRUE(PumpUntil([&] { return server->QueuedMessages() == 1; }));
        {
            BusyState::Release dialog;  // only waits for the user now
            Post(*clientB, 31, "B31");
            EXPECT_TRUE(PumpUntil([&] { return WasAnswered("B31") && WasAnswered("B32"); }));
        }
        order.push_back("48 end");
        server->Answer(e, Block({0}));
        return 0L;
    }, 0);
    Post(*clientA, 48, "A48");
    ASSERT_TRUE(PumpUntil([&] { return WasAnswered("A48"); }));
    EXPECT_EQ(order, (std::vector<std::string>{"48 begin", "CLIENT-B:32", "CLIENT-B:31", "48 end"}));
    EXPECT_EQ(answered.back(), "A48");
    EXPECT_EQ(BusyState::Depth(), 0);
}

// While a client's request waits for the user (the handler lifted busy),
// that client's later requests wait for it, cheap ones included; other
// clients are served meanwhile.
TEST_F(DispatchTest, ClientsOrderHoldsWhileItsRequestWaitsForTheUser) {
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 30 || e.GetNumber() == 49; });
    server->ChangeMessageHdl(49, [&](TALVEXEvent& e) {
        TALVEXEvent request = e;
        order.push_back("49 begin");
        {
            BusyState::Release dialog;
            Post(*clientA, 31, "A31");  // cheap
            Post(*clientA, 30, "A30");  // needs the instrument
            Post(*clientB, 31, "B31");
            Post(*clientB, 30, "B30");
            EXPECT_TRUE(PumpUntil([&] { return WasAnswered("B30"); }));
            PumpFor(50);
        }
        order.push_back("49 end");
        server->Answer(request, Block({0}));
        return 0L;
    }, 1);
    Post(*clientA, 49, "A49");
    ASSERT_TRUE(PumpUntil([&] { return WasAnswered("A30"); }));
    EXPECT_EQ(order, (std::vector<std::string>{"49 begin", "CLIENT-B:31", "CLIENT-B:30", "49 end", "CLIENT-A:31",
                                               "CLIENT-A:30"}));
    EXPECT_EQ(answered, (std::vector<std::string>{"B31", "B30", "A49", "A31", "A30"}));
    server->SetInstrumentRule({});
}

// Order is kept per connection, not per name: a program that comes back
// under its name after its connection closed (restarted), or runs twice at
// once, is not held behind the request of the other connection that waits
// for the user. Message 1 for the name comes only once no connection of it
// is left.
TEST_F(DispatchTest, ConnectionsOfOneNameAreServedEachOnItsOwn) {
    using postoffice_wire::EncodeHello;
    using postoffice_wire::EncodeRequest;
    server->SetInstrumentRule([](const TALVEXEvent& e) { return e.GetNumber() == 30 || e.GetNumber() == 49; });
    auto goneCount = [&] {
        return std::count(received.begin(), received.end(), std::make_pair(1L, std::string("APP")));
    };
    for (const bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "restarted after its connection closed" : "second instance");
        received.clear();
        auto first = std::make_unique<RawClient>(kServer);
        std::unique_ptr<RawClient> second;
        std::vector<std::string> answersOfSecond;
        server->ChangeMessageHdl(49, [&](TALVEXEvent& e) {
            TALVEXEvent request = e;
            {
                BusyState::Release dialog;  // waits for the user from here on
                if (restarted) {
                    first.reset();
                    EXPECT_TRUE(PumpUntil([&] { return !server->IsConnected("APP"); }));
                }
                second = std::make_unique<RawClient>(kServer);
                std::vector<uint8_t> bytes = EncodeHello("APP");
                for (auto f : {EncodeRequest(1, 31, {}), EncodeRequest(2, 30, {})})
                    bytes.insert(bytes.end(), f.begin(), f.end());
                EXPECT_TRUE(second->Write(bytes));
                for (int i = 0; i < 2; ++i)
                    if (auto f = second->WaitFrame(postoffice_wire::kAnswer, 5000))
                        answersOfSecond.push_back(std::to_string(f->id));
            }
            server->Answer(request, Block({0}));
            return 0L;
        }, 1);
        std::vector<uint8_t> bytes = EncodeHello("APP");
        auto f = EncodeRequest(1, 49, {});
        bytes.insert(bytes.end(), f.begin(), f.end());
        ASSERT_TRUE(first->Write(bytes));
        ASSERT_TRUE(PumpUntil([&] { return second != nullptr && answersOfSecond.size() == 2; }, 20000));
        EXPECT_EQ(answersOfSecond, (std::vector<std::string>{"1", "2"}));
        if (!restarted) {
            auto answer = first->WaitFrame(postoffice_wire::kAnswer);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->id, 1u);
        }
        // The name is still connected: nothing tells the server it went.
        PumpFor(50);
        EXPECT_EQ(goneCount(), 0);
        first.reset();
        second.reset();
        ASSERT_TRUE(PumpUntil([&] { return goneCount() == 1; }));
        PumpFor(50);
        EXPECT_EQ(goneCount(), 1);
    }
    server->SetInstrumentRule({});
}

// A connection that never says hello is closed after a while, so that idle
// connections cannot hold every place.
TEST_F(DispatchTest, ConnectionsWithoutHelloAreClosed) {
    server->SetHelloTimeout(300);
    std::vector<std::unique_ptr<RawClient>> idle;
    // CLIENT-A and CLIENT-B hold two places.
    while (idle.size() < PostOffice::kMaxClients - 3) idle.push_back(std::make_unique<RawClient>(kServer));
    RawClient greeted(kServer);
    ASSERT_TRUE(greeted.Write(postoffice_wire::EncodeHello("GREETED")));
    ASSERT_TRUE(PumpUntil([&] { return server->ClientConnections() == PostOffice::kMaxClients; }));
    ASSERT_TRUE(PumpUntil([&] { return server->ClientConnections() == 3; }));
    for (auto& raw : idle) EXPECT_TRUE(raw->WaitClosed(100));
    EXPECT_FALSE(greeted.Closed());
    auto client = Client("LATECOMER");
    EXPECT_EQ(Ask(*client, 6), "00 04 01");
    client->ClosePostOffice();
    EXPECT_NE(Log().find("[PostOffice] Connection (no name) closed: no hello within 300 ms"), std::string::npos);
}

TEST_F(DispatchTest, EscapingExceptionIsAnsweredWithStatusOne) {
    server->ChangeMessageHdl(60, [](TALVEXEvent&) -> long { throw std::runtime_error("port gone"); }, 1);
    server->ChangeMessageHdl(61, [this](TALVEXEvent& e) -> long {
        server->Answer(e, Block({0, 5}));
        throw std::runtime_error("after the answer");
    }, 1);
    server->ChangeMessageHdl(62, [](TALVEXEvent&) -> long { throw 42; }, 1);
    server->ChangeReceiveFunction([this](TALVEXEvent& e) {
        if (e.GetNumber() == 63) throw std::logic_error("filter");
        server->CommunicationReceiveFunction(e);
    });
    struct Case {
        long number;
        const char* answer;
    } cases[] = {{60, "01"}, {61, "00 05"}, {62, "01"}, {63, "01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(Ask(*clientA, c.number), c.answer);
    }
    PumpFor(30);  // no second answer turns up for 61
    EXPECT_EQ(Ask(*clientA, 6), "00 04 01");
    EXPECT_EQ(BusyState::Depth(), 0);
    EXPECT_NE(Log().find("port gone"), std::string::npos);
}

TEST_F(DispatchTest, HandlerMayReplaceItsOwnEntryWhileItRuns) {
    // As the object service does with message 3 at the end of a session.
    PostOffice::MessageHdl after = [this](TALVEXEvent& e) {
        server->Answer(e, Block({2}));
        return 0L;
    };
    std::string state(200, 's');  // lives in the running handler's capture
    PostOffice::MessageHdl previous = server->ChangeMessageHdl(3, [this, state, after](TALVEXEvent& e) {
        PostOffice::MessageHdl mine = server->ChangeMessageHdl(3, after, 1);
        EXPECT_TRUE(mine);
        server->Answer(e, Block({static_cast<uint8_t>(state.size() == 200 ? 1 : 0)}));
        return 0L;
    }, 1);
    EXPECT_FALSE(previous);
    EXPECT_EQ(Ask(*clientA, 3), "01");
    EXPECT_EQ(Ask(*clientA, 3), "02");
    EXPECT_EQ(server->MessageFlag(3), 1);

    // An empty handler removes the entry: the request stays unanswered.
    server->ChangeMessageHdl(3, {}, 1);
    bool done = false;
    uint32_t id = clientA->PostRequest(kServer, 3, {}, [&](RequestResult, MyMemoryBlock&) { done = true; });
    PumpFor(50);
    EXPECT_FALSE(done);
    clientA->CancelRequest(id);  // done goes out of scope
    EXPECT_NE(Log().find("No handler for message 3"), std::string::npos);
}

TEST_F(DispatchTest, IdleRunIsBusyAndNeverStartsWhileBusy) {
    int runs = 0;
    bool busyInRun = false;
    bool ranDuringRun = false;
    bool inRun = false;
    server->ChangeMessageHdl(31, [&](TALVEXEvent& e) {
        ranDuringRun = ranDuringRun || inRun;
        order.push_back("31");
        server->Answer(e, Block({0}));
        return 0L;
    }, 1);
    int id = Application::InsertIdleHdl([&] {
        ++runs;
        busyInRun = BusyState::IsBusy();
        if (runs == 1) {
            inRun = true;  // a request coming in now waits for the run
            Post(*clientB, 31, "B31");
            PumpUntil([&] { return server->QueuedMessages() == 1; });
            inRun = false;
        }
    }, 1);
    QTimer::singleShot(0, [&] {
        {
            BusyState::Scope exchange;
            PumpFor(200);
            EXPECT_EQ(runs, 0);
        }
        EXPECT_TRUE(PumpUntil([&] { return runs > 0 && WasAnswered("B31"); }));
        Application::Quit();
    });
    QTimer giveUp;  // ends with the test, unlike a pending single shot
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { Application::Quit(); });
    giveUp.start(10000);
    Application::Execute();
    Application::RemoveIdleHdl(id);
    EXPECT_TRUE(busyInRun);
    EXPECT_FALSE(ranDuringRun);
    EXPECT_EQ(order, std::vector<std::string>{"31"});
}

TEST_F(DispatchTest, ApplicationLockIsExclusive) {
    EXPECT_TRUE(server->LockApplication());
    EXPECT_FALSE(server->LockApplication());  // an idle run gives up here
    EXPECT_EQ(Ask(*clientA, 30), "00");      // the lock does not hold requests
    server->UnlockApplication();
    EXPECT_TRUE(server->LockApplication());
    server->UnlockApplication();
}

}  // namespace
