#include "DispatchQueue.h"

#include "LogFile.h"

namespace {

const char* const kLogSection = "PostOffice";

void Log(const String& text) { LogFile::Instance().WriteLog(text, kLogSection); }

}  // namespace

void DispatchQueue::SetRule(Rule rule) { mRule = rule ? std::make_shared<const Rule>(std::move(rule)) : nullptr; }

DispatchQueue::Client& DispatchQueue::ClientOf(const String& name) {
    std::unique_ptr<Client>& c = mClients[name];
    if (!c) {
        c = std::make_unique<Client>();
        c->name = name;
    }
    return *c;
}

const char* DispatchQueue::OverBound(const Source& source, size_t bytes, String& detail) const {
    if (source.counted >= kMaxWaitingPerConnection) {
        detail = std::to_string(source.counted) + " messages of this connection wait already";
        return "count";
    }
    // A block larger than the rest of a bound still passes when nothing else
    // waits: one maximal request always fits.
    if (source.bytes > 0 && source.bytes + bytes > kMaxWaitingBytesPerConnection) {
        detail = std::to_string(source.bytes) + " bytes of this connection wait already";
        return "bytes";
    }
    if (mWaiting >= kMaxWaiting || (mWaitingBytes > 0 && mWaitingBytes + bytes > kMaxWaitingBytes)) {
        detail = "the clients' waiting messages are at their bound (" + std::to_string(mWaiting) + " messages, " +
                 std::to_string(mWaitingBytes) + " bytes)";
        return "total";
    }
    return nullptr;
}

bool DispatchQueue::Add(TALVEXEvent& event, uint64_t source) {
    Entry entry;
    entry.source = source;
    entry.bytes = event.GetData().Size();
    if (IsAlwaysDispatched(event.GetNumber())) {
        entry.event = std::move(event);
        if (source != 0) ++mSources[source].entries;
        mAlways.push_back(std::move(entry));
        ++mSize;
        return true;
    }
    Client& c = ClientOf(NameOf(event));
    // A message that can be taken at once waits for nothing and costs
    // nothing: it never counts, so pipelined cheap requests all pass.
    entry.counted = source != 0 && (c.counted > 0 || c.handling > 0 || NeedsExchange(event));
    if (source != 0) {
        Source& s = mSources[source];
        if (s.name.empty()) s.name = NameOf(event);
        String detail;
        if (entry.counted && OverBound(s, entry.bytes, detail)) {
            if (s.refused++ == 0)
                Log("Message " + std::to_string(event.GetNumber()) + " from " + NameOf(event) + " refused: " + detail);
            if (s.entries == 0) mSources.erase(source);
            Relist(c);  // forgets a client that has nothing else
            return false;
        }
        ++s.entries;
        if (entry.counted) {
            ++s.counted;
            s.bytes += entry.bytes;
        }
    }
    if (entry.counted) {
        ++c.counted;
        ++mWaiting;
        mWaitingBytes += entry.bytes;
    }
    entry.event = std::move(event);
    c.waiting.push_back(std::move(entry));
    ++mSize;
    if (c.waiting.size() == 1) Relist(c);
    return true;
}

void DispatchQueue::Uncount(const Entry& entry) {
    --mSize;
    if (entry.counted) {
        --mWaiting;
        mWaitingBytes -= entry.bytes;
    }
    if (entry.source == 0) return;
    auto it = mSources.find(entry.source);
    if (it == mSources.end()) return;
    Source& s = it->second;
    --s.entries;
    if (entry.counted) {
        --s.counted;
        s.bytes -= entry.bytes;
    }
    if (s.counted == 0 && s.refused > 0) {
        Log(s.name + ": " + std::to_string(s.refused) + " messages were refused while its connection's queue was full");
        s.refused = 0;
    }
    if (s.entries == 0) mSources.erase(it);
}

void DispatchQueue::Unlist(Client& c) {
    if (c.inTurns) mTurns.erase(c.turnsPos);
    if (c.inCheap) mCheap.erase(c.cheapPos);
    c.inTurns = c.inCheap = false;
}

void DispatchQueue::Relist(Client& c) {
    if (c.waiting.empty() || c.handling > 0) {
        Unlist(c);
        if (c.waiting.empty() && c.handling == 0) mClients.erase(mClients.find(c.name));
        return;
    }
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

bool DispatchQueue::TakeNext(bool exchangeAllowed, TALVEXEvent& event) {
    Client* c = nullptr;
    if (!mAlways.empty()) {
        Entry entry = std::move(mAlways.front());
        mAlways.pop_front();
        Uncount(entry);
        event = std::move(entry.event);
        return true;  // holds back nothing of its client
    }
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
    if (entry.counted) --c->counted;
    Uncount(entry);
    event = std::move(entry.event);
    // In a handler now: out of the lists, and back at the end of the turns
    // when it returns.
    ++c->handling;
    Unlist(*c);
    return true;
}

void DispatchQueue::Finished(const TALVEXEvent& event) {
    if (IsAlwaysDispatched(event.GetNumber())) return;
    auto it = mClients.find(NameOf(event));
    if (it == mClients.end()) return;  // cleared meanwhile
    Client& c = *it->second;
    if (c.handling > 0) --c.handling;
    Relist(c);
}

size_t DispatchQueue::DropSource(uint64_t source) {
    auto s = mSources.find(source);
    if (s == mSources.end()) return 0;
    const String name = s->second.name;
    size_t dropped = 0;
    auto dropFrom = [&](std::deque<Entry>& queue, Client* c) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->source != source) {
                ++it;
                continue;
            }
            if (c && it->counted) --c->counted;
            Uncount(*it);
            it = queue.erase(it);
            ++dropped;
        }
    };
    dropFrom(mAlways, nullptr);
    auto c = mClients.find(name);
    if (c != mClients.end()) {
        dropFrom(c->second->waiting, c->second.get());
        Relist(*c->second);
    }
    mSources.erase(source);
    return dropped;
}

void DispatchQueue::Clear() {
    // Clients in a handler stay known until it returns (Finished).
    for (auto it = mClients.begin(); it != mClients.end();) {
        Client& c = *it->second;
        Unlist(c);
        c.waiting.clear();
        c.counted = 0;
        it = c.handling > 0 ? std::next(it) : mClients.erase(it);
    }
    mAlways.clear();
    mSources.clear();
    mSize = mWaiting = mWaitingBytes = 0;
}
