// The post office's transport: requests and answers, notices, disconnects,
// malformed input, slow readers, foreign users and the runtime folder.
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>

#include "BusyState.h"
#include "PostOfficeTestSupport.h"

using namespace potest;
using postoffice_wire::EncodeHello;
using postoffice_wire::EncodeRequest;

namespace {

using TransportTest = ServerTest;

TEST_F(TransportTest, AnswersFindTheirRequestEvenLateAndOutOfOrder) {
    std::vector<TALVEXEvent> kept;
    server->ChangeMessageHdl(21, [&](TALVEXEvent& e) {
        kept.push_back(e);  // answered later, after the handler returned
        return 0L;
    }, 1);
    clientA = Client("CLIENT-A");
    std::map<uint32_t, std::string> answers;
    int callbacks = 0;
    auto ask = [&](long number, std::vector<uint8_t> bytes) {
        auto slot = std::make_shared<uint32_t>(0);
        uint32_t id = clientA->PostRequest(kServer, number, Block(bytes), [&, slot](RequestResult r, MyMemoryBlock& a) {
            ++callbacks;
            EXPECT_EQ(r, RequestResult::Answered);
            answers[*slot] = a.ToHex();
        });
        *slot = id;
        return id;
    };
    uint32_t first = ask(21, {0xa1});
    uint32_t echo = ask(20, {0xe0, 0xe1});
    uint32_t second = ask(21, {0xa2});
    ASSERT_TRUE(first && echo && second);
    ASSERT_TRUE(PumpUntil([&] { return kept.size() == 2 && answers.count(echo); }));
    EXPECT_EQ(answers[echo], "e0 e1");

    // Answer the later request first.
    EXPECT_TRUE(server->Answer(kept[1], Block({0, 2})));
    EXPECT_TRUE(server->Answer(kept[0], Block({0, 1})));
    EXPECT_FALSE(server->Answer(kept[0], Block({0, 9})));  // at most once
    EXPECT_TRUE(kept[0].IsAnswered());
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 3; }));
    PumpFor(50);
    EXPECT_EQ(answers[first], "00 01");
    EXPECT_EQ(answers[second], "00 02");
    EXPECT_EQ(callbacks, 3);
}

TEST_F(TransportTest, UnansweredRequestTimesOutAndAnswerToGoneClientIsHarmless) {
    std::vector<TALVEXEvent> kept;
    server->ChangeMessageHdl(50, [&](TALVEXEvent& e) {
        kept.push_back(e);
        return 0L;
    }, 1);
    clientA = Client("CLIENT-A");
    ASSERT_TRUE(Ask(*clientA, 6));
    // The wait serves only the client's connection, so the in-process server
    // never sees this one: the client gives up after its time-out.
    MyMemoryBlock answer;
    EXPECT_EQ(clientA->SendRequest(kServer, 50, {}, answer, 100), RequestResult::Timeout);
    ASSERT_TRUE(PumpUntil([&] { return kept.size() == 1; }));
    clientA->ClosePostOffice();
    ASSERT_TRUE(PumpUntil([&] { return !server->IsConnected("CLIENT-A"); }));
    EXPECT_FALSE(server->Answer(kept[0], Block({0})));
}

// A requester takes its input in batches too, and the batch it has not
// taken yet is already out of the socket: SendRequest, which waits on its
// connection alone, must go on taking frames rather than wait for more
// input, or an answer behind many notices would never be found. A peer of
// our own writes the notices and the answer in one piece.
TEST_F(TransportTest, SendRequestFindsItsAnswerBehindManyNotices) {
    using namespace postoffice_wire;
    const std::string path = Paths::Join(Paths::RuntimeDir(), "NOTIFIER");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const size_t kNotices = 5 * PostOffice::kReadBatch;
    std::thread peer([&] {
        pollfd p {listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // The client's hello and request, whole, before everything is written.
        std::vector<uint8_t> in;
        uint8_t chunk[4096];
        auto frames = [&] {
            size_t at = 0, count = 0;
            while (in.size() - at >= kLengthSize && in.size() - at >= kLengthSize + GetU32(in.data() + at)) {
                at += kLengthSize + GetU32(in.data() + at);
                ++count;
            }
            return count;
        };
        while (frames() < 2) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.insert(in.end(), chunk, chunk + n);
        }
        const size_t helloSize = kLengthSize + GetU32(in.data());
        const uint32_t id = GetU32(in.data() + helloSize + kLengthSize + 1);
        std::vector<uint8_t> out = EncodeHello("NOTIFIER");
        for (size_t i = 0; i < kNotices; ++i) {
            auto f = EncodeNotice(43, {static_cast<uint8_t>(i)});
            out.insert(out.end(), f.begin(), f.end());
        }
        auto answer = EncodeAnswer(id, {0, 7});
        out.insert(out.end(), answer.begin(), answer.end());
        [[maybe_unused]] ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        // Open until the client has gone: the answer must come from the
        // frames, not from the end of the input.
        while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        ::close(fd);
    });
    clientA = Client("CLIENT-A");
    MyMemoryBlock answer;
    const RequestResult result = clientA->SendRequest("NOTIFIER", 20, {}, answer, 10000);
    clientA->ClosePostOffice();
    peer.join();
    ::close(listener);
    ::unlink(path.c_str());
    EXPECT_EQ(result, RequestResult::Answered);
    EXPECT_EQ(answer.ToHex(), "00 07");
}

