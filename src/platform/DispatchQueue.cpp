/*
 * Queues messages per source and decides which one is handed out next. Add checks a message
 * against the bounds of its connection and of all clients together; TakeNext hands one out and
 * holds back the rest of that client until Finished is called for it. Always-dispatched messages
 * go first, then clients whose first message needs no exchange, then, where exchanges are allowed,
 * the clients in turn. Uncount keeps the totals in step with the queues, and Relist keeps the two
 * client lists in step with them.
 */
#include "DispatchQueue.h"

#include <algorithm>

#include "LogFile.h"

namespace {

const char* const kLogSection = "PostOffice";

void Log(const String& text) { LogFile::Instance().WriteLog(text, kLogSection); }

}  // namespace

// An empty function is stored as null, which removes the rule.
void DispatchQueue::SetRule(Rule rule) { mRule = rule ? std::make_shared<const Rule>(std::move(rule)) : nullptr; }

// Finds the client or creates it, so a caller that then queues nothing has to call Relist to
// forget it again. The name comes from the message that created the client. Clients live on the
// heap because mTurns and mCheap hold pointers to them.
DispatchQueue::Client& DispatchQueue::ClientOf(uint64_t source, const String& name) {
    std::unique_ptr<Client>& c = mClients[source];
    if (!c) {
        c = std::make_unique<Client>();
        c->source = source;
        c->name = name;
    }
    return *c;
}

// Returns null when the message fits; otherwise the kind of bound, with the text for the log in
// detail.
const char* DispatchQueue::OverOwnBound(const Client& c, size_t bytes, String& detail) const {
    if (c.counted >= kMaxWaitingPerConnection) {
        detail = std::to_string(c.counted) + " messages of this connection wait already";
        return "count";
    }
    // A block larger than the rest of a bound still passes when nothing else
    // waits: one maximal request always fits.
    if (c.bytes > 0 && c.bytes + bytes > kMaxWaitingBytesPerConnection) {
        detail = std::to_string(c.bytes) + " bytes of this connection wait already";
        return "bytes";
    }
    return nullptr;
}

bool DispatchQueue::OverTotalBound(size_t bytes) const {
    return mWaiting >= kMaxWaiting || (mWaitingBytes > 0 && mWaitingBytes + bytes > kMaxWaitingBytes);
}

// The event is moved from only once it is accepted; after false the caller still has it whole.
bool DispatchQueue::Add(TALVEXEvent& event, uint64_t source) {
    Client& c = ClientOf(source, NameOf(event));
    Entry entry;
    entry.source = source;
    entry.bytes = event.GetData().Size();
    const bool always = IsAlwaysDispatched(event.GetNumber());
    // A message that can be taken at once waits for nothing and costs
    // nothing: it never counts, so pipelined cheap requests all pass.
    entry.counted = !always && (c.counted > 0 || c.handling > 0 || NeedsExchange(event));
    if (entry.counted) {
        String detail;
        if (OverOwnBound(c, entry.bytes, detail)) {
            // Logs the first refusal of a run only; Uncount logs the total once none of the
            // client's counted messages wait.
            if (c.refused++ == 0)
                Log("Message " + std::to_string(event.GetNumber()) + " from " + c.name + " refused: " + detail);
            Relist(c);  // forgets a client that has nothing else
            return false;
        }
        if (OverTotalBound(entry.bytes)) {
            if (mTotalRefused++ == 0) {
                Log("Message " + std::to_string(event.GetNumber()) + " from " + c.name +
                    " refused: the clients' waiting messages are at their bound (" + std::to_string(mWaiting) +
                    " messages, " + std::to_string(mWaitingBytes) + " bytes)");
                mTotalRefusedBytes = entry.bytes;
            }
            // Keeps the smallest size refused, which EndTotalEpisode uses to tell when there is
            // room again.
            mTotalRefusedBytes = std::min(mTotalRefusedBytes, entry.bytes);
            Relist(c);
            return false;
        }
        ++c.counted;
        c.bytes += entry.bytes;
        ++mWaiting;
        mWaitingBytes += entry.bytes;
    }
    ++c.entries;
    ++mSize;
    entry.event = std::move(event);
    // These skip the client's own queue and its turn; c.entries alone keeps the client known until
    // they are taken.
    if (always) {
        mAlways.push_back(std::move(entry));
        return true;
    }
    c.waiting.push_back(std::move(entry));
    // Only a new first message can change the client's place in the lists; one queued behind
    // others cannot.
    if (c.waiting.size() == 1) Relist(c);
    return true;
}

