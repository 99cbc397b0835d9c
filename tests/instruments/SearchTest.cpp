// The instrument manager and the connection search, with fake instruments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Config.h"
#include "ConnectionController.h"
#include "DriverFolder.h"
#include "InstrumentException.h"
#include "InstrumentManager.h"
#include "InstrumentTestKit.h"
#include "PrivateFolders.h"
#include "TalvexInstrument.h"

using namespace instrumenttest;
using Lines = std::vector<std::string>;
using Attempts = std::vector<std::pair<unsigned short, unsigned>>;

namespace {

// Runs the real manager and controller over fake instruments whose behaviour a shared script
// decides. A test fills in the script, SearchOver() hands the port and rate lists to the manager
// and runs the whole search before it returns, and the test then reads the recorded attempts, the
// log and the user ini. The progress is scripted too, so a test can abort from inside an attempt.
// Further down, the device list is built from driver folders made in a temporary directory, and
// driver names are checked before they become paths.
class ScriptedProgress : public SearchProgress {
public:
    // Holds references to the fixture's members, so a flag raised in the middle of a search is
    // seen at the next Aborted(), and the draw count outlives the progress object.
    explicit ScriptedProgress(bool& aborted, int& draws) : mAborted(aborted), mDraws(draws) {}
    void Start() override {}
    void DrawProgress() override { ++mDraws; }
    bool Aborted() override { return mAborted; }

private:
    bool& mAborted;
    int& mDraws;
};

class SearchTest : public ::testing::Test {
protected:
    SearchTest() : family(script), controller(&manager) {
        controller.SetProgressFactory([this] { return std::make_unique<ScriptedProgress>(aborted, draws); });
        // Selecting puts the rates of the instrument's kind into the manager's connection
        // parameters, so it has to come before SearchOver() stores the test's own lists.
        manager.SelectInstrument({0, FakeFamily::kId});
    }

    // The ports are a set, so they are tried in ascending order and without duplicates; the rates
    // are a vector and keep the order given.
    void SearchOver(std::set<unsigned short> ports, std::vector<unsigned> bauds) {
        ConnectionParameters params;
        params.GetPorts() = std::move(ports);
        params.SetBaudRates(std::move(bauds));
        manager.SetConnectionParameters(params);
        controller.Connect();
    }
    Lines SearchLog() const { return sandbox.LogLines("Connect"); }

