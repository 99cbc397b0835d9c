#include <gtest/gtest.h>

#include "Config.h"
#include "IniFile.h"
#include "TempDir.h"

namespace {

const char* const kSample =
    "; user settings\n"
    "[Settings]\n"
    "Vendor=Talvex Brenlow\n"
    "# the port index\n"
    "Port = 2\n"
    "\n"
    "[Polling]\n"
    "Disabled=TRUE\n";

TEST(IniFile, ReadsValuesAndDefaults) {
    TempDir dir;
    IniFile ini(dir.Write("a.ini", kSample));
    EXPECT_EQ(ini.ReadKey("Settings", "Vendor", "x"), "Talvex Brenlow");
    EXPECT_EQ(ini.ReadKey("Settings", "Port", "x"), "2");            // blanks around '=' dropped
    EXPECT_EQ(ini.ReadKey("settings", "PORT", "x"), "2");            // case does not matter
    EXPECT_EQ(ini.ReadKey("POLLING", "disabled", "x"), "TRUE");
    EXPECT_EQ(ini.ReadKey("Settings", "Baudrate", "dflt"), "dflt");  // missing key
    EXPECT_EQ(ini.ReadKey("Port", "MaxSpeed", "dflt"), "dflt");      // missing section
    EXPECT_EQ(ini.ReadKey("Polling", "Vendor", "dflt"), "dflt");     // key of another section
    EXPECT_EQ(IniFile(dir.File("missing.ini")).ReadKey("Settings", "Port", "d"), "d");
}

TEST(IniFile, ByteOrderMarkDoesNotHideFirstSection) {
    TempDir dir;
    IniFile ini(dir.Write("bom.ini", "\xEF\xBB\xBF[Settings]\r\nPort=4\r\n"));
    EXPECT_EQ(ini.ReadKey("Settings", "Port", ""), "4");
}

TEST(IniFile, WriteKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"existing key, other case", "SETTINGS", "port", "7",
         "; user settings\n[Settings]\nVendor=Talvex Brenlow\n# the port index\nport=7\n\n[Polling]\nDisabled=TRUE\n"},
        {"new key into existing section", "settings", "Baudrate", "9600",
         "; user settings\n[Settings]\nVendor=Talvex Brenlow\n# the port index\nPort = 2\nBaudrate=9600\n\n"
         "[Polling]\nDisabled=TRUE\n"},
        {"new key into last section", "Polling", "Interval", "",
         "; user settings\n[Settings]\nVendor=Talvex Brenlow\n# the port index\nPort = 2\n\n[Polling]\n"
         "Disabled=TRUE\nInterval=\n"},
        {"new section", "Port", "MaxSpeed", "1",
         "; user settings\n[Settings]\nVendor=Talvex Brenlow\n# the port index\nPort = 2\n\n[Polling]\n"
         "Disabled=TRUE\n\n[Port]\nMaxSpeed=1\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        IniFile ini(dir.Write("a.ini", kSample));
        ASSERT_TRUE(ini.WriteKey(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(dir.Read("a.ini"), c.expected) << c.name;
        EXPECT_EQ(ini.ReadKey(c.section, c.key, "?"), c.value) << c.name;
    }
}

TEST(IniFile, WriteCreatesFileAndFolders) {
    TempDir dir;
    IniFile ini(dir.File("sub/dir/new.ini"));
    ASSERT_TRUE(ini.WriteKey("Settings", "Device", "Talvex QMT"));
    EXPECT_EQ(dir.Read("sub/dir/new.ini"), "[Settings]\nDevice=Talvex QMT\n");
}

// A line break or a misplaced '=' would add or hide other entries.
TEST(IniFile, RefusesTextsThatWouldChangeOtherLines) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Settings", "Port", "1\n[Polling]\nDisabled=FALSE"},
        {"Settings", "Port", "1\rX=2"},
        {"Settings", "Port=3", "1"},
        {"Settings", "", "1"},
        {"Settings", ";Port", "1"},
        {"Set]tings", "Port", "1"},
        {"Settings\nX", "Port", "1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        IniFile ini(dir.Write("a.ini", kSample));
        EXPECT_FALSE(ini.WriteKey(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_EQ(dir.Read("a.ini"), kSample);
    }
}

TEST(IniFile, ConfigSingletonsReadAndWriteTheirFile) {
    TempDir dir;
    UserConfig::Create(dir.Write("QMTSER.ini", "[Port]\nMaxSpeed=1\n"));
    EXPECT_EQ(UserConfig::Instance().ReadKey("port", "maxspeed", ""), "1");
    EXPECT_TRUE(UserConfig::Instance().WriteKey("Settings", "Port", "0"));
    EXPECT_EQ(dir.Read("QMTSER.ini"), "[Port]\nMaxSpeed=1\n\n[Settings]\nPort=0\n");
    UserConfig::Destroy();
}

}  // namespace
