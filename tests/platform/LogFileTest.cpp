#include <gtest/gtest.h>

#include <QStringDecoder>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <thread>
#include <regex>
#include <sstream>

#include "LogFile.h"
#include "TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

bool IsUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError() && !text.isNull();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(LogFile, OneStampedLinePerEntry) {
    TempDir dir;
    LogFile::Instance().SetPath(dir.File("state/QMTSER.log"));
    LogFile::Instance().WriteLog("PrepareApp", "Startup");
    LogFile::Instance().WriteLog("no section", "");
    auto lines = Lines(dir.Read("state/QMTSER.log"));
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
    EXPECT_NE(lines[0].find(" [Startup] PrepareApp"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" [] no section"), std::string::npos) << lines[1];
}

TEST(LogFile, AutoLogMarksItsScope) {
    TempDir dir;
    LogFile::Instance().SetPath(dir.File("a.log"));
    {
        AutoLog scope("Vireon - Main", "Startup");
        LogFile::Instance().WriteLog("inside", "Startup");
    }
    auto lines = Lines(dir.Read("a.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Startup] Vireon - Main - begin"), std::string::npos);
    EXPECT_NE(lines[1].find("[Startup] inside"), std::string::npos);
    EXPECT_NE(lines[2].find("[Startup] Vireon - Main - end"), std::string::npos);
}

TEST(LogFile, StackTraceHasFrames) {
    TempDir dir;
    LogFile::Instance().SetPath(dir.File("a.log"));
    LogFile::Instance().WriteStackTrace();
    auto lines = Lines(dir.Read("a.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[] Stack trace:"), std::string::npos);
    EXPECT_NE(lines[1].find("[]     "), std::string::npos);  // one entry per frame
}

// Whatever an entry carries (instrument bytes, client names), it stays one
// line: control characters are escaped, so nothing can forge an entry.
TEST(LogFile, ControlCharactersAreEscaped) {
    TempDir dir;
    LogFile::Instance().SetPath(dir.File("a.log"));
    const struct {
        std::string text, written;
    } cases[] = {
        {"ReadChar: \r  (Timeout: 2000)", "ReadChar: \\r  (Timeout: 2000)"},
        {"ReadString: :26ABC\r\n", "ReadString: :26ABC\\r\\n"},
        {"Application disconnected: EVIL\n2026-01-01 00:00:00.000 [Communication] forged",
         "Application disconnected: EVIL\\n2026-01-01 00:00:00.000 [Communication] forged"},
        {std::string("x\x00\x13\x1b\x7fy", 6), "x\\x00\\x13\\x1b\\x7fy"},
        {"tab\tand back\\slash stay", "tab\tand back\\slash stay"},
        // Bytes of 0x80 and above that are no UTF-8 character (the QMT
        // wake-up preamble, Latin-1 text) are escaped; UTF-8 text stays.
        {"WriteString: \xff\xff\xff;D024\r\n", "WriteString: \\xff\\xff\\xff;D024\\r\\n"},
        {"\xe4\xe4\xe4\xe4\xe4\xe4\xe4\r0123456789\x7f", "\\xe4\\xe4\\xe4\\xe4\\xe4\\xe4\\xe4\\r0123456789\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 stay"},
        {"cut \xc3", "cut \\xc3"},
        {"cut \xe2\x82 and \xf0\x9f\x98.", "cut \\xe2\\x82 and \\xf0\\x9f\\x98."},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80", "surrogate \\xed\\xa0\\x80, beyond \\xf4\\x90\\x80\\x80"},
        {"lone \x80\xbf continuations", "lone \\x80\\xbf continuations"},
    };
    for (const auto& c : cases) LogFile::Instance().WriteLog(c.text, "Serial");
    LogFile::Instance().WriteLog("text", "Sec\ntion");
    // Every byte value in one entry: the log stays valid UTF-8.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    LogFile::Instance().WriteLog(all + all, "Serial");
    const std::string written = dir.Read("a.log");
    EXPECT_TRUE(IsUtf8(written));
    auto lines = Lines(written);
    lines.pop_back();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].substr(24), "[Serial] " + cases[i].written);
    }
    EXPECT_EQ(lines.back().substr(24), "[Sec\\ntion] text");
}