TEST_F(TransportTest, NoticesGoToTheNamedPeerOnly) {
    clientA = Client("CLIENT-A");
    clientB = Client("CLIENT-B");
    std::vector<std::string> gotA, gotB;
    clientA->ChangeMessageHdl(43, [&](TALVEXEvent& e) { gotA.push_back(e.GetData().ToHex()); return 0L; }, 1);
    clientB->ChangeMessageHdl(43, [&](TALVEXEvent& e) { gotB.push_back(e.GetData().ToHex()); return 0L; }, 1);
    ASSERT_TRUE(Ask(*clientA, 45));
    ASSERT_TRUE(Ask(*clientB, 45));

    int done = 0;
    EXPECT_TRUE(server->Send("CLIENT-A", "43", Block({7, 8}), [&] { ++done; return true; }));
    ASSERT_TRUE(PumpUntil([&] { return gotA.size() == 1; }));
    PumpFor(30);
    EXPECT_EQ(gotA[0], "07 08");
    EXPECT_TRUE(gotB.empty());

    // Unknown names and numbers that are no numbers cost nothing.
    EXPECT_FALSE(server->Send("NOBODY", "43", Block({1}), [&] { ++done; return true; }));
    EXPECT_FALSE(server->Send("CLIENT-B", "4x", Block({1})));
    EXPECT_FALSE(server->IsConnected("NOBODY"));
    EXPECT_EQ(done, 2);
    PumpFor(30);
    EXPECT_TRUE(gotB.empty());
}

TEST_F(TransportTest, ClosedClientSendsMessageOneThroughTheReceiveFunction) {
    std::vector<std::string> gone;
    server->ChangeMessageHdl(1, [&](TALVEXEvent& e) { gone.push_back(e.GetApplicationName()); return 0L; }, 1);
    clientA = Client("CLIENT-A");
    clientB = Client("CLIENT-B");
    ASSERT_TRUE(Ask(*clientA, 45));
    ASSERT_TRUE(Ask(*clientB, 45));
    {
        RawClient nameless(kServer);  // never says hello: nobody to forget
        ASSERT_TRUE(nameless.Connected());
        PumpFor(20);
    }
    clientA.reset();  // the process's post office goes away
    ASSERT_TRUE(PumpUntil([&] { return !gone.empty(); }));
    PumpFor(30);
    EXPECT_EQ(gone, std::vector<std::string>{"CLIENT-A"});
    EXPECT_EQ(received.back(), std::make_pair(1L, std::string("CLIENT-A")));
    // The other client is still served.
    EXPECT_EQ(Ask(*clientB, 6), "00 04 01");
}

// Closing a post office closes each of its connections once: requests still
// waiting for an answer end as Disconnected, and the peers see it go.
TEST_F(TransportTest, ClosingThePostOfficeEndsEachConnectionOnce) {
    std::vector<std::string> gone;
    server->ChangeMessageHdl(1, [&](TALVEXEvent& e) { gone.push_back(e.GetApplicationName()); return 0L; }, 1);
    server->ChangeMessageHdl(50, [](TALVEXEvent&) { return 0L; }, 1);  // never answers
    clientA = Client("CLIENT-A");
    clientB = Client("CLIENT-B");
    std::vector<RequestResult> results;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(clientA->PostRequest(kServer, 50, {}, [&](RequestResult r, MyMemoryBlock&) { results.push_back(r); }),
                  0u);
    ASSERT_TRUE(clientA->Connect("CLIENT-B"));  // a second connection, to another peer
    ASSERT_TRUE(PumpUntil([&] { return clientB->IsConnected("CLIENT-A"); }));
    PumpFor(30);
    clientA->ClosePostOffice();
    EXPECT_EQ(results, std::vector<RequestResult>(3, RequestResult::Disconnected));
    EXPECT_FALSE(clientA->IsConnected(kServer));
    ASSERT_TRUE(PumpUntil([&] { return !gone.empty() && !clientB->IsConnected("CLIENT-A"); }));
    EXPECT_EQ(gone, std::vector<std::string>{"CLIENT-A"});
}

