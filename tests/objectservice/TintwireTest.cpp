// The object service's messages over a small tree of its own.
#include <gtest/gtest.h>

#include <sstream>

#include "ASCIIFile.h"
#include "Application.h"
#include "ObjectIdQMT.h"
#include "PostOffice.h"
#include "TBSingleton.h"
#include "TPtMesswert.h"
#include "Tintwire.h"

namespace {

// A node with a fixed number of children that records the flags it was
// asked with. Its children are measurement values, or nodes when deep.
class Node : public objectId {
public:
    // Only a deep node's children are nodes again, and those are built with one child and the
    // default deep = false. The tree therefore ends at the grandchildren, which are measurement
    // values.
    Node(std::string name, int children, bool deep = false) : mChildren(children), mDeep(deep) { SetName(name); }
    int GetType() const override { return 9; }
    bool GetChildren(std::vector<std::shared_ptr<objectId>>& children, const FlagSet& flags) override {
        // Recorded before the flags are tested, so a refused request shows up in the list as well.
        asked.push_back(flags);
        // 6 is bits 1 and 2, and one of them is enough. FlagSet(1, 41) has neither, so the node
        // reports no children.
        if (!(flags & 6)) return false;
        for (int i = 0; i < mChildren; ++i) {
            std::shared_ptr<objectId> child;
            if (mDeep) child = std::make_shared<Node>(GetName() + "." + std::to_string(i), 1);
            else child = std::make_shared<TPtMesswert>();
            child->SetName(GetName() + "." + std::to_string(i));
            children.push_back(child);
        }
        return true;
    }
    bool Match(const FlagSet& flags) const override { return flags & 6; }

    std::vector<FlagSet> asked;

private:
    int mChildren;
    bool mDeep;
};

struct Reply {
    bool answered = false;
    MyMemoryBlock block;
};

// The event is passed by reference and collects the answer while the post office handles it, so
// both results are read from it afterwards. A message nobody answers gives answered == false.
Reply Send(long number, const MyMemoryBlock& request = {}) {
    TALVEXEvent event(number, request, "BROWSER");
    PostOffice::Instance().CommunicationReceiveFunction(event);
    return {event.IsAnswered(), event.GetAnswer()};
}

MyMemoryBlock Handle(int handle) {
    MyMemoryBlock block;
    block << handle;
    return block;
}

// The order is part of the message: the handle comes first, then the flag set in the form
// WriteFlagSet gives it.
MyMemoryBlock HandleAndFlags(int handle, const FlagSet& flags) {
    MyMemoryBlock block;
    block << handle;
    WriteFlagSet(block, flags);
    return block;
}

struct Child {
    int type = 0;
    char match = 0;
    std::string name;
};

// The fields stand in wire order. The handle of the first child is sent only when count is above
// zero; the other children have the handles that follow it.
struct Expansion {
    char status = 0;
    int count = 0;
    int first = 0;
    std::vector<Child> children;
};

// For valid handles only: an invalid one is answered by a single status byte, which is too short
// for the count read here. The default flags have all 41 bits set, so bits 1 and 2 are among them.
Expansion Expand(int handle, const FlagSet& flags = FlagSet(-1, 41)) {
    MyMemoryBlock answer = Send(102, HandleAndFlags(handle, flags)).block;
    Expansion e;
    answer >> e.status >> e.count;
    if (e.count > 0) answer >> e.first;
    for (int i = 0; i < e.count; ++i) {
        Child c;
        answer >> c.type >> c.match >> c.name;
        e.children.push_back(c);
    }
    // Nothing left over and nothing missing: together the two checks pin the exact length of the
    // reply, not just the values in it.
    EXPECT_EQ(answer.Remaining(), 0u);
    EXPECT_FALSE(answer.IsShort());
    return e;
}

class TintwireTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::EnsureInstance();
        root = std::make_shared<Node>("root", 2, true);
        Tintwire::CreateInstance(root);
    }
    // The service is destroyed first, because it gives message 3 back when it goes with a session
    // open. Clearing the handler afterwards also drops one that a test installed, whose captured
    // local no longer exists by now.
    void TearDown() override {
        TBSingleton::Unregister(Tintwire::SingletonName).reset();
        PostOffice::Instance().ChangeMessageHdl(3, {}, 1);
    }

    std::shared_ptr<Node> root;
};

