#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Config.h"
#include "IniFile.h"
#include "TempDir.h"

namespace {

// The fsync and rename calls of this program, in order, while recording.
struct SyncCalls {
    bool recording = false;
    std::vector<std::string> calls;
};
SyncCalls& Recorded() {
    static SyncCalls calls;
    return calls;
}

std::string PathOfDescriptor(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

// Stand in for the C library's calls to see what the ini writer asks of the
// disk and in which order.
extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    if (Recorded().recording) Recorded().calls.push_back("fsync " + PathOfDescriptor(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    if (Recorded().recording) Recorded().calls.push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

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

TEST(IniFile, WriteSyncsTheNewTextBeforeTheRenameAndTheFolderAfter) {
    TempDir dir;
    IniFile ini(dir.Write("a.ini", kSample));
    const std::string folder = std::filesystem::canonical(dir.Path()).string();
    Recorded().calls.clear();
    Recorded().recording = true;
    const bool written = ini.WriteKey("Settings", "Port", "3");
    Recorded().recording = false;
    ASSERT_TRUE(written);
    const std::vector<std::string>& calls = Recorded().calls;
    ASSERT_EQ(calls.size(), 3u);
    const std::string tmp = folder + "/a.ini.tmp" + std::to_string(::getpid()) + ".";
    EXPECT_EQ(calls[0].rfind("fsync " + tmp, 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], "rename " + dir.File(calls[0].substr(6 + folder.size() + 1)) + " " + dir.File("a.ini"));
    EXPECT_EQ(calls[2], "fsync " + folder);
    EXPECT_EQ(ini.ReadKey("Settings", "Port", "?"), "3");
}

TEST(IniFile, WriteRemovesTemporariesLeftByWritersThatDied) {
    TempDir dir;
    const std::string path = dir.Write("a.ini", kSample);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    const std::string stale = dir.Write("a.ini.tmp" + dead + ".7", "[Sett");
    const std::vector<std::string> kept = {
        dir.Write("a.ini.tmp" + alive + ".3", "x"),   // a writer that still runs
        dir.Write("b.ini.tmp" + dead + ".1", "x"),    // another ini's
        dir.Write("a.ini.tmp" + dead + ".x", "x"),    // not a name the writer makes
        dir.Write("a.ini.tmp" + dead, "x"),
    };
    ASSERT_TRUE(IniFile(path).WriteKey("Settings", "Port", "3"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& k : kept) EXPECT_TRUE(std::filesystem::exists(k)) << k;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 5);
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