// Checks no bound and never refuses. The message is left uncounted but keeps its order behind
// those the client has waiting.
void DispatchQueue::AddRaised(TALVEXEvent&& event, uint64_t source) {
    Client& c = ClientOf(source, NameOf(event));
    Entry entry;
    entry.source = source;
    entry.raised = true;
    entry.event = std::move(event);
    ++c.entries;
    ++mSize;
    c.waiting.push_back(std::move(entry));
    if (c.waiting.size() == 1) Relist(c);
}

// Takes back what Add or AddRaised booked for one entry. It leaves the client in place even at
// zero entries, so the caller follows with Relist or keeps the client through its handling count.
void DispatchQueue::Uncount(Client& c, const Entry& entry) {
    --mSize;
    --c.entries;
    if (!entry.counted) return;
    --mWaiting;
    mWaitingBytes -= entry.bytes;
    --c.counted;
    c.bytes -= entry.bytes;
    if (c.counted == 0 && c.refused > 0) {
        Log(c.name + ": " + std::to_string(c.refused) + " messages were refused while its connection's queue was full");
        c.refused = 0;
    }
    EndTotalEpisode();
}

// Ends the run of refusals only when the smallest refused message would fit, so that the log does
// not alternate between full and free. With a bound of 100 bytes and refusals of 30 and 20, it
// ends once 80 bytes or fewer wait, given that the message count is below its bound too.
void DispatchQueue::EndTotalEpisode() {
    if (mTotalRefused == 0 || OverTotalBound(mTotalRefusedBytes)) return;
    Log(std::to_string(mTotalRefused) + " messages were refused while the clients' waiting messages were at their bound");
    mTotalRefused = 0;
}

// The stored list positions are valid only while their flags are set, so both change together.
void DispatchQueue::Unlist(Client& c) {
    if (c.inTurns) mTurns.erase(c.turnsPos);
    if (c.inCheap) mCheap.erase(c.cheapPos);
    c.inTurns = c.inCheap = false;
}

// Lists a client exactly when it has a message waiting and none in a handler. It may destroy the
// client, so c must not be used after the call unless something still keeps it.
void DispatchQueue::Relist(Client& c) {
    if (c.waiting.empty() || c.handling > 0) {
        Unlist(c);
        if (c.entries == 0 && c.handling == 0) mClients.erase(c.source);
        return;
    }
    // A client already listed keeps its place, so taking an always-dispatched message costs it no
    // turn.
    if (!c.inTurns) {
        c.turnsPos = mTurns.insert(mTurns.end(), &c);
        c.inTurns = true;
    }
    // Judged when the message becomes the client's first; TakeNext asks again.
    const bool cheap = !NeedsExchange(c.waiting.front().event);
    if (cheap && !c.inCheap) {
        c.cheapPos = mCheap.insert(mCheap.end(), &c);
        c.inCheap = true;
    } else if (!cheap && c.inCheap) {
        mCheap.erase(c.cheapPos);
        c.inCheap = false;
    }
}

