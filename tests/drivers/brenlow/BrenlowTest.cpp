// The driver-library family against fake driver libraries: the wrapper's
// defaults and sharing of the one library, the driver base's loading and
// initialisation thread, the generic driver and the instrument adapters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BrenlowInstrument.h"
#include "BrenlowTunevia.h"
#include "BwGeDr.h"
#include "CInstrumentWrapper.h"
#include "Config.h"
#include "InstrumentException.h"
#include "InstrumentVisitor.h"
#include "Pixora.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PrivateFolders.h"
#include "SearchProgressWindow.h"
#include "SetupDialogVisitor.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The installed copy of the fake library, found by path: the wrapper's
// own record of the library is what some tests take away.
std::string gFakePath;

// Finds an export in the fake library only if it is already loaded: RTLD_NOLOAD does not load it,
// and the dlclose gives back the reference just taken, so the helper does not change when the
// wrapper's release unmaps it. The function returned is usable only while somebody else holds the
// library, and is null when nobody does.
template <typename F> F Export(const char* name) {
    void* module = dlopen(gFakePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* symbol = module ? dlsym(module, name) : nullptr;
    if (module) dlclose(module);
    F function = nullptr;
    // Copies the bytes of the symbol's address, which avoids a direct cast from an object pointer
    // to a function pointer.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// The fake library's table of settings and call counts.
int FakeGet(const char* key) { return Export<int (*)(const char*)>("FakeGet")(key); }
// The settings live inside the loaded library, so a driver or the wrapper must have loaded it
// before a test can set or read one.
void FakeSet(const char* key, int value) { Export<void (*)(const char*, int)>("FakeSet")(key, value); }
std::string FakePort() { return Export<const char* (*)()>("FakePort")(); }
// A held initialisation lasts until it is let go.
void FakeHoldInit(bool held) { Export<void (*)(int)>("FakeHoldInit")(held); }

// Leaves the wrapper with no library loaded. Unload never releases a library
// without the count exports (the bare one); only the next Load replaces it.
// So a counting library takes its place and is released in turn.
void ReleaseLibrary(const std::string& counting) {
    // All tests in the process share this one wrapper, so a library left by one test would still
    // be there in the next.
    CInstrumentWrapper& w = InstrumentWrapper();
    while (w.GetReferenceCount() > 0) w.Unload();
    // A negative count means either no library or one without count exports. Loading the counting
    // library covers both: it replaces the bare one, its count becomes 1, and the Unload takes it
    // to 0, where it is released.
    if (w.GetReferenceCount() < 0 && w.Load(counting.c_str()) == 1) w.Unload();
}

class BrenlowTest : public ::testing::Test {
protected:
    // The order matters: ReleaseLibrary may have to load the counting library, so this test's
    // copies and gFakePath must be in place before it runs.
    void SetUp() override {
        ::setenv("VIREON_PROGRAM_DIR", mDir.Path().c_str(), 1);
        Install(FAKE_DRIVER_LIBRARY, "Fake One");
        Install(FAKE_BARE_LIBRARY, "Bare");
        gFakePath = LibraryPath("Fake One");
        ReleaseLibrary(gFakePath);
        UserConfig::Create(mDir.File("QMTSER.ini"));
        LogFile::Instance().SetPath(mDir.File("QMTSER.log"));
        // The stream is a temporary that closes here, so LoadText reads the complete file. Tests
        // compare the message boxes with these texts, and text 18 decides which device names
        // select the Pixora driver.
        std::ofstream(mDir.File("Device.en.txt"))
            << "[Brenlow]\n0 = Calibrate first.\n4 = Again?\n5 = Calibrated.\n[QMTEinstellung]\n18 = Pixora\n";
        Text::LoadText(mDir.File("Device"), 1);
        // Answers every message box at once, so that no test waits for a user, and keeps its text.
        // Boxes with a yes/no choice get mYesNoAnswer, the others Ok.
        MessageBox::SetResponder([this](const MessageBox::Request& request) {
            mBoxes.push_back(request.text);
            return request.style == MessageBox::YesNo ? mYesNoAnswer : MessageBox::Ok;
        });
        ::unsetenv("FAKE_DRIVER_CLOSED");
    }
    void TearDown() override {
        // The responder set in SetUp captures this fixture, so it has to go before the fixture
        // does.
        MessageBox::SetResponder({});
        Text::FreeResources();
        // Runs while mDir still exists, because the counting library may have to be loaded from
        // there once more.
        ReleaseLibrary(gFakePath);
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }
    // Folder and file bear the same name, as in "Drivers/Ostelk/Bare/Bare.so". The copy throws if
    // the file is already there, so a test can install a name only once.
    void Install(const std::string& library, const std::string& name) {
        const fs::path folder = fs::path(mDir.Path()) / "Drivers" / "Ostelk" / name;
        fs::create_directories(folder);
        fs::copy_file(library, folder / (name + ".so"));
    }
    std::string LibraryPath(const std::string& name) const {
        return mDir.Path() + "/Drivers/Ostelk/" + name + "/" + name + ".so";
    }

    testsupport::TempDir mDir;
    std::vector<std::string> mBoxes;
    // No by default, so a failing calibration is not repeated; with Yes and a library that keeps
    // failing, the question would come back each time.
    int mYesNoAnswer = MessageBox::No;
};

TEST_F(BrenlowTest, WrapperWithoutLibraryGivesTheDefaults) {
    CInstrumentWrapper& w = InstrumentWrapper();
    // The buffer is refilled before each call to tell three behaviours apart: the serial number
    // writes "n/a", the firmware version empties the text, and SetPort leaves its argument as it
    // was.
    char text[260] = "untouched";
    EXPECT_EQ(w.GetSerialNumber(text), -1);
    EXPECT_STREQ(text, "n/a");
    std::strcpy(text, "untouched");
    EXPECT_EQ(w.GetFirmwareVersion(text), -1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "untouched");
    EXPECT_EQ(w.SetPort(text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(w.GetParity(), 255);
    EXPECT_EQ(w.SetSpecularComponent(0), 31);
    EXPECT_EQ(w.SetUnsolicitedCallback(5), 31);
    EXPECT_EQ(w.IsConfiguredToProfile(nullptr, nullptr), 1);
    EXPECT_EQ(w.ControlPanel(), -1);
    EXPECT_EQ(w.IsProfiled(), 0);
    EXPECT_EQ(w.GetMode(), -1);
    // The largest 32-bit unsigned value, that is -1 seen as unsigned.
    EXPECT_EQ(w.GetDefaultBaudRate(), 4294967295u);
    EXPECT_EQ(w.GetDriverInstance(), nullptr);
    EXPECT_EQ(w.InitInstance(), 1);
    EXPECT_EQ(w.Unload(), 0);
    EXPECT_EQ(w.Load(LibraryPath("Missing").c_str()), 0);
}

TEST_F(BrenlowTest, WrapperForwardsAndRenamesExports) {
    CInstrumentWrapper& w = InstrumentWrapper();
    ASSERT_EQ(w.Load(LibraryPath("Fake One").c_str()), 1);
    EXPECT_EQ(FakeGet("refcount"), 1);
    // ControlPanel's own result is dropped.
    EXPECT_EQ(w.ControlPanel(), 0);
    EXPECT_EQ(FakeGet("control_panel_calls"), 1);
    w.SetLensMeduim();
    EXPECT_EQ(FakeGet("lens"), 2);
    w.SetApertureVerySmall();
    EXPECT_EQ(FakeGet("aperture"), 4);
    // The wrapper's name for this call differs from the fake's setting, so the answer 1 shows that
    // the two are joined.
    FakeSet("tunevia_expired", 1);
    EXPECT_EQ(w.IsEmbeddedProfileExpired(), 1);
    // A library that lacks an export still answers the default.
    EXPECT_EQ(w.GetParity(), 255);
    EXPECT_EQ(w.SetUnsolicitedCallback(5), 31);
    // A failed load keeps the earlier library.
    EXPECT_EQ(w.Load(LibraryPath("Missing").c_str()), 0);
    // Still 1: the failed load neither released the earlier library nor counted it a second time.
    EXPECT_EQ(FakeGet("refcount"), 1);
}

TEST_F(BrenlowTest, WrapperSharesALibraryInUseAndReleasesItAtCountZero) {
    CInstrumentWrapper& w = InstrumentWrapper();
    ASSERT_EQ(w.Load(LibraryPath("Fake One").c_str()), 1);
    void* first = w.GetDriverInstance();
    // Pretends that two users hold the library. The next Load must then join them, raising the
    // count to 3 and keeping the same driver instance, instead of starting afresh.
    FakeSet("refcount", 2);
    ASSERT_EQ(w.Load(LibraryPath("Fake One").c_str()), 1);
    EXPECT_EQ(w.GetDriverInstance(), first);
    EXPECT_EQ(FakeGet("refcount"), 3);
    w.Unload();
    EXPECT_EQ(FakeGet("refcount"), 2);
    EXPECT_EQ(std::getenv("FAKE_DRIVER_CLOSED"), nullptr);
    // The count goes from 2 to 1 and then to 0, and only at 0 is the library closed.
    w.Unload();
    w.Unload();
    // The library's own table cannot be asked once it is unloaded, so the fake leaves word of its
    // closing in the environment, which outlives it.
    EXPECT_STREQ(std::getenv("FAKE_DRIVER_CLOSED"), "1");
    EXPECT_EQ(w.GetDriverInstance(), nullptr);
    EXPECT_EQ(w.GetReferenceCount(), -1);
}

TEST_F(BrenlowTest, LibraryWithoutDriverExportsIsNotUsable) {
    // The bare library loads but records no driver instance, and without one the driver counts as
    // not loaded.
    BwGeDr driver("Bare");
    EXPECT_FALSE(driver.IsLoaded());
    EXPECT_FALSE(driver.Initialize());
    EXPECT_FALSE(driver.Open(0, 9600));
    // Its one export still answers; the missing ones give their defaults.
    EXPECT_EQ(driver.GetSWVersion(), "2.31");
    EXPECT_EQ(driver.GetSerialNumber(), "");
    // Device type 2 is also the answer when no geometry can be asked.
    EXPECT_EQ(driver.GetDeviceType(), 2);
}

TEST_F(BrenlowTest, NamesThatAreNoFolderNamesAreNeverLoaded) {
    // Names with a path separator, the empty name and ".." are turned down. The empty library path
    // shows that no path was made from them at all.
    for (const char* name : {"../Fake One", "Fake One/../Fake One", "", ".."}) {
        BwGeDr driver(name);
        EXPECT_FALSE(driver.IsLoaded()) << name;
        EXPECT_EQ(driver.GetLibraryPath(), "") << name;
    }
    BwGeDr missing("Nobody");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_FALSE(missing.Open(0, 9600));
}

// A library that is not used says why in the log, in the loader's words.
TEST_F(BrenlowTest, ALibraryNotLoadedLogsTheReason) {
    const fs::path broken = fs::path(mDir.Path()) / "Drivers" / "Ostelk" / "Broken";
    fs::create_directories(broken);
    std::ofstream(broken / "Broken.so") << "not a library\n";
    // Makes the same failing dlopen and takes the loader's message, so the expected log text is
    // right whatever wording this system uses. The message is read directly after the failure, as
    // the next dl call could replace it.
    auto loaderSays = [](const std::string& path) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_EQ(module, nullptr) << path;
        return std::string(dlerror());
    };
    // Four different reasons: no such file, a file the loader cannot read as a library, a library
    // without a driver instance, and a name that is turned down before the loader is asked.
    const struct {
        std::string device, logged;
    } cases[] = {
        {"Nobody", "Driver library not loaded: " + loaderSays(LibraryPath("Nobody"))},
        {"Broken", "Driver library not loaded: " + loaderSays(LibraryPath("Broken"))},
        {"Bare", "Driver library not used: " + LibraryPath("Bare") + " is no driver library (it records no driver instance)"},
        {"../Fake One", "Driver library not loaded: \"../Fake One\" names no driver folder"},
    };
    for (const auto& c : cases) {
        BwGeDr driver(c.device);
        EXPECT_FALSE(driver.IsLoaded()) << c.device;
        // Brings the lines into the file before it is read back.
        LogFile::Instance().Flush();
        const std::vector<std::string> log = testsupport::ReadLines(mDir.File("QMTSER.log"));
        EXPECT_NE(testsupport::FindLogLine(log, "QMTServ", c.logged), std::string::npos) << c.logged;
    }
}

TEST_F(BrenlowTest, InitialisationRunsOnAWorkerWhileTheGuiStaysAlive) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // The timer below needs an application object with an event loop. Qt keeps references to argc
    // and argv, so both are declared before it and outlive it.
    QCoreApplication app(argc, argv);
    BwGeDr driver("Fake One");
    ASSERT_TRUE(driver.IsLoaded());
    EXPECT_EQ(FakeGet("language_ENGLISH"), 1);
    // The initialisation ends only once a timer of the GUI thread has run.
    FakeHoldInit(true);
    bool timerRan = false;
    // The timer fires only if Initialize keeps serving events on this thread. If Initialize simply
    // blocked, the hold would not be lifted and the test would hang instead of failing.
    QTimer::singleShot(0, [&] {
        timerRan = true;
        FakeHoldInit(false);
    });
    EXPECT_TRUE(driver.Initialize());
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(FakeGet("readhead_38"), 1);

    FakeSet("init_ms", 0);
    // A result other than 0 fails the initialisation. The readhead_38 count then stays at 1
    // although the library was initialised a second time, so that call follows a successful start
    // only.
    FakeSet("init", 3);
    EXPECT_FALSE(driver.Initialize());
    EXPECT_EQ(FakeGet("readhead_38"), 1);
    EXPECT_EQ(FakeGet("initialize_calls"), 2);
}

TEST_F(BrenlowTest, OpenSetsUpTheLineAndIdentityComesFromTheLibrary) {
    BwGeDr driver("Fake One");
    // Port numbers count from 0, so port 3 is opened as "COM4:".
    ASSERT_TRUE(driver.Open(3, 19200));
    EXPECT_EQ(FakePort(), "COM4:");
    EXPECT_EQ(FakeGet("set_baud"), 19200);
    EXPECT_EQ(FakeGet("set_bytesize"), 8);
    EXPECT_EQ(driver.GetSWVersion(), "2.31");
    EXPECT_EQ(driver.GetSerialNumber(), "SN-0042");
    EXPECT_EQ(driver.GetDefaultBaudRate(), 9600u);
    // A serial number answers the presence probe without asking the head.
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_EQ(FakeGet("readhead_2"), 0);
    // Without a serial number each probe asks the head, and the answer follows "present": first
    // false, then true. That makes the two calls counted below.
    FakeSet("has_serial", 0);
    EXPECT_FALSE(driver.IsConnected());
    FakeSet("present", 1);
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_EQ(FakeGet("readhead_2"), 2);

    // The library still reports no serial number here. After CheckDevice the number comes from the
    // head instead.
    EXPECT_TRUE(driver.CheckDevice());
    EXPECT_EQ(driver.GetSerialNumber(), "HEAD-4711");

    // Geometry 7 is unknown and gets the same type as geometry 1.
    const std::pair<int, int> types[] = {{0, 32}, {1, 2}, {2, 512}, {7, 2}};
    for (auto [geometry, type] : types) {
        FakeSet("geometry", geometry);
        EXPECT_EQ(driver.GetDeviceType(), type) << geometry;
    }
}

TEST_F(BrenlowTest, SpectrumLandsOnThe36Bands) {
    struct Case {
        int start, end, interval;
        // band -> expected nm value (0 where nothing lands)
        std::vector<std::pair<int, float>> bands;
    };
    // The fake returns the wavelength itself as the value, so each band shows where it came from:
    // band i stands for 380 + 10 * i nm. With a 20 nm interval the bands between are interpolated:
    // band 3 is 410, halfway between 400 and 420. Bands outside the measured range stay 0, and
    // values outside 380 to 730 nm are dropped.
    const Case cases[] = {
        {400, 700, 10, {{0, 0}, {1, 0}, {2, 400}, {32, 700}, {33, 0}, {35, 0}}},
        {360, 780, 10, {{0, 380}, {35, 730}}},
        {400, 700, 20, {{1, 0}, {2, 400}, {3, 410}, {31, 690}, {32, 700}, {33, 0}}},
        {390, 730, 20, {{0, 0}, {1, 390}, {2, 400}, {34, 720}, {35, 730}}},
    };
    for (const Case& c : cases) {
        BwGeDr driver("Fake One");
        FakeSet("has_serial", 1);
        FakeSet("start", c.start);
        FakeSet("end", c.end);
        FakeSet("interval", c.interval);
        ASSERT_TRUE(driver.ExecMeasurement());
        float values[36];
        ASSERT_TRUE(driver.GetSpectrum(values));
        for (auto [band, nm] : c.bands)
            EXPECT_FLOAT_EQ(values[band], nm) << c.start << "-" << c.end << "/" << c.interval << " band " << band;
    }
}

TEST_F(BrenlowTest, MappingNeverReadsPastTheLibraryBuffer) {
    // With a start of -2000 nm and steps of 10, band 0 at 380 nm would be index 238 in a buffer of
    // three values. The mapping still succeeds but leaves all 36 bands at 0.
    double values[3] = {1, 2, 3};
    float out[36];
    // A start far below the visible range would index past the buffer.
    ASSERT_TRUE(BwGeDr::MapSpectrum(values, 3, 10, -2000, 730, out));
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // An interval of 5 nm is refused, and the mapping answers false.
    EXPECT_FALSE(BwGeDr::MapSpectrum(values, 3, 5, 380, 730, out));
}

TEST_F(BrenlowTest, FailedMeasurementKeepsTheSpectrum) {
    BwGeDr driver("Fake One");
    float before[36] = {};
    // Before the first measurement the driver answers true with zeros, so its callers cannot tell
    // from the result alone that nothing was measured.
    ASSERT_TRUE(driver.GetSpectrum(before));
    for (float v : before) EXPECT_EQ(v, 0.0f);
    ASSERT_TRUE(driver.ExecMeasurement());
    // Each round first sets both values back to good ones and then spoils one, so each failure has
    // a single cause: an interval the mapping refuses, or a measurement the library reports as
    // failed.
    for (auto [key, value] : {std::pair{"interval", 5}, std::pair{"measure", 4}}) {
        FakeSet("interval", 10);
        FakeSet("measure", 0);
        FakeSet(key, value);
        EXPECT_FALSE(driver.ExecMeasurement()) << key;
        float after[36];
        driver.GetSpectrum(after);
        // Band 2 keeps the 400 of the successful measurement. Holding it back from clients is the
        // task of the instrument adapter, not of the driver.
        EXPECT_FLOAT_EQ(after[2], 400.0f) << key;
    }
}

TEST_F(BrenlowTest, NotCalibratedPromptsCalibratesAndMeasures) {
    BwGeDr driver("Fake One");
    // The measurement finds the library not calibrated, asks the user, calibrates and then goes on
    // to measure.
    FakeSet("calibrated", 0);
    EXPECT_TRUE(driver.ExecMeasurement());
    EXPECT_EQ(FakeGet("calibrate_calls"), 1);
    EXPECT_EQ(mBoxes, (std::vector<std::string>{"Calibrate first.", "Calibrated."}));
    // The nested measurement and the one after it.
    EXPECT_EQ(FakeGet("measure_calls"), 2);

    // A failing calibration asks to repeat; yes repeats, no gives up.
    mBoxes.clear();
    FakeSet("calibrated", 0);
    FakeSet("calibrate", 5);
    mYesNoAnswer = MessageBox::No;
    EXPECT_FALSE(driver.ExecMeasurement());
    EXPECT_EQ(FakeGet("calibrate_calls"), 2);
    // The same box text as before with the question to repeat added. The answer No ends it after
    // one attempt, which takes the count from 1 to 2.
    EXPECT_EQ(mBoxes.back(), "Calibrate first.\n\nAgain?");

    // 45/0 instruments are never calibrated through the library.
    FakeSet("geometry", 0);
    EXPECT_FALSE(driver.Calibration());
    EXPECT_EQ(FakeGet("calibrate_calls"), 2);
}

TEST_F(BrenlowTest, LibraryThatNeverReportsCalibratedDoesNotNestForEver) {
    BwGeDr driver("Fake One");
    FakeSet("calibrated", 0);
    FakeSet("calibrate", 0);
    // Calibration "succeeds" but the library keeps saying not calibrated.
    FakeSet("geometry", 1);
    int rounds = 0;
    // Every box sets the library back to not calibrated, including the one that reports success.
    // Each measurement thus finds a reason to calibrate again.
    MessageBox::SetResponder([&](const MessageBox::Request&) {
        ++rounds;
        FakeSet("calibrated", 0);
        return MessageBox::Ok;
    });
    driver.ExecMeasurement();
    EXPECT_GT(rounds, 0);
    // Calibration measures and measuring can calibrate, so without a limit the two would call each
    // other until the stack ran out. The test demands an end, not an exact number of rounds.
    EXPECT_LE(FakeGet("calibrate_calls"), 4);
}

TEST_F(BrenlowTest, FilterComesFromModeAndSpecularOrTheUserIni) {
    BwGeDr driver("Fake One");
    struct Case {
        int geometry, mode, sc, filter;
    };
    // With geometry 1, mode 0 gives 8 for specular component 1 and 7 for the values 0 and 4; mode
    // 1 gives 9 and mode 2 gives 1. Geometry 0 gives 1 although mode and specular component are
    // set.
    for (const Case& c : {Case{1, 0, 0, 7}, Case{1, 0, 1, 8}, Case{1, 0, 4, 7}, Case{1, 1, 0, 9}, Case{1, 2, 0, 1},
                          Case{0, 1, 1, 1}}) {
        FakeSet("geometry", c.geometry);
        FakeSet("mode", c.mode);
        FakeSet("sc", c.sc);
        EXPECT_EQ(driver.GetFilter(), c.filter) << c.geometry << c.mode << c.sc;
    }
    FakeSet("geometry", 1);
    // The way back: each filter must set the mode and specular component from which GetFilter
    // derives it.
    for (auto [filter, mode, sc] : {std::tuple{7, 0, 0}, std::tuple{8, 0, 1}, std::tuple{9, 1, 0}}) {
        EXPECT_TRUE(driver.FilterDownload(filter)) << filter;
        EXPECT_EQ(FakeGet("mode"), mode);
        EXPECT_EQ(FakeGet("sc"), sc);
    }
    EXPECT_FALSE(driver.FilterDownload(5));

    UserConfig::Instance().WriteKey("Brenlow", "FixFilter", "5");
    // Mode is 1 here, left by filter 9. The download of 7 does set it to 0 and takes one
    // measurement, yet it answers false, as the filter read back is the fixed 5.
    const int measured = FakeGet("measure_calls");
    EXPECT_EQ(driver.GetFilter(), 5);
    EXPECT_FALSE(driver.FilterDownload(7));
    EXPECT_EQ(FakeGet("mode"), 0);
    EXPECT_EQ(FakeGet("measure_calls"), measured + 1);
}

TEST_F(BrenlowTest, IlluminantAndObserverKeepTheUsersChoice) {
    BwGeDr driver("Fake One");
    // The first read also writes the default into the user ini, which the next line checks.
    EXPECT_EQ(driver.GetIlluminant(), 1);
    EXPECT_EQ(UserConfig::Instance().ReadKey("Brenlow", "Illuminant"), "1");
    EXPECT_EQ(driver.GetObserver(), 0);
    EXPECT_EQ(UserConfig::Instance().ReadKey("Brenlow", "Observer"), "0");
    driver.SetMeasuringCondition(3, 1, 0);
    EXPECT_EQ(driver.GetIlluminant(), 3);
    EXPECT_EQ(driver.GetObserver(), 1);
    // The white base stays 1 although 0 was passed as the third value.
    EXPECT_EQ(driver.GetWhiteBase(), 1);
}

// Counts the visits to a Brenlow instrument. A call that went to another kind would land in an
// empty method and leave the count at 0.
struct Visitor : InstrumentVisitor {
    int brenlow = 0;
    void VisitTalvex(TalvexInstrument&) override {}
    void VisitBrenlow(BrenlowInstrument&) override { ++brenlow; }
    void VisitDatacolor(DatacolorInstrument&) override {}
    void VisitOrvana(OrvanaInstrument&) override {}
    void VisitPixora(PixoraInstrument&) override {}
    void VisitKV40(KV40Instrument&) override {}
};

TEST_F(BrenlowTest, InstrumentConnectsOnTheFirstPortAndRate) {
    BrenlowInstrument instrument(InstrumentSelection(0, "Fake One"));
    EXPECT_EQ(instrument.GetConnectionParameters().GetBaudRates(), std::vector<unsigned>{9600});
    EXPECT_FALSE(instrument.IsConnected());
    EXPECT_EQ(instrument.GetStatus(), 2);

    ConnectionParameters params;
    // Port 2 is the one opened, as "COM3:", although 5 is written first. Of the two rates it is
    // 9600.
    params.GetPorts() = {5, 2};
    params.SetBaudRates({9600, 19200});
    ASSERT_TRUE(instrument.Connect(params, {}));
    EXPECT_EQ(FakePort(), "COM3:");
    EXPECT_EQ(FakeGet("set_baud"), 9600);
    EXPECT_TRUE(instrument.IsConnected());
    EXPECT_EQ(instrument.GetStatus(), 0);
    EXPECT_EQ(instrument.GetDeviceName(), "FAKE ONE");
    EXPECT_EQ(instrument.GetSerialNumber(), "SN-0042");
    EXPECT_EQ(instrument.GetFirmwareVersion(), "2.31");
    EXPECT_EQ(instrument.GetGeometry(), 1);
    // The geometry follows the library at once, so it is not remembered from the time of
    // connecting.
    FakeSet("geometry", 0);
    EXPECT_EQ(instrument.GetGeometry(), 0);
    Visitor visitor;
    instrument.Accept(visitor);
    EXPECT_EQ(visitor.brenlow, 1);

    // Disconnect releases the library; the probe then fails.
    instrument.Disconnect();
    EXPECT_FALSE(instrument.IsConnected());
}

TEST_F(BrenlowTest, DriverFactoryChoosesByName) {
    // The name only has to contain text 18 of the language file, which SetUp made "Pixora", in
    // upper or lower case.
    for (const char* name : {"my PIXORA", "pixora"}) EXPECT_NE(dynamic_cast<Pixora*>(CreateBrenlowDriver(name).get()), nullptr);
    auto driver = CreateBrenlowDriver("Fake One");
    ASSERT_NE(dynamic_cast<BwGeDr*>(driver.get()), nullptr);
    EXPECT_TRUE(driver->IsLoaded());
    EXPECT_EQ(driver->GetDeviceName(), "FAKE ONE");
}

TEST_F(BrenlowTest, InstrumentWithoutItsLibraryDoesNotConnect) {
    BrenlowInstrument instrument(InstrumentSelection(0, "Nobody"));
    ConnectionParameters params;
    params.GetPorts() = {0};
    params.SetBaudRates({9600});
    EXPECT_FALSE(instrument.Connect(params, {}));
    EXPECT_FALSE(instrument.IsConnected());
    EXPECT_THROW(instrument.GetMeasurement().GetLastMesurement(), InstrumentException);
    // With no port to take, OpenPort must answer false. The list is cleared here so that the test
    // does not depend on what new parameters contain.
    ConnectionParameters empty;
    empty.GetPorts().clear();
    EXPECT_FALSE(instrument.OpenPort(empty));
}

TEST_F(BrenlowTest, ThrowAwayInstrumentLeavesTheLibraryOfTheLiveOne) {
    BrenlowInstrument live(InstrumentSelection(0, "Fake One"));
    ConnectionParameters params;
    params.GetPorts() = {0};
    params.SetBaudRates({9600});
    {
        // Both instruments hold the library when the temporary one ends at the closing brace. That
        // may only take back its own share, or the live instrument would lose its library in the
        // middle of a connection.
        BrenlowInstrument temporary(InstrumentSelection(0, "Fake One"));
        ASSERT_TRUE(live.Connect(params, {}));
    }
    EXPECT_TRUE(live.IsConnected());
    EXPECT_EQ(live.GetSerialNumber(), "SN-0042");
}

TEST_F(BrenlowTest, MeasurementMapsFiltersAndSpectrum) {
    BrenlowInstrument instrument(InstrumentSelection(0, "Fake One"));
    ConnectionParameters params;
    params.GetPorts() = {0};
    params.SetBaudRates({9600});
    ASSERT_TRUE(instrument.Connect(params, {}));
    MeasurementInterface& m = instrument.GetMeasurement();

    m.TriggerMeasurement();
    // Mode and specular component change after the trigger, and the spectrum still bears filter 8.
    // The filter is therefore read when the spectrum is fetched, not when it is measured.
    FakeSet("mode", 0);
    FakeSet("sc", 1);
    const Spectrum spectrum = m.GetLastMesurement();
    EXPECT_FLOAT_EQ(spectrum[2], 400.0f);
    EXPECT_EQ(spectrum.GetPhysicalConditions().GetFilter().GetType(), 8);
    const MeasuringCondition condition = m.GetMeasuringCondition();
    // The driver's default illuminant 1 becomes IllumClass(2, 65).
    EXPECT_EQ(condition.GetIlluminant(), IllumClass(2, 65));
    EXPECT_EQ(condition.GetObserver().GetType(), 0);

    EXPECT_EQ(m.IsSpecularExcluded(), 1);
    EXPECT_EQ(m.IsTransmission(), 0);
    const int measured = FakeGet("measure_calls");
    // Specular is already excluded, so this succeeds without the measurement that a real switch
    // can need.
    EXPECT_TRUE(m.SetSpecularExcluded(1));
    EXPECT_EQ(FakeGet("measure_calls"), measured);
    EXPECT_TRUE(m.SetTransmission(1));
    EXPECT_EQ(FakeGet("mode"), 1);
    EXPECT_EQ(m.IsTransmission(), 1);
    // Transmission counts as specular excluded, so reflection comes back so.
    EXPECT_TRUE(m.SetTransmission(0));
    EXPECT_EQ(FakeGet("mode"), 0);
    EXPECT_EQ(FakeGet("sc"), 1);
    EXPECT_TRUE(m.SetSpecularExcluded(0));
    EXPECT_EQ(FakeGet("sc"), 0);
    EXPECT_EQ(m.IsSpecularExcluded(), 0);
    // Both switches take only 0 and 1; with 2 they answer false.
    EXPECT_FALSE(m.SetSpecularExcluded(2));
    EXPECT_FALSE(m.SetTransmission(2));
    // Filter 1 is accepted and 0 refused, but GetFilter answers 0 even after the accepted one.
    EXPECT_TRUE(m.SetFilter(1));
    EXPECT_FALSE(m.SetFilter(0));
    EXPECT_EQ(m.GetFilter(), 0);
    EXPECT_TRUE(m.GetFilterList().empty());
    EXPECT_FALSE(m.IsMeasurementAvailable());
}

TEST_F(BrenlowTest, EmbeddedProfileStatus) {
    BrenlowInstrument instrument(InstrumentSelection(0, "Fake One"));
    // With the fake's initial settings there is no embedded profile to report, and the result is
    // null.
    EXPECT_EQ(instrument.CreateTunevia(), nullptr);
    struct Case {
        int supported, profiled, enabled, expired, status;
    };
    // An object comes back if the library supports the feature or is profiled, as the first case
    // shows with supported 0. Profiled gives status 1. Otherwise not enabled gives 3, enabled but
    // expired 2, and enabled and still valid 1.
    for (const Case& c : {Case{0, 1, 0, 0, 1}, Case{1, 0, 0, 0, 3}, Case{1, 0, 1, 1, 2}, Case{1, 0, 1, 0, 1}}) {
        FakeSet("tunevia_supported", c.supported);
        FakeSet("profiled", c.profiled);
        FakeSet("tunevia_enabled", c.enabled);
        FakeSet("tunevia_expired", c.expired);
        auto tunevia = instrument.CreateTunevia();
        ASSERT_NE(tunevia, nullptr);
        EXPECT_EQ(tunevia->GetStatus(), c.status);
        // The first object is still held, so a different address means that each call makes a new
        // one.
        EXPECT_NE(tunevia, instrument.CreateTunevia());
    }
    auto tunevia = instrument.CreateTunevia();
    tunevia->Enable(false);
    EXPECT_FALSE(tunevia->IsEnabled());
    tunevia->Enable(true);
    EXPECT_TRUE(tunevia->IsEnabled());
    EXPECT_EQ(tunevia->GetProfileTextA(), "?");
}

TEST_F(BrenlowTest, LibraryInUseWithoutARecordedInstanceStaysLoaded) {
    CInstrumentWrapper& w = InstrumentWrapper();
    ASSERT_EQ(w.Load(LibraryPath("Fake One").c_str()), 1);
    // The library is in use but no longer tells its driver instance, so the second Load cannot
    // share it through that record.
    FakeSet("no_instance", 1);
    ASSERT_EQ(w.Load(LibraryPath("Fake One").c_str()), 1);
    // Success means a library answers: its count went up, its exports work.
    EXPECT_EQ(w.GetReferenceCount(), 2);
    char text[16] = {};
    EXPECT_EQ(w.GetFirmwareVersion(text), 0);
    EXPECT_STREQ(text, "2.31");
}

TEST_F(BrenlowTest, LibraryTextsAreReadWithinTheBufferAsLatin1) {
    BwGeDr driver("Fake One");
    // Longer than the 260 bytes the libraries were made for.
    FakeSet("serial_length", 300);
    // The fake's text begins with e-acute, one byte in Latin-1 and two in UTF-8. The 300
    // characters therefore become 301 bytes, C3 A9 and 299 times S.
    EXPECT_EQ(driver.GetSerialNumber(), "\xC3\xA9" + std::string(299, 'S'));
    // A text that fills the whole buffer without a terminator is cut at its end.
    FakeSet("serial_length", static_cast<int>(DriverText::kCapacity));
    // Without a terminator the last character is given up, which leaves kCapacity - 1 characters.
    // The extra byte of the first one brings the size back to kCapacity.
    EXPECT_EQ(driver.GetSerialNumber().size(), DriverText::kCapacity);  // e-acute takes two bytes
}

// The connected instrument, measured and calibrated as the server does it.
class BrenlowAdapterTest : public BrenlowTest {
protected:
    // Keeps the instrument in the fixture, because the returned measurement interface belongs to
    // it. A second call replaces the instrument, and a reference from the first must not be used
    // after that.
    MeasurementInterface& Connected(const std::string& device) {
        instrument = std::make_unique<BrenlowInstrument>(InstrumentSelection(0, device));
        ConnectionParameters params;
        params.GetPorts() = {0};
        params.SetBaudRates({9600});
        EXPECT_TRUE(instrument->Connect(params, {}));
        return instrument->GetMeasurement();
    }
    // Returns the error code of the exception, or -1 if nothing was thrown. It cannot be 0 for
    // success, since 0 is itself a code, the one for a failed calibration.
    static int CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const InstrumentException& e) {
            return e.GetErrorCode();
        }
        return -1;
    }
    std::unique_ptr<BrenlowInstrument> instrument;
};

