// The Pixora driver against a fake vendor library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "Config.h"
#include "InstrumentVisitor.h"
#include "Pixora.h"
#include "PixoraInstrument.h"
#include "PrivateFolders.h"
#include "TestSupport.h"

namespace {

// The driver is a member, so it is built before SetUp runs. SetUp then looks up the option setter
// in the library that the driver has loaded, and what a test sets is what the driver reads.
class PixoraTest : public ::testing::Test {
protected:
    void Set(const char* key, const char* value) { mSetOption(key, value); }
    void SetUp() override {
        // RTLD_NOLOAD gives a handle only for a library already in memory, so null here means that
        // the driver failed to load it.
        void* module = dlopen(FAKE_PIXORA_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        void* symbol = dlsym(module, "PX_SetOption");
        std::memcpy(&mSetOption, &symbol, sizeof symbol);
        // This gives back only the reference taken above; the driver's own keeps the code behind
        // mSetOption mapped.
        dlclose(module);
    }

    Pixora driver{FAKE_PIXORA_LIBRARY};
    int (*mSetOption)(const char*, const char*) = nullptr;
};

TEST_F(PixoraTest, IdentityAndPresence) {
    ASSERT_TRUE(driver.IsLibraryLoaded());
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_TRUE(driver.Open(7, 1));
    EXPECT_EQ(driver.GetSWVersion(), "1.7");
    Set("Version", "2.0");
    EXPECT_EQ(driver.GetSWVersion(), "2.0");
    EXPECT_EQ(driver.GetSerialNumber(), "PX-9");
    EXPECT_EQ(driver.GetVendor(), "Malvenhof");
    Set("PhysicalFilter", "2");
    EXPECT_EQ(driver.GetFilter(), 5);
    // The fake returns 0, its success value, for a result never set, because atoi of an empty
    // string is 0. PX_IsConnected still succeeds here, so the device type alone makes the driver
    // refuse.
    Set("DeviceType", "Other");
    EXPECT_FALSE(driver.IsConnected());
    Set("DeviceType", "Pixora");
    Set("fake.connected", "1");
    EXPECT_FALSE(driver.IsConnected());
}

TEST_F(PixoraTest, MeasurementAtTheInstrumentAndFailures) {
    // The 5 makes sure that the 0 expected below was written by the failing call.
    int available = 5, kind = 0;
    Set("fake.key", "1");
    EXPECT_FALSE(driver.IsMeasurementAvailable(&available, &kind));
    EXPECT_EQ(available, 0);
    Set("fake.key", "0");
    EXPECT_TRUE(driver.IsMeasurementAvailable(&available, &kind));
    EXPECT_EQ(available, 1);
    EXPECT_EQ(kind, 9);
    float values[36];
    driver.GetSpectrum(values);
    EXPECT_FLOAT_EQ(values[35], 0.85f);

    Set("fake.spectrum", "3");
    EXPECT_FALSE(driver.ExecMeasurement());
    // The fake fills all 36 values before it returns 3, so the zeros show that the driver does not
    // hand out the data of a failed call.
    driver.GetSpectrum(values);
    for (float v : values) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(driver.Calibration());
    Set("fake.calibrate", "1");
    EXPECT_FALSE(driver.Calibration());
}

TEST(PixoraMissing, WithoutItsLibraryNothingWorks) {
    Pixora driver("/nonexistent/Pixora.so");
    EXPECT_FALSE(driver.IsLibraryLoaded());
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_EQ(driver.GetDeviceName(), "");
    EXPECT_EQ(driver.GetFilter(), 1);
    EXPECT_FALSE(driver.ExecMeasurement());
    EXPECT_FALSE(driver.Calibration());
    int available = 1, kind = 0;
    EXPECT_FALSE(driver.IsMeasurementAvailable(&available, &kind));
    EXPECT_EQ(available, 0);
}

}  // namespace

namespace {

struct PixoraVisitor : InstrumentVisitor {
    int pixora = 0;
    void VisitTalvex(TalvexInstrument&) override {}
    void VisitBrenlow(BrenlowInstrument&) override {}
    void VisitDatacolor(DatacolorInstrument&) override {}
    void VisitOrvana(OrvanaInstrument&) override {}
    void VisitPixora(PixoraInstrument&) override { ++pixora; }
    void VisitKV40(KV40Instrument&) override {}
};

TEST(PixoraInstrumentTest, LoadsTheLibraryOfTheProgramFolderAndVisitsAsPixora) {
    testsupport::TempDir dir;
    // The copy is a separate file to the loader and gets its own option map, untouched by what the
    // fixture's tests set.
    std::filesystem::copy_file(FAKE_PIXORA_LIBRARY, dir.File("Pixora.so"));
    ::setenv("VIREON_PROGRAM_DIR", dir.Path().c_str(), 1);
    UserConfig::Create(dir.File("QMTSER.ini"));
    // The variable points elsewhere again before Connect runs, so the instrument has to find its
    // library during construction.
    PixoraInstrument instrument;
    ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    EXPECT_TRUE(instrument.Connect(ConnectionParameters(), {}));
    EXPECT_EQ(instrument.GetDeviceName(), "Pixora");
    EXPECT_EQ(instrument.GetMeasurement().GetFilter(), 0);
    EXPECT_TRUE(instrument.GetMeasurement().IsMeasurementAvailable());
    EXPECT_FLOAT_EQ(instrument.GetMeasurement().GetLastMesurement()[0], 0.5f);
    PixoraVisitor visitor;
    instrument.Accept(visitor);
    EXPECT_EQ(visitor.pixora, 1);
}

}  // namespace
