// The instrument factory: the registry, and which family a selection gets.
#include <gtest/gtest.h>

#include "GenericFactory.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "InstrumentTestKit.h"
#include "BrenlowInstrument.h"
#include "TalvexInstrument.h"

using namespace instrumenttest;

namespace {

// Kind tells which creator made an object: 1 for One, 2 for Two.
struct Base {
    virtual ~Base() = default;
    virtual int Kind() const = 0;
};
struct One : Base {
    int Kind() const override { return 1; }
};
struct Two : Base {
    int Kind() const override { return 2; }
};

TEST(GenericFactoryTest, RegistryByName) {
    GenericFactory<Base, std::string> factory;
    factory.Register<One>("zeta");
    factory.Register<One>("alpha");
    factory.Register<Two>("alpha");  // replaces the first creator
    // The names come back sorted, not in the order of registration, and the name registered twice
    // is listed once.
    EXPECT_EQ(factory.GetIdentifiers(), std::vector<std::string>({"alpha", "zeta"}));
    EXPECT_EQ(factory.Create("alpha")->Kind(), 2);
    EXPECT_EQ(factory.Create("zeta")->Kind(), 1);
    // Caught by hand rather than with EXPECT_THROW so that the text can be compared too. The
    // capital A alone makes the id unknown.
    try {
        factory.Create("Alpha");
        FAIL() << "an unknown id must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Illegal identifier: Alpha");
    }
}

class FactoryTest : public ::testing::Test {
protected:
    // Judges the family by the dynamic type of the instrument; a null pointer gives false, not a
    // crash.
    template <class T> static bool Is(const std::shared_ptr<InstrumentInterface>& instrument) {
        return dynamic_cast<T*>(instrument.get()) != nullptr;
    }
    Sandbox sandbox;
    // Fake instruments keep a reference to this script and count their destruction in it, so none
    // may outlive the fixture.
    FakeScript script;
};

TEST_F(FactoryTest, RegisteredNamesAndTheDefault) {
    // Has to exist before the first CreateInstrument below: its constructor adds the name and
    // resets the factory, and its destructor takes the name out again.
    FakeFamily fake(script);
    enum Kind { Fake, Talvex, DriverLibrary };
    // A registered name decides alone, whatever the vendor: 0, 1 and 3 all give Fake. Only an
    // unregistered name goes by vendor, so "Fake " with its trailing space lands at vendor 0's
    // driver library, while "Unknown" at vendor 2 ends at the Talvex default.
    const std::vector<std::pair<InstrumentSelection, Kind>> cases = {
        {{0, "Fake"}, Fake},
        {{1, "Fake"}, Fake},
        {{3, "Fake"}, Fake},
        {{1, ""}, Talvex},  // the empty name is tested before the vendor
        {{0, "fake"}, DriverLibrary},  // names are compared exactly; vendor 0 takes the rest
        {{0, "Fake "}, DriverLibrary},
        {{2, "Unknown"}, Talvex},
        {{0, kTalvexIdEn}, Talvex},
    };
    for (const auto& [selection, kind] : cases) {
        std::shared_ptr<InstrumentInterface> instrument = CreateInstrument(selection);
        ASSERT_TRUE(instrument);
        // Each selection is held against all three types, so a wrong family shows up both as the
        // missing type and as the unexpected one.
        EXPECT_EQ(Is<FakeInstrument>(instrument), kind == Fake) << selection.GetVendor() << " " << selection.GetDevice();
        EXPECT_EQ(Is<TalvexInstrument>(instrument), kind == Talvex) << selection.GetDevice();
        EXPECT_EQ(Is<BrenlowInstrument>(instrument), kind == DriverLibrary) << selection.GetDevice();
    }
    EXPECT_EQ(InstrumentFactory->GetIdentifiers(),
              std::vector<std::string>({"Fake", "KV 40", "T42, T81, T83, QS21, QS23, T72", "T71, T75", kTalvexIdEn}));
}

TEST_F(FactoryTest, VendorFamilyTakesUnregisteredNames) {
    std::vector<InstrumentSelection> made;
    // Ahead of the driver-library family, which takes vendor 0 otherwise.
    VendorFamilies().insert(VendorFamilies().begin(),
                            {0,
                             [&](const InstrumentSelection& selection) {
                                 made.push_back(selection);
                                 return std::shared_ptr<InstrumentInterface>(std::make_shared<FakeInstrument>(script));
                             },
                             nullptr,
                             {}});
    // "T71" counts as unregistered because the registered name is the whole string "T71, T75".
    EXPECT_TRUE(Is<FakeInstrument>(CreateInstrument({0, "T71"})));
    EXPECT_TRUE(Is<TalvexInstrument>(CreateInstrument({0, ""})));
    EXPECT_TRUE(Is<TalvexInstrument>(CreateInstrument({0, kTalvexIdEn})));
    EXPECT_TRUE(Is<TalvexInstrument>(CreateInstrument({2, "T71"})));  // vendor 2 has no family
    // Erased before the ASSERT below, which leaves the test when it fails: the entry's lambda
    // refers to the local made and must not stay behind in the shared list.
    VendorFamilies().erase(VendorFamilies().begin());
    // Of the four selections only {0, "T71"} may reach the vendor family; the empty and the
    // registered name are settled earlier, and vendor 2 does not match.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], InstrumentSelection(0, "T71"));  // the name reaches the family
}

TEST_F(FactoryTest, FamiliesAreRegisteredOnce) {
    int listed = 0;
    InstrumentFamilies().push_back({0,
                                    [&] {
                                        ++listed;
                                        return std::vector<std::string>{"Counted"};
                                    },
                                    [&] { return std::shared_ptr<InstrumentInterface>(std::make_shared<FakeInstrument>(script)); },
                                    {}});
    // Drops the registry, so that the next CreateInstrument builds it anew and finds "Counted".
    ResetInstrumentFactory();
    CreateInstrument({0, "Counted"});
    CreateInstrument({0, "Counted"});
    // The names are asked for once, when the registry is built, while each of the two calls makes
    // its own instrument.
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(script.created, 2);
    // The entry's lambdas refer to the local listed, so it has to go before the test returns.
    InstrumentFamilies().pop_back();
}

TEST_F(FactoryTest, FamilyThatCannotBeMadeFallsBack) {
    // Listing the name works and only the making throws, so "Broken" is registered and the failure
    // comes inside CreateInstrument, which must not pass it on.
    InstrumentFamilies().push_back(
        {0, [] { return std::vector<std::string>{"Broken"}; },
         []() -> std::shared_ptr<InstrumentInterface> { throw std::runtime_error("no driver"); }, {}});
    ResetInstrumentFactory();
    // Falls back as an unregistered name: vendor 0 names a driver library.
    EXPECT_TRUE(Is<BrenlowInstrument>(CreateInstrument({0, "Broken"})));
    // The same failure at vendor 2, which has no vendor family, ends at the default instead.
    EXPECT_TRUE(Is<TalvexInstrument>(CreateInstrument({2, "Broken"})));
    InstrumentFamilies().pop_back();
}

}  // namespace