TEST_F(BrenlowAdapterTest, FailedMeasurementsAndCalibrationsThrowAndLeaveNoSpectrum) {
    MeasurementInterface& m = Connected("Fake One");
    // Nothing measured yet: the driver's zeros are no spectrum.
    EXPECT_EQ(CodeOf([&] { m.GetLastMesurement(); }), 2);
    m.TriggerMeasurement();
    EXPECT_FLOAT_EQ(m.GetLastMesurement()[2], 400.0f);

    // The driver keeps its previous values after a failure; they are not handed out as new.
    for (auto [key, value] : {std::pair{"measure", 4}, std::pair{"interval", 5}}) {
        FakeSet(key, value);
        EXPECT_EQ(CodeOf([&] { m.TriggerMeasurement(); }), 1) << key;
        EXPECT_EQ(CodeOf([&] { m.GetLastMesurement(); }), 2) << key;
        // Both settings go back to good values, so the next round fails for its own reason only.
        FakeSet("measure", 0);
        FakeSet("interval", 10);
    }
    // With the earlier start at 400 nm band 0 was 0, so the 380 in it can only come from the new
    // measurement.
    FakeSet("start", 380);
    m.TriggerMeasurement();
    EXPECT_FLOAT_EQ(m.GetLastMesurement()[0], 380.0f);

    // A calibration the library refuses (the user declines to repeat it), and
    // a 45/0 instrument, which is never calibrated through its library.
    FakeSet("calibrate", 5);
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), 0);
    EXPECT_EQ(mBoxes.back(), "Calibrate first.\n\nAgain?");
    FakeSet("calibrate", 0);
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), -1);
    FakeSet("geometry", 0);
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), 0);
    // The refused and the successful calibration are the two calls; the one with geometry 0 did
    // not reach the library.
    EXPECT_EQ(FakeGet("calibrate_calls"), 2);
}

