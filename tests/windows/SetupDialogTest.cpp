// The device settings dialog: its model against fake instruments, and the
// dialog itself on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>
#include <set>

#include "ConnectionController.h"
#include "InstrumentManager.h"
#include "QMTEinstellung.h"
#include "QMTEinstellungModel.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// A search progress without a window that the test can make abort.
class ScriptedProgress : public SearchProgress {
public:
    // A negative number never aborts. Otherwise the search is aborted at the question with that
    // number: with 1 the first question already says yes, with 2 the second.
    explicit ScriptedProgress(int abortAfter) : mAbortAfter(abortAfter) {}
    void Start() override {}
    void DrawProgress() override { ++mDrawn; }
    // The order of the two conditions matters: for a negative limit the right side is not
    // evaluated, so questions are neither counted nor answered with yes.
    bool Aborted() override { return mAbortAfter >= 0 && ++mAsked >= mAbortAfter; }

private:
    int mAbortAfter;
    int mDrawn = 0;
    int mAsked = 0;
};

// Tests set up keys, probes and the fake world first, then make the model with Open() or build a
// dialog of their own on the same controller. The model talks to the instruments through the
// controller and the manager, while FakeWorld answers the connection attempts and records them.
// The probe function stands in for real serial ports, so the port list does not depend on the
// machine.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM1 to COM4 are listed without a probe.
        sandbox.SetUserKey("Settings", "FixPorts", "4");
        // The selection is made before any model exists, so each test starts with "Fake Spectro"
        // chosen in the device list.
        manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
        AbortAfter(-1);
    }

    void AbortAfter(int attempts) {
        // The factory makes a new progress for each search, so the count of questions starts again
        // at zero. The number is captured by value because the factory outlives this call.
        controller.SetProgressFactory([attempts] { return std::make_unique<ScriptedProgress>(attempts); });
    }

    // Ports the fake probe reports; every other one is absent.
    SerialPort::PortProbe Probe(int index) {
        // The index is noted before the lookup, so ports reported as absent count as probed too.
        probed.insert(index);
        auto it = probes.find(index);
        if (it != probes.end()) return it->second;
        return SerialPort::PortProbe{SerialPort::PortState::Absent, "", "", "absent"};
    }
    QMTEinstellungModel::PortProbeFunction ProbeFunction() {
        // The function refers to the fixture, which therefore has to outlive the models and
        // dialogs that hold it.
        return [this](int index) { return Probe(index); };
    }

    // The port list is built when the model is made. Keys and probes have to be in place before
    // this call to show up in it.
    QMTEinstellungModel& Open() {
        model = std::make_unique<QMTEinstellungModel>(&controller, ProbeFunction());
        return *model;
    }

    // Returns the position in the list, not the port number: "COM3" is at 3 when the four fixed
    // ports follow "Search all ports", while its port number is 2.
    static int PortIndex(const QMTEinstellungModel& m, const std::string& text) {
        for (size_t i = 0; i < m.GetPorts().size(); ++i)
            if (m.GetPorts()[i].text == text) return static_cast<int>(i);
        return -1;
    }
    static int BaudIndex(const QMTEinstellungModel& m, const std::string& text) {
        for (size_t i = 0; i < m.GetBaudRates().size(); ++i)
            if (m.GetBaudRates()[i] == text) return static_cast<int>(i);
        return -1;
    }

    // The instrument answers on COM3 at 9600; the dialog searches there.
    void ConnectOnCom3(QMTEinstellungModel& m) {
        world.answer = [](unsigned short port, unsigned baud) { return port == 2 && baud == 9600; };
        // Choosing both the port and the rate narrows the search to one attempt, which several
        // tests count. With either list on its first entry the search would try more.
        m.SelectPort(PortIndex(m, "COM3"));
        m.SelectBaud(BaudIndex(m, "9600"));
        m.Search();
        // This ASSERT ends only the helper, so a test that goes on after a failed connection
        // reports further errors of its own.
        ASSERT_TRUE(controller.IsConnected());
    }

    Sandbox sandbox;
    FakeWorld world;
    FakeFamilies families{world};
    // The manager has to be declared before the controller, which takes its address, and both
    // before the model, which is destroyed first.
    InstrumentManager manager;
    ConnectionController controller{&manager};
    // Keys count from zero: 6 is COM7, 10 is COM11.
    std::map<int, SerialPort::PortProbe> probes;
    // A set, so a port that is probed twice still counts once.
    std::set<int> probed;
    std::unique_ptr<QMTEinstellungModel> model;
};