TEST_F(TransportTest, MalformedFrameClosesThatConnectionAlone) {
    using namespace postoffice_wire;
    auto frame = [](uint32_t length, std::vector<uint8_t> body) {
        std::vector<uint8_t> f;
        AppendU32(f, length);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    auto hello = EncodeHello("RAW");
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"request before hello", EncodeRequest(1, 6, {})},
        {"hello of another version", frame(5, {kHello, 9, 'R', 'A', 'W'})},
        {"hello with a path in the name", EncodeHello("../X")},
        {"second hello", cat(hello, hello)},
        {"unknown type", cat(hello, frame(5, {0x7f, 0, 0, 0, 0}))},
        {"empty body", cat(hello, frame(0, {}))},
        {"request too short for its head", cat(hello, frame(5, {kRequest, 1, 0, 0, 0}))},
        {"request id 0", cat(hello, EncodeRequest(0, 6, {}))},
        // Refused from the length alone: the server never buffers it.
        {"block over 16 MiB", cat(hello, frame(static_cast<uint32_t>(9 + kMaxBlock + 1), {kRequest, 1, 0, 0, 0}))},
        {"length field of 4 GiB", cat(hello, frame(0xffffffffu, {kRequest}))},
    };
    clientA = Client("CLIENT-A");
    ASSERT_TRUE(Ask(*clientA, 45));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient raw(kServer);
        ASSERT_TRUE(raw.Connected());
        ASSERT_TRUE(raw.Write(c.bytes));
        EXPECT_TRUE(raw.WaitClosed());
        EXPECT_EQ(Ask(*clientA, 6), "00 04 01");
    }
    EXPECT_NE(Log().find("malformed frame: block over 16 MiB"), std::string::npos);
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](auto& r) { return r.first == 20; }), 0);
}

TEST_F(TransportTest, BlockOfExactly16MiBIsServed) {
    RawClient raw(kServer);
    std::vector<uint8_t> block(postoffice_wire::kMaxBlock, 0x5a);
    block.back() = 0xa5;
    ASSERT_TRUE(raw.Write(EncodeHello("RAW")));
    ASSERT_TRUE(raw.Write(EncodeRequest(77, 20, block)));
    auto answer = raw.WaitFrame(postoffice_wire::kAnswer, 20000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 77u);
    EXPECT_TRUE(answer->body == block);

    // The sending side refuses what the receiving side would.
    clientA = Client("CLIENT-A");
    block.push_back(0);
    MyMemoryBlock tooBig(std::move(block));
    EXPECT_EQ(clientA->PostRequest(kServer, 20, tooBig, {}), 0u);
    MyMemoryBlock none;
    EXPECT_EQ(clientA->SendRequest(kServer, 20, tooBig, none, 1000), RequestResult::Refused);
    EXPECT_FALSE(server->Send("RAW", "43", tooBig));
}

