#pragma once
// The object service: client applications browse the tree of published
// objects that the server holds (the instrument's memory, its stored records
// and their measurements).
//
// Every object a client has seen has a handle, an index into a table that
// only grows; handle 0 is the root. Messages:
//   102 expand   int handle, FlagSet flags
//                -> char 0, int count, int first handle, per child int type,
//                   char match, String name; char 0, int 0 when the object
//                   gives no children; char 1 for an invalid handle
//   103 match    int handle, FlagSet flags -> char 0, char 0 or 1; or char 1
//   104 object   int handle -> char 0, int type, String text (version 2);
//                or char 1
//   3   end of a browsing session (hooked while one is open) -> char 0
// A FlagSet travels as int width (0 to 64) followed by ceil(width / 8) bytes
// of its bits, bit 0 first. A request whose flag set is missing or malformed
// is taken with the full set without bit 0.
#include <memory>
#include <vector>

#include "FlagSet.h"
#include "Language.h"
#include "MyMemoryBlock.h"
#include "PostOffice.h"
#include "TBSingleton.h"

class objectId;
class TALVEXEvent;

// The flag set's wire form (see above). Read returns initial when the
// block holds no well-formed set.
FlagSet ReadFlagSet(MyMemoryBlock& block, const FlagSet& initial);
void WriteFlagSet(MyMemoryBlock& block, const FlagSet& flags);

class Tintwire : public TBSingleton {
public:
    static constexpr const char* SingletonName = "Tintwire";

    // Replaces the service (if any) by a new one with root as handle 0.
    static void CreateInstance(std::shared_ptr<objectId> root);
    static Tintwire* Instance();

    explicit Tintwire(std::shared_ptr<objectId> root);
    ~Tintwire() override;

    long GetObjectHdl(TALVEXEvent& event);   // 104
    long ExpandHdl(TALVEXEvent& event);      // 102
    long MatchHdl(TALVEXEvent& event);       // 103
    long EndSessionHdl(TALVEXEvent& event);  // 3

    bool IsSessionOpen() const { return mSession; }
    size_t HandleCount() const { return mObjects.size(); }

private:
    // The object of a handle; null for an invalid one.
    std::shared_ptr<objectId> Find(int handle) const;

    TextSegment mTexts;
    std::vector<std::shared_ptr<objectId>> mObjects;
    bool mSession = false;
    PostOffice::MessageHdl mSavedEndSession;
};
