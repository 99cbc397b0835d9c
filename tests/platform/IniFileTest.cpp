/*
 * Checks the ini reader and writer together with the config classes built on them: lookup and
 * defaults, the single log line for a setting that cannot be read, and writes that leave other
 * lines alone. A write goes to a temporary file that is then renamed over the ini. To watch this,
 * fsync and rename are defined here, record their arguments while a test asks for it, and pass
 * each call on to the C library. Each test works in a temporary folder of its own, but the log,
 * the recorder and the user config are shared by the process.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Config.h"
#include "IniFile.h"
#include "LogFile.h"
#include "TempDir.h"

namespace {

// The fsync and rename calls of this program, in order, while recording.
struct SyncCalls {
    bool recording = false;
    std::vector<std::string> calls;
};
// A local static is built on first use, so the replaced calls may run before the globals of this
// file are initialised.
SyncCalls& Recorded() {
    static SyncCalls calls;
    return calls;
}

// The link names the resolved path, which is why the sync test compares against the canonical
// folder. A failure leaves an empty path instead of throwing.
std::string PathOfDescriptor(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

// Stand in for the C library's calls to see what the ini writer asks of the
// disk and in which order.
extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    // RTLD_NEXT finds the next definition after this one. A plain call to fsync would come back
    // here without end.
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    if (Recorded().recording) Recorded().calls.push_back("fsync " + PathOfDescriptor(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    // The paths are recorded as the caller gave them, unlike the resolved ones of fsync.
    if (Recorded().recording) Recorded().calls.push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

// Comments, blanks around '=', an empty line and mixed case are all here because a write has to
// preserve them.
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

// Bytes of no text file, the same in every run.
std::string RandomBytes() {
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The
        // cast keeps the low eight bits of the shifted state.
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 23);
    }
    return bytes;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a line break counts too: end becomes the text's size and start then
        // moves past it, which ends the loop.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST(IniFile, SettingsThatCannotBeReadAreLoggedOnceAndTakeTheirDefaults) {
    // Selects the reader a row goes through. Text and the two number forms yield the default or no
    // value, while Leading accepts the digits at the front.
    enum class Read { Text, PortNumber, BaudNumber, Leading };
    struct Case {
        const char* name;
        std::string content;  // the ini's text; empty: see prepare
        void (*prepare)(const std::string& path);
        const char* section;
        const char* key;
        Read read;
        const char* reason;
    };
    const Case cases[] = {
        {"random bytes", RandomBytes(), nullptr, "Settings", "Port", Read::Text, "cannot be parsed"},
        {"a folder in the ini's place", "", [](const std::string& p) { std::filesystem::create_directory(p); },
         "Settings", "Port", Read::Text, "cannot be read (Is a directory)"},
        {"no read permission", "[Settings]\nPort=3\n", [](const std::string& p) { ::chmod(p.c_str(), 0); },
         "Settings", "Port", Read::Text, "cannot be read (Permission denied)"},
        {"header without ]", "[Settings\nPort=3\n", nullptr, "Settings", "Port", Read::Text,
         "section header without its ']'"},
        // Its keys were read as the section's above.
        {"header without ] below another section", "[Polling]\nDisabled=TRUE\n[Settings\nPort=3\n", nullptr,
         "Polling", "Port", Read::Text, "section header without its ']'"},
        {"Port=abc", "[Settings]\nPort=abc\n", nullptr, "Settings", "Port", Read::PortNumber,
         "[Settings] Port=\"abc\": not a whole number"},
        {"Baudrate=fast", "[Settings]\nBaudrate=fast\n", nullptr, "Settings", "Baudrate", Read::BaudNumber,
         "[Settings] Baudrate=\"fast\": not a whole number"},
        {"Port beyond its type", "[Settings]\nPort=70000\n", nullptr, "Settings", "Port", Read::PortNumber,
         "[Settings] Port=\"70000\": not a whole number in range"},
        // Read as strtol reads it, as it always was; the line says what was taken.
        {"AdditionalTimeOut=7x", "[Settings]\nAdditionalTimeOut=7x\n", nullptr, "Settings", "AdditionalTimeOut",
         Read::Leading, "[Settings] AdditionalTimeOut=\"7x\": not a whole number in range; read as 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no read permission" && ::geteuid() == 0) {
            // Root reads a file of mode 000; the folder row covers a read that fails.
            continue;
        }
        TempDir dir;
        LogFile::Instance().SetPath(dir.File("a.log"));
        const std::string path = dir.File("QMTSER.ini");
        // A row with empty content gets no file here; its prepare puts something else in that
        // place.
        if (!c.content.empty()) dir.Write("QMTSER.ini", c.content);
        if (c.prepare) c.prepare(path);
        ConfigBase config(path);
        // The second round reads the same setting again and must not add another line to the log.
        for (int round = 0; round < 2; ++round) {
            switch (c.read) {
                case Read::Text: EXPECT_EQ(config.ReadKey(c.section, c.key, "dflt"), "dflt"); break;
                case Read::PortNumber:
                    // 70000 is beyond 65535, the largest unsigned short, so it is refused rather
                    // than cut down to 4464.
                    EXPECT_FALSE(config.ReadNumber<unsigned short>(c.section, c.key).has_value());
                    break;
                case Read::BaudNumber: EXPECT_FALSE(config.ReadNumber<unsigned>(c.section, c.key).has_value()); break;
                case Read::Leading: EXPECT_EQ(config.ReadLeadingInteger(c.section, c.key, "0"), 7); break;
            }
        }
        ::chmod(path.c_str(), 0600);
        // Entries still held by the log would otherwise be missing from the text read next.
        LogFile::Instance().Flush();
        const std::string log = dir.Read("a.log");
        // Filtering by the ini's path leaves out log lines about anything else.
        const std::vector<std::string> lines = LinesWith(log, path);
        EXPECT_EQ(lines.size(), 1u) << log;
        // The failure is already noted; going on would index an empty list.
        if (lines.empty()) continue;
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.key), std::string::npos) << lines[0];
    }
}

TEST(IniFile, ReadableSettingsLogNothing) {
    TempDir dir;
    LogFile::Instance().SetPath(dir.File("a.log"));
    ConfigBase config(dir.Write("QMTSER.ini", std::string(kSample) + "[Number]\nPort=3\nEmpty=\n"));
    EXPECT_EQ(config.ReadKey("Settings", "Vendor", ""), "Talvex Brenlow");
    EXPECT_EQ(config.ReadNumber<unsigned short>("Number", "Port"), 3);
    // An empty value and a missing key both give no number, yet neither counts as unreadable, so
    // the log stays empty.
    EXPECT_FALSE(config.ReadNumber<unsigned short>("Number", "Empty").has_value());
    EXPECT_FALSE(config.ReadNumber<unsigned short>("Number", "Missing").has_value());
    EXPECT_EQ(config.ReadLeadingInteger("Number", "Port", "9"), 3);
    EXPECT_EQ(config.ReadLeadingInteger("Number", "Missing", "9"), 9);
    EXPECT_EQ(ConfigBase(dir.File("missing.ini")).ReadKey("Settings", "Port", "d"), "d");
    LogFile::Instance().Flush();
    EXPECT_EQ(dir.Read("a.log"), "");
}

TEST(IniFile, ByteOrderMarkDoesNotHideFirstSection) {
    TempDir dir;
    // The lines end in "\r\n", and the expected value is "4" without the carriage return.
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
    // A replaced line takes the caller's spelling and loses its blanks: "Port = 2" becomes
    // "port=7". A new key goes below the section's last entry, ahead of the empty line, and a new
    // section goes to the end after an empty line.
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
    // Neither folder exists yet. In a new file the section header is the first line, with no empty
    // line ahead of it.
    IniFile ini(dir.File("sub/dir/new.ini"));
    ASSERT_TRUE(ini.WriteKey("Settings", "Device", "Talvex QMT"));
    EXPECT_EQ(dir.Read("sub/dir/new.ini"), "[Settings]\nDevice=Talvex QMT\n");
}

// Syncing the text first keeps the ini's name from pointing at content that has not reached the
// disk. Syncing the folder afterwards makes the rename itself last through a crash.
TEST(IniFile, WriteSyncsTheNewTextBeforeTheRenameAndTheFolderAfter) {
    TempDir dir;
    IniFile ini(dir.Write("a.ini", kSample));
    const std::string folder = std::filesystem::canonical(dir.Path()).string();
    Recorded().calls.clear();
    // Recording covers this one write only, so other syncs and renames of the process stay out of
    // the list.
    Recorded().recording = true;
    const bool written = ini.WriteKey("Settings", "Port", "3");
    Recorded().recording = false;
    ASSERT_TRUE(written);
    const std::vector<std::string>& calls = Recorded().calls;
    ASSERT_EQ(calls.size(), 3u);
    const std::string tmp = folder + "/a.ini.tmp" + std::to_string(::getpid()) + ".";
    // rfind with position 0 tests for a prefix; what follows the process number and the dot is
    // left open.
    EXPECT_EQ(calls[0].rfind("fsync " + tmp, 0), 0u) << calls[0];
    // Skips the 6 characters of "fsync ", the folder and its slash, leaving the temporary's file
    // name. It must be the very file that was synced.
    EXPECT_EQ(calls[1], "rename " + dir.File(calls[0].substr(6 + folder.size() + 1)) + " " + dir.File("a.ini"));
    EXPECT_EQ(calls[2], "fsync " + folder);
    EXPECT_EQ(ini.ReadKey("Settings", "Port", "?"), "3");
}

TEST(IniFile, WriteRemovesTemporariesLeftByWritersThatDied) {
    TempDir dir;
    const std::string path = dir.Write("a.ini", kSample);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit leaves at once, without running the test program's exit handlers in the child. The
    // parent then waits for it, as an unreaped child would still count as an existing process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The parent process is still running while the test runs, so its number stands for a live
    // writer.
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
    // The ini and the four kept files: the write leaves no temporary of its own behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 5);
}

// A line break or a misplaced '=' would add or hide other entries.
TEST(IniFile, RefusesTextsThatWouldChangeOtherLines) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row would read back as something else: "Port=3" with value "1" would become key Port
    // with value "3=1", ";Port" would be a comment, and "Set]tings" would end its header early.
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
        // A refused write must leave the file exactly as it was, not just report failure.
        EXPECT_EQ(dir.Read("a.ini"), kSample);
    }
}

TEST(IniFile, ConfigSingletonsReadAndWriteTheirFile) {
    TempDir dir;
    // Create has to come before Instance, and Destroy ends the shared object before its folder is
    // removed.
    UserConfig::Create(dir.Write("QMTSER.ini", "[Port]\nMaxSpeed=1\n"));
    EXPECT_EQ(UserConfig::Instance().ReadKey("port", "maxspeed", ""), "1");
    EXPECT_TRUE(UserConfig::Instance().WriteKey("Settings", "Port", "0"));
    EXPECT_EQ(dir.Read("QMTSER.ini"), "[Port]\nMaxSpeed=1\n\n[Settings]\nPort=0\n");
    UserConfig::Destroy();
}

}  // namespace