TEST_F(TransportTest, ClientThatStopsReadingDoesNotStallTheServer) {
    RawClient lazy(kServer);
    ASSERT_TRUE(lazy.Write(EncodeHello("LAZY")));
    ASSERT_TRUE(lazy.Write(EncodeRequest(1, 45, {})));
    ASSERT_TRUE(PumpUntil([&] { return Registered("LAZY"); }));

    // Far more than the socket and the output bound hold together.
    const int kNotices = 400;
    const size_t kSize = 64 * 1024;
    std::vector<bool> accepted;
    for (int i = 0; i < kNotices; ++i) {
        MyMemoryBlock b;
        b << i;
        std::vector<uint8_t> fill(kSize - 4, static_cast<uint8_t>(i));
        b.Put(fill.data(), fill.size());
        accepted.push_back(server->Send("LAZY", "43", b));
    }
    size_t sent = std::count(accepted.begin(), accepted.end(), true);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, static_cast<size_t>(kNotices));
    EXPECT_LE((sent - 1) * kSize, PostOffice::kMaxQueuedOutput + 8 * 1024 * 1024);  // bound + socket

    // Others are served meanwhile.
    clientA = Client("CLIENT-A");
    EXPECT_EQ(Ask(*clientA, 6), "00 04 01");

    // What was accepted arrives whole and in order; what was dropped never.
    std::vector<int> got;
    PumpUntil([&] {
        lazy.Poll();
        while (auto f = lazy.TakeFrame()) {
            if (f->type != postoffice_wire::kNotice) continue;
            EXPECT_EQ(f->number, 43);
            EXPECT_EQ(f->body.size(), kSize);
            MyMemoryBlock b(f->body);
            int seq = -1;
            b >> seq;
            got.push_back(seq);
        }
        return got.size() >= sent || lazy.Closed();
    }, 20000);
    std::vector<int> expected;
    for (int i = 0; i < kNotices; ++i)
        if (accepted[i]) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_NE(Log().find("does not read"), std::string::npos);
    // Once drained, the peer gets notices again.
    EXPECT_TRUE(server->Send("LAZY", "43", Block({1})));
}

// Resident memory of this process, in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(TransportTest, LengthFieldsClaimNoMemoryAndIncompleteInputIsBounded) {
    using namespace postoffice_wire;
    // A frame head that announces the largest block, and `body` bytes of it.
    auto announce = [](size_t body) {
        std::vector<uint8_t> f = EncodeHello("RAW");
        AppendU32(f, static_cast<uint32_t>(9 + kMaxBlock));
        f.push_back(kRequest);
        AppendU32(f, 7);
        AppendU32(f, 20);
        f.resize(f.size() + body, 0x33);
        return f;
    };
    const size_t before = ResidentBytes();
    std::vector<std::unique_ptr<RawClient>> claimers;
    for (int i = 0; i < 40; ++i) {
        claimers.push_back(std::make_unique<RawClient>(kServer));
        ASSERT_TRUE(claimers.back()->Write(announce(0)));
    }
    ASSERT_TRUE(PumpUntil([&] { return server->PendingInput() == 40u * 13; }));
    EXPECT_LT(ResidentBytes(), before + (size_t{32} << 20));  // not 40 x 16 MiB
    claimers.clear();
    ASSERT_TRUE(PumpUntil([&] { return server->PendingInput() == 0 && server->ClientConnections() == 0; }));

    // Four maximal frames in progress fit the bound together, each short of
    // its last byte. An ordinary client's request with a large block takes
    // the total past it: the connection that holds the most is closed, not
    // the one that read last.
    const size_t part = kMaxBlock - 1;
    std::vector<std::unique_ptr<RawClient>> senders;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(std::make_unique<RawClient>(kServer));
        ASSERT_TRUE(senders.back()->Write(announce(part)));
    }
    ASSERT_TRUE(PumpUntil([&] { return server->PendingInput() == 4 * (13 + part); }, 20000));
    for (auto& s : senders) EXPECT_FALSE(s->Closed());
    RawClient ordinary(kServer);
    const std::vector<uint8_t> mebibyte(size_t{1} << 20, 0x44);
    ASSERT_TRUE(ordinary.Write(EncodeHello("ORDINARY")));
    ASSERT_TRUE(ordinary.Write(EncodeRequest(5, 20, mebibyte)));
    auto echoed = ordinary.WaitFrame(kAnswer, 20000);
    ASSERT_TRUE(echoed) << Log();
    EXPECT_EQ(echoed->id, 5u);
    EXPECT_TRUE(echoed->body == mebibyte);
    EXPECT_NE(Log().find("closed: input of incomplete frames over its bound"), std::string::npos);
    std::vector<RawClient*> open;
    for (auto& s : senders)
        if (!s->WaitClosed(200)) open.push_back(s.get());
    ASSERT_EQ(open.size(), 3u);
    EXPECT_LE(server->PendingInput(), PostOffice::kMaxPendingInput);
    EXPECT_EQ(server->PendingInput(), 3 * (13 + part));

    // The others go on.
    ASSERT_TRUE(open[0]->Write(std::vector<uint8_t>(kMaxBlock - part, 0x33)));
    auto answer = open[0]->WaitFrame(kAnswer, 20000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 7u);
    EXPECT_EQ(answer->body.size(), kMaxBlock);
    EXPECT_EQ(server->PendingInput(), 2 * (13 + part));
}

