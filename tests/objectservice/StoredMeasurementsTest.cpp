// The tree of an instrument's stored measurements, read from the QMT
// simulator through the object service as a client browses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <functional>
#include <sstream>

#include "ASCIIFile.h"
#include "ObjectIdQMT.h"
#include "QMTxx.h"
#include "ServerTestKit.h"
#include "StoredRecords.h"
#include "TPtMesswert.h"
#include "Tintwire.h"
#include "WaitVisualizer.h"

using namespace servertest;

namespace {

// Spectra of the simulator's records: its own rule with a seed per record.
std::array<float, 36> SimSpectrum(int seed) {
    std::array<float, 36> values;
    // Neighbouring seeds differ in every value, so a record read in place of another is noticed.
    // Seed 101 starts at 101 % 32 = 5 and gives 0.21875; seed 200 starts at 200 % 32 = 8 and gives
    // 0.3125.
    for (int i = 0; i < 36; ++i) values[i] = 0.03125f * static_cast<float>((seed + i) % 32) + 0.0625f;
    return values;
}

// An instrument that reports in its own standard (firmware below 3), keeps
// no dates (below 3.55) and asks each record for its white base.
qmtsim::Profile PlainProfile(uint16_t firmware = 150) {
    qmtsim::Profile p;
    p.name = "QMT 55";
    p.serial = 77;
    // The version times one hundred: 150 stands for 1.50 and 355 for 3.55.
    p.firmware = firmware;
    p.deviceType = 0;
    return p;
}

struct Child {
    int handle = 0;
    int type = 0;
    bool match = false;
    std::string name;
};

// Asks the server in process, with the messages a client would send, and decodes the answers. The
// test framework builds a new fixture for each test, so each one has its own server and its own
// handles.
class StoredMeasurementsTest : public ::testing::Test {
protected:
    std::vector<Child> Expand(int handle) {
        MyMemoryBlock request;
        request << handle;
        // Sets all 41 flags, so no child is held back because of its kind.
        WriteFlagSet(request, FlagSet(-1, 41));
        MyMemoryBlock answer = server.Request(102, request).block;
        char status = 1;
        int count = 0, first = 0;
        answer >> status >> count;
        EXPECT_EQ(status, 0);
        if (count > 0) answer >> first;
        std::vector<Child> children;
        for (int i = 0; i < count; ++i) {
            Child c;
            char match = 0;
            answer >> c.type >> match >> c.name;
            // The answer names only the first handle; the others follow in sequence and are
            // counted up here.
            c.handle = first + i;
            c.match = match != 0;
            children.push_back(c);
        }
        // Catches an answer with fewer bytes than its count of children calls for.
        EXPECT_FALSE(answer.IsShort());
        return children;
    }

    // The object's text, read back into a measurement value.
    TPtMesswert Measurement(int handle, std::string* text = nullptr) {
        // Takes handles of measurements only: the check for type 6 fails for the root or a record
        // object.
        MyMemoryBlock request;
        request << handle;
        MyMemoryBlock answer = server.Request(104, request).block;
        char status = 1;
        int type = 0;
        std::string body;
        answer >> status >> type >> body;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(type, 6);
        std::istringstream in(body);
        ASCIIFile file(in);
        TPtMesswert value;
        EXPECT_TRUE(value.Read(file));
        // Hands out the text as it was received, so that a test can compare it with what the value
        // writes itself.
        if (text) *text = body;
        return value;
    }

    static std::vector<std::string> Names(const std::vector<Child>& children) {
        std::vector<std::string> names;
        // Joins type and name, as in "8 Record 1", so one comparison of lists checks number,
        // order, kind and name of the children together.
        for (const Child& c : children) names.push_back(std::to_string(c.type) + " " + c.name);
        return names;
    }

    void TakeMeasurement() { server.Sim().TakeMeasurement(); }
    void AddRecord(const qmtsim::Record& record) {
        // The change is made inside With, which gives the callback access to the simulator behind
        // the runner.
        server.Sim().With([&](qmtsim::QMTSimulator& sim) { sim.AddRecord(record); });
    }

