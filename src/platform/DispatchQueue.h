#pragma once
// The post office's waiting messages: one queue per client and the list of
// clients with work, so that choosing the next message to deliver costs the
// same however many messages and clients wait.
//
// Order: each client's messages are delivered in the order they came, one at
// a time; while one of them is in a handler the client gets nothing else
// (waiting for the user in a dialog included), except 5, 6 and 7, which pass
// everything. A client's first message that needs no instrument exchange (the
// rule) may be taken at once in every state; the others wait until the server
// may start an exchange, and the clients with such work take turns, one
// message each, in the order they began to wait.
//
// Bounds: a message that waits for the instrument, itself or behind an
// earlier message or a running handler of its client, counts against its
// connection's bound and the bound of all connections together, by number
// and by bytes. 5, 6 and 7 and a message that is taken at once never count;
// messages the post office raises itself (source 0) are never refused.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "String.h"
#include "TALVEXEvent.h"

class DispatchQueue {
public:
    // True when the message needs an instrument exchange.
    using Rule = std::function<bool(const TALVEXEvent&)>;

    // Messages that wait for the instrument, per connection and in all.
    static constexpr size_t kMaxWaitingPerConnection = 64;
    static constexpr size_t kMaxWaiting = 256 * kMaxWaitingPerConnection;
    // Their bytes: a connection may always have one maximal block waiting.
    static constexpr size_t kMaxWaitingBytesPerConnection = size_t{16} << 20;
    static constexpr size_t kMaxWaitingBytes = size_t{64} << 20;

    static bool IsAlwaysDispatched(long number) { return number >= 5 && number <= 7; }

    DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Without a rule every message but 5, 6 and 7 needs the instrument.
    void SetRule(Rule rule);

    // Queues a message that came by connection source (0: raised by the post
    // office itself, never refused). False when it was refused: the first
    // refusal of an episode is logged, and how many were refused once the
    // connection has nothing waiting any more. A refused event is left as
    // it was; a queued one is moved from.
    bool Add(TALVEXEvent& event, uint64_t source);

    // Takes the next message that may be delivered now: 5, 6 and 7 first,
    // then a client's first message that needs no exchange; with
    // exchangeAllowed, else the first message of the client whose turn it
    // is. The message's client (but for 5, 6 and 7) counts as in a handler
    // until Finished.
    bool TakeNext(bool exchangeAllowed, TALVEXEvent& event);
    // The handler of a message taken by TakeNext has returned.
    void Finished(const TALVEXEvent& event);
    // Whether a client has work that waits for an exchange to be allowed.
    bool HasTurns() const { return !mTurns.empty(); }

    // Drops what waits from that connection (it closed); returns how many.
    size_t DropSource(uint64_t source);
    void Clear();

    size_t Size() const { return mSize; }
    bool Empty() const { return mSize == 0; }
    // What counts against the bounds now.
    size_t Waiting() const { return mWaiting; }
    size_t WaitingBytes() const { return mWaitingBytes; }

private:
    struct Entry {
        TALVEXEvent event;
        uint64_t source = 0;
        size_t bytes = 0;
        bool counted = false;  // against the bounds
    };
    struct Client;
    using ClientList = std::list<Client*>;
    struct Client {
        String name;
        std::deque<Entry> waiting;
        size_t counted = 0;  // entries of waiting that count
        int handling = 0;    // its messages in a handler now
        bool inTurns = false, inCheap = false;
        ClientList::iterator turnsPos, cheapPos;
    };
    struct Source {
        String name;
        size_t entries = 0;  // its messages queued now
        size_t counted = 0;
        size_t bytes = 0;
        size_t refused = 0;  // since it last had nothing counted
    };

    static const String& NameOf(const TALVEXEvent& event) { return event.GetApplicationName(); }
    bool NeedsExchange(const TALVEXEvent& event) const { return !mRule || (*mRule)(event); }
    // Why a counted message from source would pass a bound, or null.
    const char* OverBound(const Source& source, size_t bytes, String& detail) const;
    Client& ClientOf(const String& name);
    // Puts the client into the lists its state calls for; forgets it when
    // it has nothing waiting and nothing in a handler (c is gone then).
    void Relist(Client& c);
    void Unlist(Client& c);
    void Uncount(const Entry& entry);

    std::shared_ptr<const Rule> mRule;
    std::unordered_map<String, std::unique_ptr<Client>> mClients;
    std::unordered_map<uint64_t, Source> mSources;
    std::deque<Entry> mAlways;  // 5, 6 and 7, in arrival order
    ClientList mTurns;          // clients with waiting messages, none in a handler
    ClientList mCheap;          // those of mTurns whose first message needs no exchange
    size_t mSize = 0;
    size_t mWaiting = 0;
    size_t mWaitingBytes = 0;
};
