#pragma once
// The post office's waiting messages: one queue per connection and the list
// of connections with work, so that choosing the next message to deliver
// costs the same however many messages and connections wait.
//
// Order: each connection's messages are delivered in the order they came,
// one at a time; while one of them is in a handler the connection gets
// nothing else (waiting for the user in a dialog included), except 5, 6 and
// 7, which pass everything. Order is kept per connection, not per name: two
// connections under one name (a program started twice, or back after its
// connection closed) are served each on its own. A connection's first message
// that needs no instrument exchange (the rule) may be taken at once in every
// state; the others wait until the server may start an exchange, and the
// connections with such work take turns, one message each, in the order they
// began to wait.
//
// Bounds: a message that waits for the instrument, itself or behind an
// earlier message or a running handler of its connection, counts against its
// connection's bound and the bound of all connections together, by number
// and by bytes. 5, 6 and 7 and a message that is taken at once never count;
// messages the post office raises itself on behalf of a connection (message
// 1 when it has gone) are never refused. Refusals are logged once per
// episode: a connection's when its first message is refused, with the count
// when nothing of it counts any more; the total's when the first is refused,
// with the count when the total has room again for what was refused.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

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

    // Queues a message that came by connection source (not 0). False when it
    // was refused (logged once per episode). A refused event is left as it
    // was; a queued one is moved from.
    bool Add(TALVEXEvent& event, uint64_t source);
    // Queues a message the post office raises itself on behalf of connection
    // source (message 1 when it has gone): after what that connection sent
    // and still waits or is in a handler; never refused, never counted.
    void AddRaised(TALVEXEvent&& event, uint64_t source);

    // A message taken for delivery.
    struct Taken {
        TALVEXEvent event;
        uint64_t source = 0;
        bool raised = false;   // by the post office (AddRaised)
        bool holds = false;    // its connection counts as in a handler until Finished
    };
    // Takes the next message that may be delivered now: 5, 6 and 7 first,
    // then a connection's first message that needs no exchange; with
    // exchangeAllowed, else the first message of the connection whose turn
    // it is.
    bool TakeNext(bool exchangeAllowed, Taken& taken);
    // The handler of a message taken by TakeNext has returned.
    void Finished(const Taken& taken);
    // Whether a connection has work that waits for an exchange to be allowed.
    bool HasTurns() const { return !mTurns.empty(); }
    // Whether something of that connection waits or is in a handler.
    bool Holds(uint64_t source) const { return mClients.count(source) > 0; }

    // Drops what waits from that connection (it closed); returns how many.
    // A message of it in a handler keeps its record until Finished.
    size_t DropSource(uint64_t source);
    void Clear();
    // Takes every message that waits out of the queue (each connection's in
    // their order) and clears it.
    std::vector<TALVEXEvent> TakeAll();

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
        bool raised = false;
    };
    struct Client;
    using ClientList = std::list<Client*>;
    // One connection with messages queued or in a handler.
    struct Client {
        uint64_t source = 0;
        String name;
        std::deque<Entry> waiting;
        size_t entries = 0;  // its messages queued now, 5, 6 and 7 included
        size_t counted = 0;  // entries that count against the bounds
        size_t bytes = 0;    // their blocks
        size_t refused = 0;  // by its own bounds, since it last had nothing counted
        int handling = 0;    // its messages in a handler now
        bool inTurns = false, inCheap = false;
        ClientList::iterator turnsPos, cheapPos;
    };

    static const String& NameOf(const TALVEXEvent& event) { return event.GetApplicationName(); }
    bool NeedsExchange(const TALVEXEvent& event) const { return !mRule || (*mRule)(event); }
    // Why a counted message of that many bytes would pass the bound of its
    // connection c, or null.
    const char* OverOwnBound(const Client& c, size_t bytes, String& detail) const;
    // Whether it would pass the bound of all connections together.
    bool OverTotalBound(size_t bytes) const;
    Client& ClientOf(uint64_t source, const String& name);
    // Puts the client into the lists its state calls for; forgets it when
    // it has nothing queued and nothing in a handler (c is gone then).
    void Relist(Client& c);
    void Unlist(Client& c);
    // Takes an entry of c out of the counts.
    void Uncount(Client& c, const Entry& entry);
    // Ends the total's refusal episode once what it refused would fit.
    void EndTotalEpisode();

    std::shared_ptr<const Rule> mRule;
    std::unordered_map<uint64_t, std::unique_ptr<Client>> mClients;
    std::deque<Entry> mAlways;  // 5, 6 and 7, in arrival order
    ClientList mTurns;          // clients with waiting messages, none in a handler
    ClientList mCheap;          // those of mTurns whose first message needs no exchange
    size_t mSize = 0;
    size_t mWaiting = 0;
    size_t mWaitingBytes = 0;
    size_t mTotalRefused = 0;       // by the total bound in this episode
    size_t mTotalRefusedBytes = 0;  // the smallest block it refused
};