TEST(LogFile, BufferedEntriesWaitForAFlushOrTheInterval) {
    TempDir dir;
    LogFile& log = LogFile::Instance();
    log.SetPath(dir.File("a.log"));
    log.SetBuffered(true);
    // Nothing is written per entry. The writer's timer may write them once
    // the interval is up, so only a look within it tells; a loaded machine
    // may need a few tries to look in time.
    size_t written = 0;
    bool lookedInTime = false;
    for (int attempt = 0; attempt < 50 && !lookedInTime; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        log.WriteLog("first", "Startup");
        log.WriteLog("second", "Startup");
        const size_t seen = Lines(dir.Read("a.log")).size();
        lookedInTime = std::chrono::steady_clock::now() - start < LogFile::kFlushInterval;
        if (lookedInTime) {
            EXPECT_EQ(seen, written);
        }
        log.Flush();
        written += 2;
        EXPECT_EQ(Lines(dir.Read("a.log")).size(), written);
    }
    ASSERT_TRUE(lookedInTime);

    // Without a flush, the writer's own timer writes them.
    log.WriteLog("third", "Startup");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Lines(dir.Read("a.log")).size() < written + 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Lines(dir.Read("a.log")).size(), written + 1);

    // Switching buffering off writes the rest.
    log.WriteLog("fourth", "Startup");
    log.SetBuffered(false);
    auto lines = Lines(dir.Read("a.log"));
    ASSERT_EQ(lines.size(), written + 2);
    EXPECT_NE(lines.back().find("[Startup] fourth"), std::string::npos);
}

// The entries of the last moments explain a crash: a fatal signal writes
// what is buffered before the process ends as the signal says.
TEST(LogFile, FatalSignalWritesTheBufferedEntriesFirst) {
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(::strsignal(sig));
        TempDir dir;
        const std::string path = dir.File("crash.log");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer's own report of this deliberate crash belongs to
            // the test's folder, not to the run's report folder.
            __sanitizer_set_report_path(dir.File("sanitizer").c_str());
#endif
            LogFile& log = LogFile::Instance();
            log.SetPath(path);
            log.SetBuffered(true);
            log.WriteLog("the line that explains it", "Crash");
            // Well inside the flush interval.
            if (sig == SIGSEGV) {
                // A page without rights: a real fault that no sanitizer check
                // catches before the hardware does.
                void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile int*>(page) = 1;
            }
            if (sig == SIGABRT) std::abort();
            ::raise(sig);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports some of them itself and exits.
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << status;
#else
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
#endif
        auto lines = Lines(dir.Read("crash.log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[Crash] the line that explains it"), std::string::npos) << lines[0];
    }
}

TEST(LogFile, RotatesAtItsSizeAndKeepsTheOldFilesAsked) {
    TempDir dir;
    LogFile& log = LogFile::Instance();
    log.SetPath(dir.File("QMTSER.log"));
    log.SetRotation(1000, 2);
    for (int i = 0; i < 100; ++i) log.WriteLog("entry " + std::to_string(i), "Serial");  // ~45 bytes each
    log.SetRotation(LogFile::kRotateBytes, LogFile::kOldFilesKept);

    std::vector<std::string> all;
    for (const char* name : {"QMTSER.log.2", "QMTSER.log.1", "QMTSER.log"}) {
        SCOPED_TRACE(name);
        const std::string text = dir.Read(name);
        EXPECT_LE(text.size(), 1000u);
        if (std::string(name) != "QMTSER.log") {
            EXPECT_GT(text.size(), 1000u - 50u);  // full when rotated
        }
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');  // entries are never split between files
        for (auto& l : Lines(text)) all.push_back(l.substr(24));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("QMTSER.log.3")));
    // The newest entries, in order, without a gap.
    ASSERT_FALSE(all.empty());
    const int first = 100 - static_cast<int>(all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "[Serial] entry " + std::to_string(first + int(i)));
}

}  // namespace