    Server server;
};

TEST_F(StoredMeasurementsTest, RecordsWithTheirReferences) {
    ASSERT_TRUE(server.ConnectSimulator(PlainProfile()));
    TakeMeasurement();
    qmtsim::Record third;
    third.name = "Third";
    // Names fill 16 characters, padded with spaces: "Third" gets 11 and "Record 1" gets 8. The
    // padding is kept in the names of the objects, so the expected names below contain it too.
    third.name.resize(16, ' ');
    for (int i = 0; i < 36; ++i) third.spectrum[i] = 0.5f;
    third.filter = 3;
    third.whiteBase = 2;  // not stored: the instrument's setting holds
    AddRecord(third);

    std::vector<Child> children = Expand(0);
    const std::string pad(8, ' ');
    // The current measurement comes first. Each record then gives two neighbouring children, its
    // measurement with type 6 and its record object with type 8, so record n stands at positions
    // 2n - 1 and 2n.
    EXPECT_EQ(Names(children), (std::vector<std::string>{"6 Current measurement", "6 Record 1" + pad, "8 Record 1" + pad,
                                                         "6 Record 2" + pad, "8 Record 2" + pad, "6 Third" + std::string(11, ' '),
                                                         "8 Third" + std::string(11, ' ')}));
    EXPECT_FALSE(children[1].match);
    EXPECT_TRUE(children[2].match);

    TPtMesswert current = Measurement(children[0].handle);
    EXPECT_EQ(current.GetValues(), SimSpectrum(1));
    // What the client reads writes the same text again.
    std::string text;
    TPtMesswert second = Measurement(children[3].handle, &text);
    // Works because this record has a filter; without one, the white base would be lost in reading
    // and the texts would differ.
    EXPECT_EQ(ObjectText(second), text);
    EXPECT_EQ(second.GetName(), "Record 2" + pad);
    EXPECT_EQ(second.GetValues(), SimSpectrum(101));
    EXPECT_EQ(second.GetFilter().GetType(), 1);
    EXPECT_EQ(second.GetWhiteBase().GetType(), 1);
    TPtMesswert last = Measurement(children[5].handle);
    // The filter is the record's own 3, while the white base is 1 and not the 2 that was put into
    // the record.
    EXPECT_EQ(last.GetFilter().GetType(), 3);
    EXPECT_EQ(last.GetWhiteBase().GetType(), 1);

    // The second record's reference, named by its index.
    std::vector<Child> references = Expand(children[4].handle);
    // Reached through the record object at position 4. References are counted from 0, unlike the
    // records.
    EXPECT_EQ(Names(references), (std::vector<std::string>{"6 Reference 0"}));
    TPtMesswert reference = Measurement(references[0].handle);
    EXPECT_EQ(reference.GetValues(), SimSpectrum(200));
    EXPECT_EQ(reference.GetFilter().GetType(), 1);
    EXPECT_EQ(Expand(children[2].handle).size(), 0u);  // the first has none
}

TEST_F(StoredMeasurementsTest, FixedMemoriesAreReadByIndex) {
    // Firmware 1.00: nine memories without names, records or references.
    qmtsim::Profile profile = PlainProfile(100);
    profile.name = "QMT 100";
    ASSERT_TRUE(server.ConnectSimulator(profile));
    TakeMeasurement();
    // Forgets what was sent while connecting and measuring, so that the list below holds the
    // commands of the expansion alone.
    server.ClearCommands();
    std::vector<Child> children = Expand(0);
    EXPECT_EQ(Names(children),
              (std::vector<std::string>{"6 Current measurement", "6 Memory 1", "6 Memory 2"}));
    std::vector<std::string> reads;
    for (const std::string& command : server.Commands()) {
        EXPECT_NE(command.substr(0, 3), ";49") << "no record is selected";
        EXPECT_NE(command.substr(0, 3), ";44") << "memories have no names";
        if (command.substr(0, 3) == ";05") reads.push_back(command);
    }
    // The read with 09 comes first, then the nine memories in order, 00 to 08. All nine are read
    // although only two of them become children. Names are made up by the server, counting from 1,
    // so "Memory 2" is index 01.
    EXPECT_EQ(reads, (std::vector<std::string>{";050900", ";050000", ";050100", ";050200", ";050300", ";050400",
                                               ";050500", ";050600", ";050700", ";050800"}));
    EXPECT_EQ(Measurement(children[2].handle).GetValues(), SimSpectrum(101));
}

TEST_F(StoredMeasurementsTest, InstrumentWithoutRecordsGivesTheCurrentMeasurementOnly) {
    ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
    TakeMeasurement();
    EXPECT_EQ(Names(Expand(0)), (std::vector<std::string>{"6 Current measurement"}));
}

TEST_F(StoredMeasurementsTest, DatesFromFirmware355On) {
    // The two versions on either side of the limit. Each gets a server of its own, since the
    // instrument is fixed by its connection.
    for (uint16_t firmware : {354, 355}) {
        SCOPED_TRACE(firmware);
        Server fresh;
        ASSERT_TRUE(fresh.ConnectSimulator(PlainProfile(firmware)));
        MyMemoryBlock request;
        request << 0;
        WriteFlagSet(request, FlagSet(-1, 41));
        MyMemoryBlock answer = fresh.Request(102, request).block;
        char status = 1;
        int count = 0, first = 0, type = 0;
        char match = 0;
        std::string name;
        answer >> status >> count >> first >> type >> match >> name;
        // With no child at all, the fields read after the count would mean nothing, so the test
        // stops here.
        ASSERT_GE(count, 1);
        // The first child is record 1 or the current measurement; find record 1.
        int handle = name.rfind("Record 1", 0) == 0 ? first : first + 1;
        MyMemoryBlock get;
        get << handle;
        MyMemoryBlock object = fresh.Request(104, get).block;
        std::string text;
        object >> status >> type >> text;
        std::istringstream in(text);
        ASCIIFile file(in);
        TPtMesswert value;
        ASSERT_TRUE(value.Read(file));
        ASSERT_EQ(value.GetName().substr(0, 8), "Record 1");
        if (firmware == 355) {
            EXPECT_EQ(value.GetDate(), QDate(2024, 3, 1));
            EXPECT_EQ(value.GetTime(), QTime(8, 9, 10));
        } else {
            // Below the limit no date is fetched. What the object holds instead is left open; it
            // just must not be the date stored in the record.
            EXPECT_NE(value.GetDate(), QDate(2024, 3, 1));
        }
    }
}

TEST(StoredDates, WordsToDateAndTime) {
    struct Case {
        // Words 1 to 6 are second, minute, hour, day, month and a year of two digits.
        std::array<int16_t, 7> words;
        QDate date;
        QTime time;
    };
    // These differ from every date and time the words can give below, so a field left alone is
    // told from a field that was set.
    const QDate keptDate(2001, 2, 3);
    const QTime keptTime(4, 5, 6);
    // Years up to 80 belong to this century and later ones to the last: 80 gives 2080 and 81 gives
    // 1981. Date and time are judged separately, so a day of 99 keeps the old date but still takes
    // the time, and a second of 99 does the reverse. In the last case 31 February and hour 25 are
    // both refused.
    const std::vector<Case> cases = {
        {{0, 10, 9, 8, 1, 3, 80}, QDate(2080, 3, 1), QTime(8, 9, 10)},
        {{0, 10, 9, 8, 1, 3, 81}, QDate(1981, 3, 1), QTime(8, 9, 10)},
        {{0, 10, 9, 8, 99, 3, 24}, keptDate, QTime(8, 9, 10)},
        {{0, 99, 9, 8, 1, 3, 24}, QDate(2024, 3, 1), keptTime},
        // Values no calendar knows leave the fields as they were.
        {{0, 10, 9, 25, 31, 2, 24}, keptDate, keptTime},
    };
    for (const Case& c : cases) {
        objectId object;
        object.SetDate(keptDate);
        object.SetTime(keptTime);
        storedrecords::ApplyDateTime(c.words.data(), object);
        EXPECT_EQ(object.GetDate(), c.date) << c.words[6] << " " << c.words[4];
        EXPECT_EQ(object.GetTime(), c.time) << c.words[1];
    }
}

TEST_F(StoredMeasurementsTest, AFailedDateReadSetsNothing) {
    ASSERT_TRUE(server.ConnectSimulator(PlainProfile(355)));
    QMTxx* device = server.App().GetQMTDevice();
    // The pointer is used directly below, so the test has to stop if there is no device.
    ASSERT_NE(device, nullptr);
    objectId object;
    object.SetDate(QDate(2001, 2, 3));
    // Record 1's date first, then a record the instrument does not have.
    ASSERT_TRUE(device->WriteWord(0x40, 1));
    ASSERT_TRUE(storedrecords::ReadDateTime(*device, 0x40, object));
    EXPECT_EQ(object.GetDate(), QDate(2024, 3, 1));
    objectId next;
    next.SetDate(QDate(2001, 2, 3));
    // Writing the number succeeds even for a record that does not exist; the failure shows only
    // when the date is read. The object must then keep its old date and not take over part of an
    // answer.
    ASSERT_TRUE(device->WriteWord(0x40, 9));
    EXPECT_FALSE(storedrecords::ReadDateTime(*device, 0x40, next));
    EXPECT_EQ(next.GetDate(), QDate(2001, 2, 3));
}

TEST_F(StoredMeasurementsTest, NothingIsReadWithoutQMTDevice) {
    // The request itself still succeeds, as Expand checks for status 0; the root simply has no
    // children.
    server.ConnectOther();
    EXPECT_EQ(Expand(0).size(), 0u);
}

TEST_F(StoredMeasurementsTest, NothingIsReadForOtherFlags) {
    ASSERT_TRUE(server.ConnectSimulator(PlainProfile()));
    server.ClearCommands();
    MyMemoryBlock request;
    request << 0;
    // 0x19 sets bits 0, 3 and 4 only.
    WriteFlagSet(request, FlagSet(0x19, 41));
    // One byte of status and four bytes of count, with no first handle after them. The flags are
    // looked at before the instrument is, so not a single command goes out.
    EXPECT_EQ(server.Request(102, request).Hex(), "00 00 00 00 00");
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(StoredMeasurementsTest, AbortEndsTheReadingKeepingWhatWasRead) {
    ASSERT_TRUE(server.ConnectSimulator(PlainProfile()));
    TakeMeasurement();
    // Presses the abort button as soon as the window is there.
    std::function<void()> abort = [&abort] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<WaitVisualizer*>(widget)) {
                window->findChild<QPushButton*>("abort")->click();
                return;
            }
        QTimer::singleShot(0, abort);
    };
    // Queued before the expansion starts, because Expand does not return until the reading is
    // over. The call runs from the event loop while the reading waits.
    QTimer::singleShot(0, abort);
    // The current measurement is read before the records, so it is the one child left after the
    // abort, and the answer still has status 0.
    EXPECT_EQ(Names(Expand(0)), (std::vector<std::string>{"6 Current measurement"}));
}