TEST_F(SetupDialogTest, PortListHoldsFixedPortsAndTheProbedOnesWithTheirDevices) {
    sandbox.SetUserKey("Settings", "FixPorts", "4");
    // A device named in the settings replaces the default one: COM2 gets /dev/pts/9 here, while
    // COM1 keeps /dev/ttyS0.
    sandbox.SetUserKey("SerialDevices", "COM2", "/dev/pts/9");
    using S = SerialPort::PortState;
    probes[6] = {S::Present, "/dev/ttyUSB2", "", ""};
    // The two entries without rights differ in the group. When it is known the list names it,
    // otherwise it gives a general text.
    probes[8] = {S::NoRights, "/dev/ttyUSB4", "dialout", "not in group"};
    probes[9] = {S::NoRights, "/dev/ttyUSB5", "", "no rights"};
    probes[10] = {S::Busy, "/dev/ttyUSB6", "", "busy"};

    QMTEinstellungModel& m = Open();

    // Absent ports are left out, so COM7 follows COM4 directly. Ports that exist but cannot be
    // used stay in the list and carry the reason.
    const std::vector<SetupPortEntry> expected = {
        {"Search all ports", "", ""},
        {"COM1", "/dev/ttyS0", ""},
        {"COM2", "/dev/pts/9", ""},
        {"COM3", "/dev/ttyS2", ""},
        {"COM4", "/dev/ttyS3", ""},
        {"COM7", "/dev/ttyUSB2", ""},
        {"COM9", "/dev/ttyUSB4", "no access: the user is not in the group dialout"},
        {"COM10", "/dev/ttyUSB5", "no access rights"},
        {"COM11", "/dev/ttyUSB6", "in use by another program"},
    };
    EXPECT_EQ(m.GetPorts(), expected);
    // The fixed ports are listed without opening them; the others up to COM99 are probed.
    EXPECT_EQ(probed.count(0) + probed.count(3), 0u);
    // The indexes 4 to 98, which are COM5 to COM99: 99 - 4 = 95.
    EXPECT_EQ(probed.size(), 95u);
    EXPECT_EQ(m.GetPortIndex(), 0);
    // The first entry "?" leaves the rate open, as "Search all ports" does for the port.
    EXPECT_EQ(m.GetBaudRates(), (std::vector<std::string>{"?", "2400", "4800", "9600", "19200", "38400", "57600"}));
}

TEST_F(SetupDialogTest, ListsVendorsAndTheSelectedVendorsDevices) {
    QMTEinstellungModel& m = Open();
    EXPECT_EQ(m.GetVendors(), (std::vector<std::string>{"Talvex Brenlow", "Datacolor"}));
    EXPECT_EQ(m.GetVendorIndex(), 0);
    EXPECT_EQ(m.GetDevices(), (std::vector<std::string>{"Talvex QMT", "T42, T81, T83, QS21, QS23, T72", "T71, T75", "KV 40", "Fake Spectro", "Fake Densito"}));
    // The fake families come after the four built-in ones, which puts "Fake Spectro" at 4 and
    // "Fake Densito" at 5.
    EXPECT_EQ(m.GetDeviceIndex(), 4);
    EXPECT_EQ(m.GetInfoTitle(), "?");
    EXPECT_FALSE(m.AreInstrumentButtonsEnabled());
    EXPECT_FALSE(m.IsMaxSpeedEnabled());
    EXPECT_FALSE(m.IsScanTableShown());
    // The height without the scanning table group; with the group it is 480.
    EXPECT_EQ(m.GetHeight(), 385);
}