bool DispatchQueue::TakeNext(bool exchangeAllowed, Taken& taken) {
    if (!mAlways.empty()) {
        Entry entry = std::move(mAlways.front());
        mAlways.pop_front();
        auto it = mClients.find(entry.source);
        if (it != mClients.end()) {
            Uncount(*it->second, entry);
            Relist(*it->second);
        } else {
            --mSize;  // cleared meanwhile
        }
        taken = Taken{std::move(entry.event), entry.source, false, false};
        return true;  // holds back nothing of its client
    }
    Client* c = nullptr;
    // Dropping a client from mCheap leaves it in mTurns, so it is not lost.
    while (!mCheap.empty()) {
        Client* first = mCheap.front();
        if (!NeedsExchange(first->waiting.front().event)) {
            c = first;
            break;
        }
        // The state changed since it was judged: it waits for its turn.
        mCheap.pop_front();
        first->inCheap = false;
    }
    if (!c && exchangeAllowed && !mTurns.empty()) c = mTurns.front();
    if (!c) return false;
    Entry entry = std::move(c->waiting.front());
    c->waiting.pop_front();
    // Needs only the entry's sizes and flags, which are still intact, and runs before the event is
    // moved out.
    Uncount(*c, entry);
    taken = Taken{std::move(entry.event), entry.source, entry.raised, true};
    // In a handler now: out of the lists, and back at the end of the turns
    // when it returns.
    ++c->handling;
    // Unlisting keeps a nested TakeNext from handing out the client's next message while this one
    // is being handled. The raised handling count also keeps a client with an empty queue known
    // until Finished.
    Unlist(*c);
    return true;
}

// Must be called once for each message taken with holds set; without it the client stays unlisted
// and its later messages wait on.
void DispatchQueue::Finished(const Taken& taken) {
    if (!taken.holds) return;
    auto it = mClients.find(taken.source);
    if (it == mClients.end()) return;  // cleared meanwhile
    Client& c = *it->second;
    if (c.handling > 0) --c.handling;
    Relist(c);
}

size_t DispatchQueue::DropSource(uint64_t source) {
    auto it = mClients.find(source);
    if (it == mClients.end()) return 0;
    Client& c = *it->second;
    size_t dropped = 0;
    auto dropFrom = [&](std::deque<Entry>& queue) {
        for (auto e = queue.begin(); e != queue.end();) {
            if (e->source != source) {
                ++e;
                continue;
            }
            // Before the erase, since it reads the entry.
            Uncount(c, *e);
            e = queue.erase(e);
            ++dropped;
        }
    };
    // c.entries covers both queues, so a surplus means some are in mAlways: 3 entries with 2
    // waiting leave 1 there. Otherwise the scan of the shared queue is spared.
    if (c.entries > c.waiting.size()) dropFrom(mAlways);
    dropFrom(c.waiting);
    c.refused = 0;  // logged with the drop
    Relist(c);      // forgets it unless a message of it is in a handler
    return dropped;
}

void DispatchQueue::Clear() {
    // Clients in a handler stay known until it returns (Finished).
    for (auto it = mClients.begin(); it != mClients.end();) {
        Client& c = *it->second;
        Unlist(c);
        c.waiting.clear();
        // Resets the totals directly instead of through Uncount, so no refusal summary is logged.
        c.entries = c.counted = c.bytes = c.refused = 0;
        it = c.handling > 0 ? std::next(it) : mClients.erase(it);
    }
    mAlways.clear();
    mSize = mWaiting = mWaitingBytes = 0;
    mTotalRefused = 0;
}

// Always-dispatched events come first, then those of one client after another. Each client's
// waiting events keep their order, but arrival order between clients is not kept.
std::vector<TALVEXEvent> DispatchQueue::TakeAll() {
    std::vector<TALVEXEvent> all;
    all.reserve(mSize);
    for (Entry& entry : mAlways) all.push_back(std::move(entry.event));
    for (auto& [source, client] : mClients)
        for (Entry& entry : client->waiting) all.push_back(std::move(entry.event));
    // The entries hold moved-from events by now; this discards them and resets the totals.
    Clear();
    return all;
}