// Pages this process has faulted in so far.
long FaultedPages() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A large frame comes in over many turns: its room is taken once, as its
// bytes come, not grown step by step into fresh memory (every fresh page is
// a fault, and many connections starting large frames at once held the loop
// up). The frame behind it, in the same write, is taken whole too.
TEST_F(TransportTest, LargeFrameFaultsItsMemoryInOnce) {
    using namespace postoffice_wire;
    std::vector<uint8_t> block(kMaxBlock, 0x5a);
    block.back() = 0xa5;
    std::vector<uint8_t> bytes = EncodeHello("RAW");
    const auto notice = EncodeNotice(43, block);
    const auto request = EncodeRequest(8, 20, {1, 2, 3});
    bytes.insert(bytes.end(), notice.begin(), notice.end());
    bytes.insert(bytes.end(), request.begin(), request.end());
    std::optional<bool> intact;  // judged in place: a copy would fault pages of its own
    server->ChangeReceiveFunction([&](TALVEXEvent& e) {
        if (e.GetNumber() == 43) {
            const MyMemoryBlock& data = e.GetData();
            intact = data.Size() == block.size() && std::memcmp(data.Data(), block.data(), block.size()) == 0;
        }
        server->CommunicationReceiveFunction(e);
    });
    RawClient raw(kServer);
    const long before = FaultedPages();
    ASSERT_TRUE(raw.Write(bytes));
    ASSERT_TRUE(PumpUntil([&] { return intact.has_value(); }, 20000));
    // The frame's pages, and as many again for its block handed to the
    // handler (a little more with the sanitizers' shadow memory); grown by
    // doubling, the frame took about four times its pages.
    const long framePages = static_cast<long>(kMaxBlock / static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_LT(FaultedPages() - before, 3 * framePages);
    EXPECT_TRUE(*intact);
    auto answer = raw.WaitFrame(kAnswer, 20000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 8u);
    EXPECT_EQ(answer->body, (std::vector<uint8_t>{1, 2, 3}));
}

// An incomplete frame that makes no progress for the stall time closes its
// connection; one that keeps coming, and a connection between frames, stay.
TEST_F(TransportTest, StalledIncompleteFrameClosesItsConnection) {
    using namespace postoffice_wire;
    server->SetStallTimeout(400);
    auto head = [](uint32_t id) {
        std::vector<uint8_t> f = EncodeHello("UPLOADER-" + std::to_string(id));
        AppendU32(f, 9 + 100);
        f.push_back(kRequest);
        AppendU32(f, id);
        AppendU32(f, 20);
        return f;
    };
    RawClient stalled(kServer), trickling(kServer), between(kServer);
    ASSERT_TRUE(stalled.Write(head(1)));
    ASSERT_TRUE(trickling.Write(head(2)));
    ASSERT_TRUE(between.Write(EncodeHello("BETWEEN")));
    ASSERT_TRUE(between.Write(EncodeRequest(3, 20, {1})));
    ASSERT_TRUE(between.WaitFrame(kAnswer));
    // 100 bytes, one every 40 ms: 4 s in all, ten times the stall time.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(trickling.Write({0x11}));
        PumpFor(40);
        if (i == 30) {
            EXPECT_TRUE(stalled.WaitClosed(0)) << "closed while the other upload goes on";
        }
    }
    auto answer = trickling.WaitFrame(kAnswer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, std::vector<uint8_t>(100, 0x11));
    EXPECT_TRUE(stalled.WaitClosed(0));
    EXPECT_FALSE(between.WaitClosed(0));
    ASSERT_TRUE(between.Write(EncodeRequest(4, 20, {2})));
    EXPECT_TRUE(between.WaitFrame(kAnswer));
    EXPECT_NE(Log().find("Connection UPLOADER-1 closed: no progress of an incomplete frame for 400 ms"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("UPLOADER-2 closed"), std::string::npos);
    EXPECT_EQ(server->PendingInput(), 0u);
}

// Whole frames that wait for their connection's next turn at reading are no
// stall, also with an incomplete frame behind them: a turn that took long
// (a slow handler) costs the connection none of what it has sent. The
// incomplete frame's stall time counts from the last turn.
TEST_F(TransportTest, FramesWaitingForTheirTurnAreNoStall) {
    using namespace postoffice_wire;
    server->SetStallTimeout(100);
    size_t delivered = 0;
    server->ChangeReceiveFunction([&](TALVEXEvent& e) {
        // The stall time passes while the first one is handled.
        if (e.GetApplicationName() == "SLOW-TURNS" && ++delivered == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server->CommunicationReceiveFunction(e);
    });
    const size_t count = 4 * PostOffice::kReadBatch;
    std::vector<uint8_t> bytes = EncodeHello("SLOW-TURNS");
    for (uint32_t id = 1; id <= count; ++id) {
        auto f = EncodeRequest(id, 6, {});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    AppendU32(bytes, 9 + 100);  // the head of a frame whose body never comes
    bytes.push_back(kRequest);
    AppendU32(bytes, 9999);
    AppendU32(bytes, 20);
    RawClient raw(kServer);
    ASSERT_TRUE(raw.Write(bytes));
    ASSERT_TRUE(raw.WaitClosed(20000));
    EXPECT_EQ(delivered, count);
    EXPECT_NE(Log().find("Connection SLOW-TURNS closed: no progress of an incomplete frame for 100 ms"),
              std::string::npos)
        << Log();
}

// The hello time-out is a lower bound: a connection is never cut before it,
// wherever its start falls between the event loop's timer ticks.
TEST_F(TransportTest, HelloTimeOutNeverComesEarly) {
    const int timeoutMs = PostOffice::kHelloTimeoutMs;  // as promised, not a test's shorter time
    using Clock = std::chrono::steady_clock;
    struct Silent {
        std::unique_ptr<RawClient> raw;
        Clock::time_point connected;
        Clock::duration lived {};
    };
    std::vector<Silent> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back({std::make_unique<RawClient>(kServer), Clock::now(), {}});
        PumpFor(83);
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            bool all = true;
            for (Silent& s : silent) {
                if (s.lived == Clock::duration{} && !s.raw->Poll()) s.lived = Clock::now() - s.connected;
                all = all && s.lived != Clock::duration{};
            }
            return all;
        },
        20000));
    for (const Silent& s : silent)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(s.lived).count(), timeoutMs);
}