TEST_F(SetupDialogTest, SearchTriesTheChosenPortAndRateAndShowsTheInstrument) {
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);
    // Exactly one attempt, and with the chosen values: port 2 is COM3.
    EXPECT_EQ(world.attempts, (std::vector<std::pair<unsigned short, unsigned>>{{2, 9600}}));
    EXPECT_EQ(m.GetInfoTitle(), "Fake Spectro");
    EXPECT_EQ(m.GetSerialNumber(), "4711");
    EXPECT_EQ(m.GetFirmwareVersion(), "2.10");
    EXPECT_TRUE(m.AreInstrumentButtonsEnabled());
    EXPECT_TRUE(m.IsMaxSpeedEnabled());
    EXPECT_EQ(m.GetPorts()[m.GetPortIndex()].text, "COM3");
    EXPECT_EQ(m.GetBaudRates()[m.GetBaudIndex()], "9600");
}

TEST_F(SetupDialogTest, SearchOverTheDefaultListsSelectsWhatWasFound) {
    // One probed port beside the four fixed ones, so the list searched holds both kinds.
    probes[4] = {SerialPort::PortState::Present, "/dev/ttyUSB0", "", ""};
    world.answer = [](unsigned short port, unsigned baud) { return port == 1 && baud == 19200; };
    QMTEinstellungModel& m = Open();
    // Both lists stand on their first entry, so neither the port nor the rate is fixed for this
    // search.
    ASSERT_EQ(m.GetPortIndex(), 0);
    ASSERT_EQ(m.GetBaudIndex(), 0);
    m.Search();
    ASSERT_TRUE(controller.IsConnected());
    // More than one attempt shows that the search went through combinations until COM2 at 19200
    // answered.
    EXPECT_GT(world.attempts.size(), 1u);
    // After a hit the lists leave "Search all ports" and "?" and stand on what was found.
    EXPECT_EQ(m.GetPorts()[m.GetPortIndex()].text, "COM2");
    EXPECT_EQ(m.GetBaudRates()[m.GetBaudIndex()], "19200");
}

TEST_F(SetupDialogTest, AbortedSearchLeavesNothingConnected) {
    // The first question already says yes. One attempt has been made by then, and no further one
    // may follow.
    AbortAfter(1);
    QMTEinstellungModel& m = Open();
    m.Search();
    EXPECT_EQ(world.attempts.size(), 1u);
    EXPECT_FALSE(controller.IsConnected());
    EXPECT_EQ(m.GetInfoTitle(), "?");
    EXPECT_EQ(m.GetSerialNumber(), "?");
    EXPECT_FALSE(m.AreInstrumentButtonsEnabled());
    // An abort must clear the searching state too, or later searches would be dropped as nested
    // ones.
    EXPECT_FALSE(m.IsSearching());
}

TEST_F(SetupDialogTest, SearchStartedDuringASearchIsDropped) {
    QMTEinstellungModel& m = Open();
    bool searchingInside = false;
    // This runs in the middle of the outer search, at its connection attempt. The nested Search()
    // has to return at once; otherwise it would add an attempt.
    world.duringConnect = [&] {
        searchingInside = m.IsSearching();
        m.Search();
    };
    ConnectOnCom3(m);
    // Proves that the hook ran at all; without it the single attempt below would say nothing about
    // nesting.
    EXPECT_TRUE(searchingInside);
    EXPECT_EQ(world.attempts.size(), 1u);
    EXPECT_FALSE(m.IsSearching());
}