// A calibration, and a filter switch that may measure to make the
// instrument take the filter over, leave no spectrum a client asked for.
TEST_F(BrenlowAdapterTest, NoSpectrumAfterACalibrationOrAFilterSwitch) {
    MeasurementInterface& m = Connected("Fake One");
    // With this setting the fake takes a new filter over only when it measures, which forces a
    // measurement into each switch.
    FakeSet("lazy", 1);
    // The order counts: each switch starts from the state the one before it left, so all three
    // change the filter. Reordered, one could ask for the filter already in use, which does not
    // measure and keeps the spectrum.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"calibration", [&] { m.Calibrate(); }},
        {"specular excluded", [&] { EXPECT_TRUE(m.SetSpecularExcluded(1)); }},
        {"transmission", [&] { EXPECT_TRUE(m.SetTransmission(1)); }},
        {"reflection", [&] { EXPECT_TRUE(m.SetTransmission(0)); }},
    };
    for (const auto& [name, action] : actions) {
        m.TriggerMeasurement();
        EXPECT_FLOAT_EQ(m.GetLastMesurement()[2], 400.0f) << name;
        const int measured = FakeGet("measure_calls");
        action();
        // Only the filter switches are held to exactly one measurement; for the calibration the
        // number is left open.
        if (std::string(name) != "calibration") {
            EXPECT_EQ(FakeGet("measure_calls"), measured + 1) << name;
        }
        EXPECT_EQ(CodeOf([&] { m.GetLastMesurement(); }), 2) << name;
    }
    // A switch to the filter in use leaves the spectrum.
    m.TriggerMeasurement();
    EXPECT_TRUE(m.SetTransmission(0));
    EXPECT_FLOAT_EQ(m.GetLastMesurement()[2], 400.0f);
}