// A client that shuts its writing side after its requests (as socat and
// nc -N do) still gets every answer, also of a request in a handler at that
// moment; the connection closes once they are sent, and the name's message 1
// comes then.
TEST_F(TransportTest, HalfClosedClientGetsItsAnswers) {
    std::vector<std::string> gone;
    server->ChangeMessageHdl(1, [&](TALVEXEvent& e) { gone.push_back(e.GetApplicationName()); return 0L; }, 1);
    server->ChangeMessageHdl(41, [&](TALVEXEvent& e) {
        PumpFor(300);  // waits for the instrument while the client shuts its side
        server->Answer(e, Block({4, 1}));
        return 0L;
    }, 1);
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "requests wait for the instrument" : "a request in its handler");
        gone.clear();
        std::optional<BusyState::Scope> exchange;
        if (busy) exchange.emplace();
        RawClient half(kServer);
        std::vector<uint8_t> bytes = EncodeHello("HALF");
        for (auto f : {EncodeRequest(1, 41, {}), EncodeRequest(2, 20, {7}), EncodeRequest(3, 6, {})})
            bytes.insert(bytes.end(), f.begin(), f.end());
        ASSERT_TRUE(half.Write(bytes));
        ASSERT_EQ(::shutdown(half.Fd(), SHUT_WR), 0);
        std::vector<std::string> answers;
        auto collect = [&] {
            half.Poll();
            while (auto f = half.TakeFrame())
                if (f->type == postoffice_wire::kAnswer)
                    answers.push_back(std::to_string(f->id) + ": " + MyMemoryBlock(f->body).ToHex());
            return half.Closed();
        };
        if (busy) {
            PumpFor(200);
            EXPECT_FALSE(collect());
            exchange.reset();
        }
        ASSERT_TRUE(PumpUntil(collect, 10000)) << Log();
        EXPECT_EQ(answers, (std::vector<std::string>{"3: 00 04 01", "1: 04 01", "2: 07"}));
        ASSERT_TRUE(PumpUntil([&] { return !gone.empty(); }));
        EXPECT_EQ(gone, std::vector<std::string>{"HALF"});
    }
}