// Handles are given out in sequence from the root's 0. The first expansion gives 1 and 2, the
// second gives 3 and 4 to new objects for the same children, and expanding 4 gives its only child
// 5.
TEST_F(TintwireTest, ExpandingAppendsChildrenWithNewHandlesEveryTime) {
    Expansion first = Expand(0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(first.first, 1);
    ASSERT_EQ(first.children.size(), 2u);
    EXPECT_EQ(first.children[0].type, 9);
    EXPECT_EQ(first.children[0].match, 1);
    EXPECT_EQ(first.children[1].name, "root.1");

    Expansion again = Expand(0);
    EXPECT_EQ(again.count, 2);
    EXPECT_EQ(again.first, 3);

    // A grandchild: a measurement value, which matches nothing.
    Expansion deeper = Expand(4);
    EXPECT_EQ(deeper.first, 5);
    ASSERT_EQ(deeper.children.size(), 1u);
    EXPECT_EQ(deeper.children[0].type, 6);
    EXPECT_EQ(deeper.children[0].match, 0);

    for (int handle = 0; handle <= 5; ++handle) EXPECT_EQ(Send(104, Handle(handle)).block.Bytes()[0], 0) << handle;
    // The root, twice two children and one grandchild: 1 + 2 + 2 + 1 = 6.
    EXPECT_EQ(Tintwire::Instance()->HandleCount(), 6u);
}

TEST_F(TintwireTest, ObjectsWithoutChildrenAnswerZero) {
    Expand(0);
    // The root's children took 1 and 2, so the single child of handle 1 gets 3.
    Expand(1);
    // Handle 3 is a measurement value; a flag set without bits 1 and 2
    // gives nothing either. Both handles stay valid.
    EXPECT_EQ(Send(102, HandleAndFlags(3, FlagSet(-1, 41))).block.ToHex(), "00 00 00 00 00");
    // 1 & 6 is 0, so the node refuses. The five bytes are the status 0 and a four-byte count of 0,
    // with no first handle after them.
    EXPECT_EQ(Send(102, HandleAndFlags(0, FlagSet(1, 41))).block.ToHex(), "00 00 00 00 00");
    EXPECT_EQ(Send(104, Handle(3)).block.Bytes()[0], 0);
}

TEST_F(TintwireTest, InvalidHandlesAnswerOne) {
    Expand(0);  // three objects
    // Handles 0 to 2 exist, so 3 is the first one past the end. The answer is the status byte
    // alone, for each of the three messages.
    for (long number : {102, 103, 104})
        for (int handle : {-1, 3, 1000, INT32_MIN}) {
            EXPECT_EQ(Send(number, HandleAndFlags(handle, FlagSet(-1, 41))).block.ToHex(), "01")
                << number << " " << handle;
        }
}

TEST_F(TintwireTest, FlagSetsFromTheRequestOrTheDefault) {
    Expand(0, FlagSet(0x1F, 41));
    // Missing or malformed flag sets are taken as the full set without bit 0.
    Send(102, Handle(0));
    // A width of 65 is more than a flag set can hold, since 64 is the widest one used here.
    MyMemoryBlock tooWide = Handle(0);
    tooWide << 65;
    Send(102, tooWide);
    // 41 bits take (41 + 7) / 8 = 6 bytes, but only one follows the width.
    MyMemoryBlock cut = Handle(0);
    cut << 41 << static_cast<unsigned char>(6);
    Send(102, cut);
    // One entry per expansion. The malformed requests still reach the node, and the later 103
    // messages ask Match, which records nothing.
    ASSERT_EQ(root->asked.size(), 4u);
    EXPECT_EQ(root->asked[0], FlagSet(0x1F, 41));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(root->asked[i], FlagSet(-2, 41)) << i;

    // The second byte is the node's Match: 2 & 6 is not zero, while 9 has only bits 0 and 3 and
    // gives 0. Without a flag set the default applies, which contains bits 1 and 2.
    EXPECT_EQ(Send(103, HandleAndFlags(0, FlagSet(2, 41))).block.ToHex(), "00 01");
    EXPECT_EQ(Send(103, HandleAndFlags(0, FlagSet(9, 41))).block.ToHex(), "00 00");
    EXPECT_EQ(Send(103, Handle(0)).block.ToHex(), "00 01");
}

TEST_F(TintwireTest, FlagSetWireForm) {
    const std::vector<FlagSet> sets = {FlagSet(-2, 41), FlagSet(0, 0), FlagSet(0x8000000000000001LL, 64), FlagSet(5, 3)};
    for (const FlagSet& set : sets) {
        MyMemoryBlock block;
        WriteFlagSet(block, set);
        // A four-byte width, then the bits rounded up to whole bytes: width 41 gives 10 bytes, 0
        // gives 4, 64 gives 12 and 3 gives 5.
        EXPECT_EQ(block.Size(), 4 + (static_cast<size_t>(set.Width()) + 7) / 8);
        // The fallback FlagSet(7, 8) equals none of the sets, so a read that fell back to it would
        // fail here.
        EXPECT_EQ(ReadFlagSet(block, FlagSet(7, 8)), set);
    }
}

TEST_F(TintwireTest, SessionHooksMessage3UntilItEnds) {
    int framework = 0;
    // Stands for the handler that was there before the service. Its counter tells whether message
    // 3 reached it or was taken by the session.
    PostOffice::Instance().ChangeMessageHdl(
        3, [&framework](TALVEXEvent&) { return static_cast<long>(++framework); }, 1);

    EXPECT_FALSE(Tintwire::Instance()->IsSessionOpen());
    Expand(0);
    EXPECT_TRUE(Tintwire::Instance()->IsSessionOpen());
    Expand(0);  // a second expansion keeps the session
    EXPECT_EQ(Send(3).block.ToHex(), "00");
    EXPECT_FALSE(Tintwire::Instance()->IsSessionOpen());
    EXPECT_EQ(framework, 0);

    // Outside a session message 3 is the framework's again.
    EXPECT_FALSE(Send(3).answered);
    EXPECT_EQ(framework, 1);

    // The handles outlive the session; the next expansion opens another.
    EXPECT_EQ(Send(104, Handle(4)).block.Bytes()[0], 0);
    // The second session must end like the first: the service answers message 3 itself and the
    // counter stays at 1.
    Expand(0);
    EXPECT_EQ(Send(3).block.ToHex(), "00");
    EXPECT_EQ(framework, 1);
}

TEST_F(TintwireTest, ReplacingTheServiceStartsAFreshTable) {
    Expand(0);  // hooks message 3
    auto qmt = std::make_shared<ObjectIdQMT>();
    // The new table holds only its own root, so handle 1, valid a moment ago, is now refused.
    Tintwire::CreateInstance(qmt);
    EXPECT_EQ(Tintwire::Instance()->HandleCount(), 1u);
    EXPECT_EQ(Send(104, Handle(1)).block.ToHex(), "01");
    // The old service gave message 3 back.
    EXPECT_FALSE(Send(3).answered);

    // The root of the server: type 7, its base keys.
    MyMemoryBlock answer = Send(104, Handle(0)).block;
    // Starts at 1 so that the 0 expected below can only come from the answer.
    char status = 1;
    int type = 0;
    std::string text;
    answer >> status >> type >> text;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(type, 7);
    std::istringstream in(text);
    ASCIIFile file(in);
    EXPECT_EQ(file.GetVersion(), 2);
    std::string id, info;
    EXPECT_TRUE(file.GetString("ID", id));
    EXPECT_EQ(id, "QMT");
    EXPECT_TRUE(file.GetString("Info", info));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Only the presence of a readable date is checked; its value is left open.
    EXPECT_TRUE(file.GetDate("Date", year, month, day, hour, minute, second));
}

}  // namespace