TEST(StoredCurrent, TheLastCurrentMeasurementIsRemembered) {
    // Stands outside the block because the first server and its simulator are gone before the
    // values are compared.
    std::array<float, 36> measured;
    {
        Server first;
        ASSERT_TRUE(first.ConnectSimulator(PlainProfile()));
        // Each measurement raises the seed by one, so the third gives SimSpectrum(3). That also
        // tells the remembered values from those of a single fresh measurement.
        for (int i = 0; i < 3; ++i) first.Sim().TakeMeasurement();
        MyMemoryBlock request;
        request << 0;
        WriteFlagSet(request, FlagSet(-1, 41));
        // The expansion is what makes the first server read the current measurement. Without this
        // request it would have nothing to remember.
        ASSERT_EQ(first.Request(102, request).block.Bytes()[0], 0);
        measured = SimSpectrum(3);
    }
    // An instrument without a current measurement: the remembered one comes first.
    Server second;
    ASSERT_TRUE(second.ConnectSimulator(PlainProfile()));
    MyMemoryBlock request;
    request << 0;
    WriteFlagSet(request, FlagSet(-1, 41));
    MyMemoryBlock answer = second.Request(102, request).block;
    char status = 1, match = 0;
    int count = 0, first = 0, type = 0;
    std::string name;
    // Reads no further than the first child. Its handle is the first handle itself, so the records
    // behind it need not be decoded.
    answer >> status >> count >> first >> type >> match >> name;
    EXPECT_EQ(name, "Current measurement");
    MyMemoryBlock get;
    get << first;
    MyMemoryBlock object = second.Request(104, get).block;
    std::string text;
    object >> status >> type >> text;
    std::istringstream in(text);
    ASCIIFile file(in);
    TPtMesswert value;
    ASSERT_TRUE(value.Read(file));
    // The values must have come from the first session, since no measurement was taken on the
    // second simulator.
    EXPECT_EQ(value.GetValues(), measured);
}

}  // namespace
