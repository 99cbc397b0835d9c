/*
 * Answers client requests to expand, match and fetch objects by handle. The constructor stores the
 * root and binds the handlers; ExpandHdl asks an object for its children, appends them to mObjects
 * and reports the first new handle, and later requests look their object up there through Find.
 * The first expand also hooks the end-session message and keeps the earlier handler, which
 * EndSessionHdl or the destructor puts back. Entries leave the table only with the service, so
 * handles stay valid across sessions.
 */
#include "Tintwire.h"

#include <cstdint>
#include <utility>

#include "TALVEXEvent.h"
#include "objectId.h"

namespace {

constexpr long kEndSession = 3;
constexpr long kExpand = 102;
constexpr long kMatch = 103;
constexpr long kGetObject = 104;

// The flag set a request starts from, and the one whose match a child
// reports when it is handed out.
const FlagSet kRequestFlags(-2, 41);
const FlagSet kChildMatchFlags(-1, 41);

long AnswerStatus(TALVEXEvent& event, unsigned char status) {
    MyMemoryBlock block;
    block << status;
    PostOffice::Instance().Answer(event, block);
    return 0;
}

}  // namespace

FlagSet ReadFlagSet(MyMemoryBlock& block, const FlagSet& initial) {
    int width = 0;
    block >> width;
    // The width is checked before it becomes a byte count: a negative one would turn into a huge
    // count, and one past 64 would shift beyond the 64-bit word. Width 0 is valid and yields an
    // empty set.
    if (block.IsShort() || width < 0 || width > 64) return initial;
    const size_t count = (static_cast<size_t>(width) + 7) / 8;
    if (block.Remaining() < count) return initial;
    uint64_t bits = 0;
    // The lowest byte comes first: bytes 0x01 and 0x02 with width 10 give 0x201. Width 41 takes 6
    // bytes.
    for (size_t i = 0; i < count; ++i) {
        unsigned char byte = 0;
        block >> byte;
        bits |= static_cast<uint64_t>(byte) << (8 * i);
    }
    return FlagSet(static_cast<int64_t>(bits), width);
}

void WriteFlagSet(MyMemoryBlock& block, const FlagSet& flags) {
    block << flags.Width();
    const size_t count = (static_cast<size_t>(flags.Width()) + 7) / 8;
    for (size_t i = 0; i < count; ++i) block << static_cast<unsigned char>(flags.Bits() >> (8 * i));
}

void Tintwire::CreateInstance(std::shared_ptr<objectId> root) {
    // The old service unbinds its messages as it goes, before the new one
    // binds them.
    TBSingleton::Unregister(SingletonName).reset();
    TBSingleton::Register(std::make_unique<Tintwire>(std::move(root)));
}

// The cast makes the result null when an object of another type is registered under the name.
Tintwire* Tintwire::Instance() { return dynamic_cast<Tintwire*>(TBSingleton::Find(SingletonName)); }

Tintwire::Tintwire(std::shared_ptr<objectId> root) : TBSingleton(SingletonName), mTexts("Tintwire") {
    mObjects.push_back(std::move(root));
    PostOffice& postOffice = PostOffice::Instance();
    postOffice.ChangeMessageHdl(kGetObject, [this](TALVEXEvent& e) { return GetObjectHdl(e); }, 1);
    postOffice.ChangeMessageHdl(kExpand, [this](TALVEXEvent& e) { return ExpandHdl(e); }, 1);
    postOffice.ChangeMessageHdl(kMatch, [this](TALVEXEvent& e) { return MatchHdl(e); }, 1);
}

Tintwire::~Tintwire() {
    // No handler may outlive the object it calls.
    PostOffice& postOffice = PostOffice::Instance();
    // Outside a session mSavedEndSession is empty, and binding it would drop whatever handler is
    // in place.
    if (mSession) postOffice.ChangeMessageHdl(kEndSession, mSavedEndSession, 1);
    for (long number : {kGetObject, kExpand, kMatch}) postOffice.ChangeMessageHdl(number, {}, 1);
}

std::shared_ptr<objectId> Tintwire::Find(int handle) const {
    // A negative handle compares as a huge unsigned one: invalid.
    if (static_cast<unsigned>(handle) >= mObjects.size()) return nullptr;
    return mObjects[static_cast<size_t>(handle)];
}

long Tintwire::GetObjectHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int handle = 0;
    request >> handle;
    std::shared_ptr<objectId> object = Find(handle);
    if (!object) return AnswerStatus(event, 1);
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << object->GetType() << ObjectText(*object, 2);
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long Tintwire::ExpandHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int handle = 0;
    request >> handle;
    const FlagSet flags = ReadFlagSet(request, kRequestFlags);

    // Done once per session: hooking again would save this service's own handler as the earlier
    // one. An expand with an invalid handle opens the session too, as the handle is looked up
    // afterwards.
    if (!mSession) {
        mSession = true;
        mSavedEndSession =
            PostOffice::Instance().ChangeMessageHdl(kEndSession, [this](TALVEXEvent& e) { return EndSessionHdl(e); }, 1);
    }

    std::shared_ptr<objectId> object = Find(handle);
    if (!object) return AnswerStatus(event, 1);

    // Reading an instrument lets the GUI run; the table grows only after
    // the read has finished, and the object is kept alive meanwhile.
    std::vector<std::shared_ptr<objectId>> children;
    MyMemoryBlock answer;
    answer << static_cast<char>(0);
    if (!object->GetChildren(children, flags)) {
        answer << 0;
        PostOffice::Instance().Answer(event, answer);
        return 0;
    }
    // The table size before the loop is the first child's handle: with 5 entries and 3 children
    // the client gets 5 and counts on to 7. Expanding an object twice appends its children again
    // under new handles.
    answer << static_cast<int>(children.size()) << static_cast<int>(mObjects.size());
    for (const std::shared_ptr<objectId>& child : children) {
        mObjects.push_back(child);
        answer << child->GetType() << static_cast<char>(child->Match(kChildMatchFlags) ? 1 : 0) << child->GetName();
    }
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long Tintwire::MatchHdl(TALVEXEvent& event) {
    MyMemoryBlock request = event.GetData();
    int handle = 0;
    request >> handle;
    const FlagSet flags = ReadFlagSet(request, kRequestFlags);
    std::shared_ptr<objectId> object = Find(handle);
    if (!object) return AnswerStatus(event, 1);
    MyMemoryBlock answer;
    answer << static_cast<char>(0) << static_cast<char>(object->Match(flags) ? 1 : 0);
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long Tintwire::EndSessionHdl(TALVEXEvent& event) {
    // The table is kept, and clearing the flag lets the next expand hook the message anew.
    mSession = false;
    PostOffice::Instance().ChangeMessageHdl(kEndSession, std::exchange(mSavedEndSession, {}), 1);
    return AnswerStatus(event, 0);
}