TEST_F(BrenlowAdapterTest, WithoutAConnectionNothingIsAnsweredAsDone) {
    // Hides the fixture's member of the same name, which stays empty in this test.
    BrenlowInstrument instrument(InstrumentSelection(0, "Nobody"));
    MeasurementInterface& m = instrument.GetMeasurement();
    // Code 4 tells that there is no usable connection. Fetching a spectrum answers 2 as always
    // when none is held, so that code alone does not reveal the missing library.
    EXPECT_EQ(CodeOf([&] { m.TriggerMeasurement(); }), 4);
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), 4);
    EXPECT_EQ(CodeOf([&] { m.GetLastMesurement(); }), 2);
}

TEST_F(BrenlowAdapterTest, PixoraThroughTheDriverLibraryAdapters) {
    // Text 18 of "QMTEinstellung" is "Pixora" here; its library lies in the program folder.
    fs::copy_file(FAKE_PIXORA_LIBRARY, mDir.File("Pixora.so"));
    MeasurementInterface& m = Connected("My Pixora");
    ASSERT_NE(dynamic_cast<Pixora*>(instrument->GetDriver()), nullptr);
    // The Pixora driver gives its own name instead of the chosen one in capitals.
    EXPECT_EQ(instrument->GetDeviceName(), "Pixora");
    // Succeeds only if the driver has loaded exactly this file. The reference is given back below;
    // the driver's own keeps the library mapped, so setOption stays valid while the instrument is
    // connected.
    void* module = dlopen(mDir.File("Pixora.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    int (*setOption)(const char*, const char*) = nullptr;
    void* symbol = dlsym(module, "PX_SetOption");
    std::memcpy(&setOption, &symbol, sizeof symbol);
    dlclose(module);

    m.TriggerMeasurement();
    EXPECT_FLOAT_EQ(m.GetLastMesurement()[35], 0.85f);
    // A failed trigger leaves zeros in the driver: no spectrum at all.
    setOption("fake.trigger", "1");
    EXPECT_EQ(CodeOf([&] { m.TriggerMeasurement(); }), 1);
    EXPECT_EQ(CodeOf([&] { m.GetLastMesurement(); }), 2);
    setOption("fake.calibrate", "1");
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), 0);
    setOption("fake.calibrate", "0");
    EXPECT_EQ(CodeOf([&] { m.Calibrate(); }), -1);
}