TEST_F(SetupDialogTest, TheSameVendorKeepsTheInstrumentAnotherOneDisconnects) {
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);

    // Choosing the vendor that is already selected must not close the connection.
    m.SelectVendor("Talvex Brenlow");
    EXPECT_TRUE(controller.IsConnected());
    EXPECT_EQ(m.GetInfoTitle(), "Fake Spectro");

    m.SelectVendor("Datacolor");
    EXPECT_FALSE(controller.IsConnected());
    // Another vendor changes the selection as well: its first device is taken, so the device list
    // and the manager agree again.
    EXPECT_EQ(manager.GetSelection(), InstrumentSelection(1, FakeFamilies::kOtherVendorDevice));
    EXPECT_EQ(m.GetDevices(), std::vector<std::string>{FakeFamilies::kOtherVendorDevice});
    EXPECT_EQ(m.GetDeviceIndex(), 0);
    EXPECT_EQ(m.GetInfoTitle(), "?");
    // The vendor list is filled once and keeps the user's choice.
    EXPECT_EQ(m.GetVendors().size(), 2u);
    EXPECT_EQ(m.GetVendorIndex(), 1);
}

TEST_F(SetupDialogTest, AnotherDeviceDisconnectsUntilTheNextSearch) {
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);

    // As with the vendor, choosing the current device again leaves the connection alone.
    m.SelectDevice(FakeFamilies::kSpectro);
    EXPECT_TRUE(controller.IsConnected());

    m.SelectDevice(FakeFamilies::kDensito);
    EXPECT_FALSE(controller.IsConnected());
    EXPECT_EQ(manager.GetSelection().GetDevice(), FakeFamilies::kDensito);
    // The list keeps its entries and only the chosen index moves, from 4 to 5.
    EXPECT_EQ(m.GetDeviceIndex(), 5);
    EXPECT_EQ(m.GetInfoTitle(), "?");
    EXPECT_FALSE(m.AreInstrumentButtonsEnabled());

    // The fake world still answers on COM3 at 9600, so the search finds an instrument for the new
    // selection.
    m.Search();
    EXPECT_TRUE(controller.IsConnected());
    EXPECT_EQ(m.GetSerialNumber(), "4711");
}

TEST_F(SetupDialogTest, ScanningTableGroupFollowsTheInstrumentObject) {
    world.hasScan = true;
    QMTEinstellungModel& m = Open();
    // The fake has a table, but no instrument object exists before the search, so the group stays
    // hidden.
    EXPECT_FALSE(m.IsScanTableShown());
    ConnectOnCom3(m);
    EXPECT_TRUE(m.IsScanTableShown());
    EXPECT_EQ(m.GetHeight(), 480);
    EXPECT_EQ(m.GetScanTitle(), "Fake Table");
    EXPECT_EQ(m.GetScanSerialNumber(), "815");
    EXPECT_EQ(m.GetScanFirmwareVersion(), "1.02");

    // Without an instrument object the group keeps what it showed.
    m.Disconnect();
    EXPECT_EQ(manager.GetInstrument(), nullptr);
    // The instrument's own fields go back to "?" at once, while the scanning table group and the
    // height wait for the next instrument object.
    EXPECT_FALSE(m.AreInstrumentButtonsEnabled());
    EXPECT_EQ(m.GetSerialNumber(), "?");
    EXPECT_TRUE(m.IsScanTableShown());
    EXPECT_EQ(m.GetHeight(), 480);

    // An instrument without a table hides it again.
    world.hasScan = false;
    // The search creates a new instrument object, and its missing table takes the height from 480
    // back to 385.
    m.Search();
    EXPECT_FALSE(m.IsScanTableShown());
    EXPECT_EQ(m.GetHeight(), 385);
}

TEST_F(SetupDialogTest, CalibrationReportsItsOutcome) {
    struct Case {
        std::optional<int> fails;
        bool error;
        std::string text;
    };
    // Only the failure 5 has a text of its own. 0 and -1 share the general one, so 0 is an error
    // like the others and does not mean success; success is the empty value.
    const Case cases[] = {
        {std::nullopt, false, "The calibration was successful."},
        {5, true, "The second calibration step failed."},
        {0, true, "The calibration failed."},
        {-1, true, "The calibration failed."},
    };
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);
    for (const Case& c : cases) {
        world.calibrationFails = c.fails;
        // A new recorder for each case, so the count of one box holds for this calibration alone.
        BoxRecorder boxes;
        m.Calibrate();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].error, c.error);
        EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    }
    // Failed calibrations count as well: four cases, four calls. A failure does not end the
    // connection either.
    EXPECT_EQ(world.calibrations, 4);
    EXPECT_TRUE(controller.IsConnected());
}

