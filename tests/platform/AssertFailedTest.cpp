/*
 * Checks how failed assertions and fatal errors are reported: the report goes to the log line by
 * line and then into a box that asks whether to quit. A responder answers in place of the user.
 * With No the call returns, so the fixture can compare box and log in the same process; with Yes
 * the process ends, so those cases run in death tests. The log file and the responder are shared
 * by the whole process, so each test sets what it needs.
 */
#include <gtest/gtest.h>
#include <sstream>

#include "AssertFailed.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "TempDir.h"

namespace {

// The log without the time stamps at the start of its lines.
std::string Unstamped(const std::string& log) {
    // The stamp takes up the first 24 characters. Shorter lines are kept whole, as substr would
    // throw beyond their end.
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) out += (line.size() >= 24 ? line.substr(24) : line) + "\n";
    return out;
}

class AssertFailedTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogFile::Instance().SetPath(dir.File("a.log"));
        // The responder captures this, so TearDown has to remove it before the fixture is
        // destroyed.
        MessageBox::SetResponder([this](const MessageBox::Request& r) {
            boxes.push_back(r);
            return MessageBox::No;
        });
    }
    void TearDown() override { MessageBox::SetResponder(nullptr); }
    TempDir dir;
    std::vector<MessageBox::Request> boxes;
};

TEST_F(AssertFailedTest, NoLogsTheReportAndReturns) {
    struct Case {
        const char* name;
        // A plain function pointer, so the rows can only use lambdas without captures.
        void (*report)();
        const char* text;
    };
    const Case cases[] = {
        {"assert", [] { AssertFailed("plQMT != 0", "src/qmt/SerialPort.cpp", 42); },
         "*****ASSERT*****\nCondition:\nplQMT != 0\n failed\nfile: src/qmt/SerialPort.cpp\nline: 42"},
        {"fatal error", [] { ReportFatalError("Command not supported", "src/qmt/QMTProtokoll.cpp", 7); },
         "*****ERROR*****\nCommand not supported\nfile: src/qmt/QMTProtokoll.cpp\nline: 7"},
        {"null texts", [] { AssertFailed(nullptr, nullptr, -1); },
         "*****ASSERT*****\nCondition:\n\n failed\nfile: \nline: -1"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        // Empties the log, so that whatever is found below was written by this row.
        dir.Write("a.log", "");
        LogFile::Instance().SetPath(dir.File("a.log"));
        c.report();   // No: we get here again
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, std::string(c.text) + "\n\nQuit application?") << c.name;
        EXPECT_EQ(boxes[0].style, MessageBox::YesNo);
        EXPECT_TRUE(boxes[0].error);
        const std::string log = dir.Read("a.log");
        // One entry per line of the report, in order.
        std::string entries;
        // For the last line find gives npos, and substr clips the length to the rest of the text.
        // Adding 1 to npos wraps begin to 0, but the condition ends the loop before it is used.
        // The empty condition of the null row gives an entry of its own, "[] ".
        for (size_t begin = 0, end = 0; end != std::string::npos; begin = end + 1) {
            end = std::string_view(c.text).find('\n', begin);
            entries += "[] " + std::string(std::string_view(c.text).substr(begin, end - begin)) + "\n";
        }
        const size_t entry = Unstamped(log).find(entries);
        EXPECT_NE(entry, std::string::npos) << log;
        // Searching from the entry shows that the stack trace follows the report. The question
        // belongs to the box alone.
        EXPECT_NE(log.find("[] Stack trace:", entry), std::string::npos) << log;
        EXPECT_EQ(log.find("Quit application?"), std::string::npos) << log;
    }
}

TEST_F(AssertFailedTest, MacroReportsOnlyFailures) {
    int amTimeOuts = 3;
    VIREON_ASSERT(amTimeOuts == 3);
    EXPECT_TRUE(boxes.empty());
    VIREON_ASSERT(amTimeOuts == 0);
    ASSERT_EQ(boxes.size(), 1u);
    // The macro reports its condition as written in the source, not the value 3.
    EXPECT_NE(boxes[0].text.find("Condition:\namTimeOuts == 0\n failed\nfile: "), std::string::npos);
    EXPECT_NE(boxes[0].text.find("AssertFailedTest.cpp"), std::string::npos);
}

// An exit status keeps only its low eight bits, so -1 arrives as 255. Had the report returned,
// std::exit(0) would end the child with 0 and fail the test.
TEST(AssertFailedDeathTest, YesEndsTheProcessWithMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(
        {
            LogFile::Instance().SetPath(dir.File("a.log"));
            MessageBox::SetResponder([](const MessageBox::Request&) { return MessageBox::Yes; });
            AssertFailed("pmDefaultInstance == 0", "src/core/QMTWaitVisualizer.cpp", 47);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            MessageBox::SetResponder([](const MessageBox::Request&) { return MessageBox::Yes; });
            ReportFatalError("x", "f", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "");
}

TEST(AssertFailedDeathTest, BufferedEntriesAreWrittenBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
    TempDir dir;
    EXPECT_EXIT(
        {
            LogFile::Instance().SetPath(dir.File("a.log"));
            LogFile::Instance().SetBuffered(true);
            LogFile::Instance().WriteLog("the last words", "Startup");
            MessageBox::SetResponder([](const MessageBox::Request&) { return MessageBox::Yes; });
            AssertFailed("false", "f", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    const std::string log = Unstamped(dir.Read("a.log"));
    // The buffered entry must be in the file, and directly ahead of the report, although nothing
    // in the child flushes the log explicitly.
    EXPECT_NE(log.find("[Startup] the last words\n[] *****ASSERT*****\n"), std::string::npos) << dir.Read("a.log");
}

}  // namespace