TEST_F(TransportTest, ClientConnectionsAreCappedAndTheCapIsLoggedOnce) {
    std::vector<std::unique_ptr<RawClient>> clients;
    while (clients.size() < PostOffice::kMaxClients) {
        clients.push_back(std::make_unique<RawClient>(kServer));
        ASSERT_TRUE(clients.back()->Connected());
    }
    ASSERT_TRUE(PumpUntil([&] { return server->ClientConnections() == PostOffice::kMaxClients; }));
    for (int i = 0; i < 2; ++i) {
        RawClient extra(kServer);
        EXPECT_TRUE(extra.WaitClosed());
    }
    const std::string refused =
        "Connection refused: " + std::to_string(PostOffice::kMaxClients) + " clients are connected (the limit)";
    const std::string log = Log();
    ASSERT_NE(log.find(refused), std::string::npos);
    EXPECT_EQ(log.find(refused), log.rfind(refused));

    clients.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return server->ClientConnections() == PostOffice::kMaxClients - 1; }));
    RawClient late(kServer);
    ASSERT_TRUE(late.Write(EncodeHello("LATE")));
    ASSERT_TRUE(late.Write(EncodeRequest(3, 6, {})));
    auto answer = late.WaitFrame(postoffice_wire::kAnswer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 3u);
}

TEST_F(TransportTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Let the other user reach the endpoint at all; the check that counts
    // is the peer credential of the connection.
    std::string dir = Paths::RuntimeDir();
    ASSERT_EQ(::chmod(mBase.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(Paths::Join(dir, kServer).c_str(), 0666), 0);

    std::string path = Paths::Join(dir, kServer);
    auto hello = EncodeHello("INTRUDER");
    auto request = EncodeRequest(1, 45, {});
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        [[maybe_unused]] ssize_t w = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        w = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1) ::_exit(12);
        char c;
        // Closed without a word: not even the server's hello.
        ::_exit(::read(fd, &c, 1) <= 0 ? 0 : 13);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(PumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Registered("INTRUDER"));
    EXPECT_NE(Log().find("another user"), std::string::npos);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);  // else no one opens a post office here
    clientA = Client("CLIENT-A");
    EXPECT_EQ(Ask(*clientA, 6), "00 04 01");
}

TEST_F(TransportTest, RuntimeFolderMustBeOursAndClosed) {
    server.reset();
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> prepare;
        bool accepted;
    } cases[] = {
        {"mode 0700", [](const std::string& d) { ::mkdir(d.c_str(), 0700); }, true},
        {"created on demand", [](const std::string&) {}, true},
        {"mode 0755", [](const std::string& d) { ::mkdir(d.c_str(), 0700); ::chmod(d.c_str(), 0755); }, false},
        {"mode 0770", [](const std::string& d) { ::mkdir(d.c_str(), 0700); ::chmod(d.c_str(), 0770); }, false},
        {"mode 0701", [](const std::string& d) { ::mkdir(d.c_str(), 0700); ::chmod(d.c_str(), 0701); }, false},
        {"symbolic link to a good folder",
         [](const std::string& d) {
             ::mkdir((d + "-real").c_str(), 0700);
             [[maybe_unused]] int rc = ::symlink((d + "-real").c_str(), d.c_str());
         },
         false},
        {"owned by another user",
         [](const std::string& d) {
             ::mkdir(d.c_str(), 0700);
             [[maybe_unused]] int rc = ::chown(d.c_str(), 65534, 65534);
         },
         ::geteuid() != 0},  // only root can hand a folder away
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string base = mBase + "/rt" + std::to_string(n++);
        ::mkdir(base.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        c.prepare(Paths::RuntimeDir());
        PostOffice po;
        EXPECT_EQ(po.CreatePostOffice(kServer), c.accepted);
        EXPECT_EQ(po.IsCreated(), c.accepted);
    }
    EXPECT_NE(Log().find("refused"), std::string::npos);
}

TEST_F(TransportTest, NamesAreUniqueAndStaleEndpointsAreReplaced) {
    PostOffice second;
    EXPECT_FALSE(second.CreatePostOffice(kServer));  // a live one has it
    for (const char* bad : {"", ".", "..", "A/B"}) EXPECT_FALSE(second.CreatePostOffice(bad)) << bad;

    // A dead process's endpoint is taken over.
    std::string path = Paths::Join(Paths::RuntimeDir(), "STALE");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_TRUE(second.CreatePostOffice("STALE"));
    second.ClosePostOffice();
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);  // removed on close
}

}  // namespace