TEST_F(SetupDialogTest, CloseStoresTheChoiceWhenConnected) {
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);
    // The recorder would answer No. Close() returning true without a box shows that no question is
    // asked while an instrument is connected.
    BoxRecorder boxes(MessageBox::No);
    EXPECT_TRUE(m.Close());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(sandbox.UserKey("Settings", "Vendor"), "Talvex Brenlow");
    EXPECT_EQ(sandbox.UserKey("Settings", "Device"), "Fake Spectro");
    // The port is stored by its number counted from zero, so COM3 becomes "2".
    EXPECT_EQ(sandbox.UserKey("Settings", "Port"), "2");
    EXPECT_EQ(sandbox.UserKey("Settings", "Baudrate"), "9600");
}

TEST_F(SetupDialogTest, CloseWithoutInstrumentNeedsTheUsersYes) {
    QMTEinstellungModel& m = Open();
    {
        // The inner block ends this recorder before the next one with the other answer is made.
        BoxRecorder boxes(MessageBox::No);
        EXPECT_FALSE(m.Close());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].style, MessageBox::YesNo);
        EXPECT_EQ(boxes.Boxes()[0].text, "No instrument is connected. Close the settings anyway?");
        // A refused close must write nothing, not even empty values.
        EXPECT_EQ(sandbox.UserKey("Settings", "Vendor"), "<missing>");
        EXPECT_EQ(sandbox.UserKey("Settings", "Device"), "<missing>");
    }
    BoxRecorder boxes(MessageBox::Yes);
    EXPECT_TRUE(m.Close());
    // With Yes the vendor and device are stored as empty texts, which is not the same as missing.
    // The port is not written at all.
    EXPECT_EQ(sandbox.UserKey("Settings", "Vendor"), "");
    EXPECT_EQ(sandbox.UserKey("Settings", "Device"), "");
    EXPECT_EQ(sandbox.UserKey("Settings", "Port"), "<missing>");
}

TEST_F(SetupDialogTest, HighestSpeedIsSwitchedAndStoredAtOnce) {
    QMTEinstellungModel& m = Open();
    ConnectOnCom3(m);
    // Empties the manager's parameters, so the COM3 read at the end can only have come from the
    // connection in use.
    manager.SetConnectionParameters(ConnectionParameters("", ""));
    m.SetMaxSpeed(true);
    // The key is read right after the call and without Close(), so the switch is stored even if
    // the dialog is never closed properly.
    EXPECT_EQ(sandbox.UserKey("Port", "MaxSpeed"), "1");
    m.SetMaxSpeed(false);
    EXPECT_EQ(sandbox.UserKey("Port", "MaxSpeed"), "0");
    EXPECT_EQ(world.maxSpeedCalls, (std::vector<bool>{true, false}));
    // The stored parameters follow the connection in use.
    m.Disconnect();
    EXPECT_EQ(manager.GetConnectionParameters().GetPortText(), "COM3");
}

TEST_F(SetupDialogTest, SetupOpensTheFamilysSettingsOnlyWhenConnected) {
    QMTEinstellungModel& m = Open();
    // Without a connection the call must do nothing: the counter of opened settings stays at 0.
    m.Setup();
    EXPECT_EQ(world.accepts, 0);
    ConnectOnCom3(m);
    m.Setup();
    EXPECT_EQ(world.accepts, 1);
}

// The dialog on the offscreen platform.