    // Members are built in this order and destroyed in reverse: the script must exist before the
    // family that takes it, and the manager before the controller that points to it.
    Sandbox sandbox;
    FakeScript script;
    FakeFamily family;
    InstrumentManager manager;
    ConnectionController controller;
    bool aborted = false;
    int draws = 0;
};

TEST_F(SearchTest, TriesEveryPortWithEveryRateInOrder) {
    // The set turns {1, 0} into 0, 1, and each port goes through the whole rate list before the
    // next one: 2 ports by 2 rates make 4 attempts.
    SearchOver({1, 0}, {9600, 57600});
    EXPECT_EQ(script.attempts, Attempts({{0, 9600}, {0, 57600}, {1, 9600}, {1, 57600}}));
    // The log counts ports from one, so port 0 appears as COM1 and port 1 as COM2.
    EXPECT_EQ(SearchLog(), Lines({"Connect", "Disconnected", "Search: COM1, 9600", "Connect device",
                                  "Search: COM1, 57600", "Connect device", "Search: COM2, 9600", "Connect device",
                                  "Search: COM2, 57600", "Connect device", "Not found"}));
    EXPECT_FALSE(manager.IsConnected());
    // The last attempt's object stays held, unconnected; the others are gone.
    ASSERT_TRUE(manager.GetInstrument());
    EXPECT_EQ(script.created - script.destroyed, 1);
    EXPECT_EQ(draws, 8);  // before each attempt and once inside each
}

TEST_F(SearchTest, StopsAtTheFirstInstrumentThatAnswers) {
    // Port 1 at 9600 is the third of six combinations; the other three must not be tried.
    script.answer = [](unsigned short port, unsigned baud) { return port == 1 && baud == 9600; };
    SearchOver({0, 1, 2}, {9600, 57600});
    EXPECT_EQ(script.attempts, Attempts({{0, 9600}, {0, 57600}, {1, 9600}}));
    Lines log = SearchLog();
    // The next check steps back two lines from the end, which is undefined on a shorter log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), Lines({"Connect device", "Connected"}));
    EXPECT_TRUE(manager.IsConnected());
    EXPECT_EQ(script.applied, 1);
    EXPECT_EQ(script.measurementChecks, 1);  // a notice from before is dropped
    // Success narrows the parameters from the lists searched to the one pair that answered.
    EXPECT_EQ(Fields(manager.GetConnectionParameters()), Fields(ConnectionParameters(1, 9600)));
    EXPECT_TRUE(controller.IsConnected());
    EXPECT_FALSE(manager.IsAtMaxSpeed());  // only Talvex instruments have a highest speed
}

TEST_F(SearchTest, AbortEndsTheSearchAfterTheRunningAttempt) {
    // The attempt is already recorded when this hook runs, so size 2 means the second attempt is
    // under way. It runs to its end, and the third of the four combinations is not started.
    script.duringConnect = [this] {
        if (script.attempts.size() == 2) aborted = true;
    };
    SearchOver({0, 1}, {9600, 57600});
    EXPECT_EQ(script.attempts.size(), 2u);
    EXPECT_EQ(SearchLog().back(), "Aborted");
    EXPECT_FALSE(manager.IsConnected());
}

TEST_F(SearchTest, FailingAttemptEndsOnlyThatAttempt) {
    // Port 0 throws at both rates, hence the count of 2 below; port 1 throws a different type at
    // each rate. An InstrumentException is logged by its code, the others by their text. The fifth
    // attempt answers, so port 2 at 19200 is left out.
    script.answer = [](unsigned short port, unsigned baud) -> bool {
        if (port == 0) throw std::runtime_error("Could not open port");
        if (port == 1 && baud == 9600) throw InstrumentException(4);
        if (port == 1) throw std::logic_error("bad reply");
        return true;
    };
    SearchOver({0, 1, 2}, {9600, 19200});
    EXPECT_EQ(script.attempts, Attempts({{0, 9600}, {0, 19200}, {1, 9600}, {1, 19200}, {2, 9600}}));
    Lines log = SearchLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Attempt failed: Could not open port"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Attempt failed: instrument error 4"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Attempt failed: bad reply"), 1);
    EXPECT_EQ(log.back(), "Connected");
    EXPECT_TRUE(manager.IsConnected());
}

TEST_F(SearchTest, EmptyListsTryNothing) {
    SearchOver({}, {9600});
    EXPECT_TRUE(script.attempts.empty());
    EXPECT_EQ(SearchLog(), Lines({"Connect", "Disconnected", "Not found"}));
    // With no attempt no instrument object is made, unlike a search that fails, which keeps its
    // last one.
    EXPECT_FALSE(manager.GetInstrument());
    controller.SetMaxSpeed(true);  // nothing to switch
    SearchOver({0}, {});
    EXPECT_TRUE(script.attempts.empty());
}

TEST_F(SearchTest, SearchDoesNotNestIntoItself) {
    // The hook calls Connect() again from inside each attempt. That call must log its refusal and
    // return; if it started a search, that search's attempts would call the hook again without
    // end. Two attempts give two refusals.
    script.duringConnect = [this] {
        EXPECT_TRUE(controller.IsSearching());
        controller.Connect();
    };
    script.answer = [](unsigned short port, unsigned) { return port == 1; };
    SearchOver({0, 1}, {9600});
    EXPECT_EQ(script.attempts, Attempts({{0, 9600}, {1, 9600}}));
    Lines log = SearchLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Search already running"), 2);
    EXPECT_EQ(log.back(), "Connected");
    EXPECT_TRUE(manager.IsConnected());
    EXPECT_FALSE(controller.IsSearching());
}

TEST_F(SearchTest, DisconnectDuringAnAttemptIsSafe) {
    // A nested event drops the instrument while its attempt still runs.
    script.duringConnect = [this] { controller.Disconnect(); };
    // The fake still reports success after the nested Disconnect(), so the search has to notice
    // that its instrument was dropped. It must not count the attempt as connected, apply settings
    // or go on to port 1.
    script.answer = [](unsigned short, unsigned) { return true; };
    SearchOver({0, 1}, {9600});
    EXPECT_EQ(script.attempts.size(), 1u);
    EXPECT_EQ(SearchLog().back(), "Aborted");
    EXPECT_FALSE(manager.GetInstrument());
    EXPECT_FALSE(manager.IsConnected());
    EXPECT_EQ(script.applied, 0);
    EXPECT_EQ(script.disconnects, 2);  // by the nested call, and the found port released
    EXPECT_EQ(script.created, script.destroyed);
}

TEST_F(SearchTest, ThrowingConnectionStateCountsAsNotConnected) {
    script.answer = [](unsigned short, unsigned) { return true; };
    SearchOver({3}, {9600});
    ASSERT_TRUE(manager.IsConnected());

    ConnectionParameters stored;
    // Port 5 is stored while the link runs on port 3, so the later comparison shows that the
    // parameters come from the stored choice once the instrument no longer counts as connected.
    stored.SetPort(5);
    manager.SetConnectionParameters(stored);
    script.isConnectedThrows = true;
    manager.UpdateConnected();
    EXPECT_FALSE(manager.IsConnected());
    EXPECT_FALSE(controller.IsConnected());
    EXPECT_EQ(Fields(manager.GetConnectionParameters()), Fields(stored));
    // Differs from the stored 5, so a save that wrote the stored port would show up; without a
    // connection the key must keep its value.
    UserConfig::Instance().WriteKey("Settings", "Port", "3");
    controller.SaveSettings();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), "");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Port"), "3");
}