TEST_F(BrenlowAdapterTest, SetupOpensTheLibrarysOwnSettings) {
    Connected("Fake One");
    // Goes the way the setup dialog goes: Accept leads to the visitor's method for this kind of
    // instrument, which opens the library's control panel once.
    SetupDialogVisitor visitor(nullptr);
    instrument->Accept(visitor);
    EXPECT_EQ(FakeGet("control_panel_calls"), 1);
}

TEST_F(BrenlowTest, InitialisationPutsTheDialogUnderTheSearchProgressAside) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The device settings dialog runs modally; the search's progress window is its child.
    QDialog dialog;
    SearchProgressWindow progress(&dialog);
    BwGeDr driver("Fake One");
    bool asideMeanwhile = false, backAfterwards = false, stillRunning = false;
    // Runs inside dialog.exec(), so the initialisation starts under a modal dialog, as it does
    // during a search from the settings.
    QTimer::singleShot(0, [&] {
        progress.show();
        progress.activateWindow();
        // Activation comes through the window system with some delay, so events are served until
        // the progress window is the active one.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return QApplication::activeWindow() == &progress;
            },
            30000));
        FakeHoldInit(true);
        // Fires while Initialize waits for the held worker. It is the one moment at which the
        // dialog can be seen put aside, and it then lets the initialisation end.
        QTimer::singleShot(0, [&] {
            asideMeanwhile = dialog.isMinimized() && progress.isVisible();
            FakeHoldInit(false);
        });
        EXPECT_TRUE(driver.Initialize());
        backAfterwards = dialog.isVisible() && !dialog.isMinimized();
        // The dialog's modal loop goes on.
        stillRunning = dialog.isVisible();
        // A number other than Qt's own results 0 and 1. If exec returns 7, the loop ran until this
        // call and was not ended early by putting the dialog aside.
        dialog.done(7);
    });
    EXPECT_EQ(dialog.exec(), 7);
    EXPECT_TRUE(asideMeanwhile);
    EXPECT_TRUE(backAfterwards);
    EXPECT_TRUE(stillRunning);

    // Without the progress window in front nothing is put aside.
    dialog.show();
    dialog.activateWindow();
    QCoreApplication::processEvents();
    // Starts as true, so that the expected false can only come from a timer that ran and found the
    // dialog not minimised.
    asideMeanwhile = true;
    FakeHoldInit(true);
    QTimer::singleShot(0, [&] {
        asideMeanwhile = dialog.isMinimized();
        FakeHoldInit(false);
    });
    EXPECT_TRUE(driver.Initialize());
    EXPECT_FALSE(asideMeanwhile);
}

}  // namespace