TEST_F(SetupDialogTest, DialogHasItsControlsTextsAndPositions) {
    QMTEinstellung dialog(nullptr, &controller, ProbeFunction());
    EXPECT_EQ(dialog.size(), QSize(525, 385));
    EXPECT_EQ(dialog.windowTitle(), "Device settings");

    struct Placed {
        const char* name;
        QRect rect;
        const char* text;  // nullptr: not checked
    };
    const Placed groups[] = {
        {"instrumentGroup", QRect(5, 10, 300, 110), "Instrument"},
        {"portGroup", QRect(5, 130, 300, 115), "Port"},
        {"infoGroup", QRect(5, 260, 300, 80), "?"},
        {"scanGroup", QRect(5, 350, 300, 80), nullptr},
    };
    for (const Placed& p : groups) {
        auto* group = Child<QGroupBox>(&dialog, p.name);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->geometry(), p.rect) << p.name;
        if (p.text) {
            EXPECT_EQ(group->title(), p.text) << p.name;
        }
    }
    const Placed texts[] = {
        {"baudLabel", QRect(20, 187, 165, 16), "Baud rate"},
        {"serialLabel", QRect(20, 285, 170, 16), "Serial number"},
        {"serialValue", QRect(190, 285, 112, 16), "?"},
        {"softwareLabel", QRect(20, 310, 170, 16), "Software version"},
        {"softwareValue", QRect(190, 310, 112, 16), "?"},
        {"scanSerialLabel", QRect(20, 375, 170, 16), "Serial number"},
        {"scanSerialValue", QRect(190, 375, 112, 16), nullptr},
        {"scanSoftwareLabel", QRect(20, 395, 170, 16), "Software version"},
        {"scanSoftwareValue", QRect(190, 395, 112, 16), nullptr},
    };
    for (const Placed& p : texts) {
        auto* label = Child<QLabel>(&dialog, p.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), p.rect) << p.name;
        if (p.text) {
            EXPECT_EQ(label->text(), p.text) << p.name;
        }
    }
    struct List {
        const char* name;
        QPoint at;
        int width;
    };
    for (const List& l : {List{"vendorList", {20, 35}, 270}, List{"deviceList", {20, 80}, 270},
                          List{"portList", {20, 155}, 270}, List{"baudList", {190, 187}, 100}}) {
        auto* list = Child<QComboBox>(&dialog, l.name);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->pos(), l.at) << l.name;
        EXPECT_EQ(list->width(), l.width) << l.name;
    }
    auto* box = Child<QCheckBox>(&dialog, "maxSpeedBox");
    EXPECT_EQ(box->geometry(), QRect(20, 215, 274, 20));
    EXPECT_EQ(box->text(), "Highest speed");
    EXPECT_FALSE(box->isEnabled());

    auto* ports = Child<QComboBox>(&dialog, "portList");
    EXPECT_EQ(ports->itemText(0), "Search all ports");
    // The visible text joins port and device, while the item data holds the bare port name. Code
    // that looks for a port has to use the data.
    EXPECT_EQ(ports->itemText(1), "COM1  (/dev/ttyS0)");
    EXPECT_EQ(ports->itemData(1).toString(), "COM1");

    struct Button {
        const char* name;
        const char* text;
        bool enabled;
    };
    const Button buttons[] = {{"searchButton", "Search", true},        {"disconnectButton", "Disconnect", false},
                              {"aboutButton", "Info", true},           {"setupButton", "Setup", false},
                              {"calibrateButton", "Calibrate", false}};
    // Starts below zero so that a first button at y = 0 passes the strict comparison.
    int lastY = -1;
    for (const Button& b : buttons) {
        auto* button = Child<QToolButton>(&dialog, b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
        // Right of the groups, in bar order.
        EXPECT_GE(button->mapTo(&dialog, QPoint(0, 0)).x(), 305);
        EXPECT_GT(button->y(), lastY);
        lastY = button->y();
    }
    EXPECT_EQ(Child<QPushButton>(&dialog, "closeButton")->text(), "Close");
    // The dialog is not shown in this test, so the check asks whether the group itself is hidden.
    EXPECT_FALSE(Child<QGroupBox>(&dialog, "scanGroup")->isVisibleTo(&dialog));

    // The logo: centred in the strip right of the groups, 100 above the bottom bar.
    auto* logo = Child<QLabel>(&dialog, "logo");
    auto* bottomBar = Child<QWidget>(&dialog, "bottomBar");
    // QRect::bottom() is the last row inside the rectangle, hence height - 1 for a bar that ends
    // with the dialog.
    EXPECT_EQ(bottomBar->geometry().bottom(), dialog.height() - 1);
    // The strip runs from 305 to 525, so its middle is 305 + 110 = 415; half the logo's width is
    // taken off that.
    EXPECT_EQ(logo->x(), 305 + (525 - 305) / 2 - logo->width() / 2);
    EXPECT_EQ(logo->y(), bottomBar->y() - 100);
}