TEST_F(SearchTest, SaveSettingsWritesTheChoiceOnlyWhenConnected) {
    // These values differ from the 0 and 9600 searched below, so a save after the failed search
    // would be visible. Vendor and device read back empty in that case, while port and rate stay
    // untouched.
    UserConfig::Instance().WriteKey("Settings", "Port", "7");
    UserConfig::Instance().WriteKey("Settings", "Baudrate", "4800");
    SearchOver({0}, {9600});
    controller.SaveSettings();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Vendor"), "");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), "");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Port"), "7");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Baudrate"), "4800");

    script.answer = [](unsigned short, unsigned) { return true; };
    // Everything answers, so the first combination wins: port 0 at 19200, the first rate listed
    // and not the lowest.
    SearchOver({0, 1, 2}, {19200, 9600});
    controller.SaveSettings();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Vendor"), "Talvex");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), FakeFamily::kId);
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Port"), "0");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Baudrate"), "19200");
}

TEST_F(SearchTest, SelectInstrumentTakesTheRatesOfItsKind) {
    ConnectionParameters stored(4, 1200);
    manager.SetConnectionParameters(stored);
    script.baudRates = {};  // a kind that offers no rates of its own
    // Selecting replaces the rates, here 1200 by an empty list, but keeps port 4.
    manager.SelectInstrument({0, FakeFamily::kId});
    EXPECT_EQ(manager.GetConnectionParameters().GetPorts(), std::set<unsigned short>({4}));
    EXPECT_TRUE(manager.GetConnectionParameters().GetBaudRates().empty());
    EXPECT_FALSE(manager.GetInstrument());  // the probe object is not kept

    manager.SelectInstrument({0, kTalvexIdEn});
    ConnectionParameters defaults;
    defaults.SetDefaultBaudRates();
    EXPECT_EQ(manager.GetConnectionParameters().GetBaudRates(), defaults.GetBaudRates());
    EXPECT_EQ(manager.GetSelection(), InstrumentSelection(0, kTalvexIdEn));
}

