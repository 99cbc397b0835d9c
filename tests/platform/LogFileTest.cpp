#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "LogFile.h"
#include "TempDir.h"

namespace {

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
}

}  // namespace