TEST_F(SetupDialogTest, DialogSearchesWhatTheListsSayAndRestsMeanwhile) {
    world.hasScan = true;
    world.answer = [](unsigned short port, unsigned baud) { return port == 2 && baud == 9600; };
    // Should a question come up unexpectedly, it is answered with No. The close at the end then
    // fails the test instead of blocking it.
    BoxRecorder boxes(MessageBox::No);
    QMTEinstellung dialog(nullptr, &controller, ProbeFunction());

    auto choose = [&](const char* name, const QString& data) {
        auto* list = Child<QComboBox>(&dialog, name);
        int index = list->findData(data);
        // Ports are found by their data, "COM3"; an entry that has no matching data is looked up
        // by its visible text.
        if (index < 0) index = list->findText(data);
        ASSERT_GE(index, 0) << data.toStdString();
        list->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
        // the signal is sent by hand.
        emit list->activated(index);
    };
    choose("portList", "COM3");
    choose("baudList", "9600");
    bool enabledInside = true;
    // Looks at the dialog while the search is inside its connection attempt, when the controls
    // must not take input.
    world.duringConnect = [&] { enabledInside = dialog.isEnabled(); };
    Child<QToolButton>(&dialog, "searchButton")->click();

    EXPECT_FALSE(enabledInside);
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(world.attempts, (std::vector<std::pair<unsigned short, unsigned>>{{2, 9600}}));
    EXPECT_EQ(Child<QGroupBox>(&dialog, "infoGroup")->title(), "Fake Spectro");
    EXPECT_EQ(Child<QLabel>(&dialog, "serialValue")->text(), "4711");
    EXPECT_TRUE(Child<QToolButton>(&dialog, "calibrateButton")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>(&dialog, "maxSpeedBox")->isEnabled());
    EXPECT_EQ(dialog.size(), QSize(525, 480));
    EXPECT_TRUE(Child<QGroupBox>(&dialog, "scanGroup")->isVisibleTo(&dialog));
    EXPECT_EQ(Child<QGroupBox>(&dialog, "scanGroup")->title(), "Fake Table");
    // The bottom bar is 40 high, so the logo sits at 480 - 40 - 100 = 340. It has moved down with
    // the bar as the dialog grew from 385.
    EXPECT_EQ(Child<QLabel>(&dialog, "logo")->y(), 480 - 40 - 100);
    SaveScreenshot(&dialog, "device-settings.png");

    // The close button ends the dialog with 1 once the choice is stored.
    Child<QPushButton>(&dialog, "closeButton")->click();
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(sandbox.UserKey("Settings", "Port"), "2");
}

TEST_F(SetupDialogTest, DialogStaysOpenWhenTheUserWantsNoClosingWithoutInstrument) {
    QMTEinstellung dialog(nullptr, &controller, ProbeFunction());
    BoxRecorder boxes(MessageBox::No);
    Child<QPushButton>(&dialog, "closeButton")->click();
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    // The dialog was not ended, so its result is still the initial 0; an accepted close gives 1.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(sandbox.UserKey("Settings", "Device"), "<missing>");
}

TEST_F(SetupDialogTest, UnattendedRunDoesNotWait) {
    ::setenv("VIREON_UNATTENDED", "1", 1);
    QMTEinstellung dialog(nullptr, &controller, ProbeFunction());
    // With the variable set, Execute() has to come back on its own with 0. Nobody closes the
    // dialog here, so waiting would hang the test run.
    EXPECT_EQ(dialog.Execute(), 0);
    ::unsetenv("VIREON_UNATTENDED");
}

}  // namespace