TEST_F(SearchTest, RefreshLetsTheInstrumentCheckItself) {
    manager.RefreshConnected();  // no instrument: nothing to ask
    EXPECT_EQ(script.polls, 0);
    script.answer = [](unsigned short, unsigned) { return true; };
    SearchOver({0}, {9600});
    // The count of 1 below also shows that the search itself does not poll.
    manager.RefreshConnected();
    EXPECT_EQ(script.polls, 1);
    EXPECT_TRUE(manager.IsConnected());
    manager.Disconnect();
    EXPECT_FALSE(manager.GetInstrument());
    EXPECT_FALSE(manager.IsConnected());
}

// Points the program directory at the sandbox, so the driver folder starts out absent and holds
// just what a test creates. The environment belongs to the whole process, so the destructor sets
// the private directory again for the tests that follow.
class DeviceListTest : public ::testing::Test {
protected:
    DeviceListTest() { ::setenv("VIREON_PROGRAM_DIR", sandbox.Dir().Path().c_str(), 1); }
    ~DeviceListTest() override { ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1); }
    // The content is no loadable library, so the device list has to be built from the paths alone.
    void MakeFile(const std::string& relative) {
        std::filesystem::path path = std::filesystem::path(sandbox.Dir().Path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    Sandbox sandbox;
};

TEST_F(DeviceListTest, VendorsAndDevices) {
    InstrumentManager manager;
    // Without a driver folder: the server's own families only.
    EXPECT_EQ(manager.GetVendors(), std::vector<int>({0, 1}));
    EXPECT_EQ(manager.GetDeviceNames(0), std::vector<std::string>({kTalvexIdEn, "T42, T81, T83, QS21, QS23, T72", "T71, T75", "KV 40"}));
    EXPECT_TRUE(manager.GetDeviceNames(2).empty());

    // A driver counts when a folder holds a regular file with the folder's own name and the ending
    // .so. Zeta and Alpha qualify and come back sorted, after the built-in families. The others
    // each break one condition: another file name, another ending, no folder of its own, a
    // directory in place of the file.
    MakeFile("Drivers/Ostelk/Zeta/Zeta.so");
    MakeFile("Drivers/Ostelk/Alpha/Alpha.so");
    MakeFile("Drivers/Ostelk/NoLib/Other.so");
    MakeFile("Drivers/Ostelk/Windows/Windows.dll");
    MakeFile("Drivers/Ostelk/Loose.so");
    std::filesystem::create_directories(std::filesystem::path(sandbox.Dir().Path()) / "Drivers/Ostelk/Dir/Dir.so");
    // The manager was built before these files existed, so the list has to be built again to pick
    // them up.
    manager.BuildDeviceList();
    EXPECT_EQ(manager.GetDeviceNames(0), std::vector<std::string>({kTalvexIdEn, "T42, T81, T83, QS21, QS23, T72", "T71, T75", "KV 40", "Alpha", "Zeta"}));
    EXPECT_EQ(DriverFolder::LibraryPath("Alpha"), sandbox.Dir().Path() + "/Drivers/Ostelk/Alpha/Alpha.so");
}

TEST(DriverFolderTest, OnlyPlainNamesBecomePaths) {
    // The explicit length 3 keeps the zero byte in the last name; without it the string would end
    // at "a", which is a plain name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../etc", "a/b", "/abs", std::string("a\0b", 3)}) {
        EXPECT_FALSE(DriverFolder::IsPlainName(bad)) << bad;
        EXPECT_EQ(DriverFolder::LibraryPath(bad), "") << bad;
    }
    // Dots are refused just as the whole names "." and ".."; three dots, a leading dot or a dot
    // inside are allowed.
    for (const std::string good : {"Alpha", "T71", "KV 40", "...", ".hidden", "a.b"})
        EXPECT_TRUE(DriverFolder::IsPlainName(good)) << good;
}

}  // namespace
