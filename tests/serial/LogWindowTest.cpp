// The traffic window: its line building without a window, and the window
// itself under the offscreen platform.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <memory>

#include "Application.h"
#include "ControlCharNames.h"
#include "LogWindow.h"

namespace {

// Checks the text names of control characters, the building of log lines, and a live window's
// list, buttons and clipboard copy. The format tests call static functions and need no window. The
// window tests each get a fresh one, built after the suite has made sure an application object
// exists. They feed lines in through the listener calls and read them back as list items, so
// formatting and display are checked together.
TEST(ControlCharNames, NamesTheThirtyTwoControlCharacters) {
    const auto& table = ControlCharNames::Table();
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(table[0], "<NUL>");
    EXPECT_EQ(table[9], "<TAB>");
    EXPECT_EQ(table[13], "<CR>");
    EXPECT_EQ(table[17], "<DC1>");
    EXPECT_EQ(table[27], "<ESC>");
    EXPECT_EQ(table[31], "<US>");
    EXPECT_EQ(ControlCharNames::Name(32), "");
    EXPECT_EQ(ControlCharNames::Name(-1), "");
}

TEST(LogWindowFormat, TextLines) {
    // Bytes 0xB0 and 0xFF get a double quote in front, while 0x7F passes unchanged. The string
    // that starts with a zero byte needs its explicit length of 2, or it would be built empty.
    const std::pair<std::string, std::string> cases[] = {
        {":26\r\n", ":26<CR><LF>"},
        {"\xB0", "\"\xB0"},
        {"\x7F", "\x7F"},
        {std::string("\0\x1F", 2), "<NUL><US>"},
        {"a\xFF" "b", "a\"\xFF" "b"},
        {"", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(LogWindow::FormatText(text), line) << text;
}

TEST(LogWindowFormat, ByteLines) {
    EXPECT_EQ(LogWindow::FormatBytes("<-- (2) ", {0x0A, 0xFF}), "<-- (2) [0A][FF]");
    EXPECT_EQ(LogWindow::FormatBytes("x", {0x00, 0x10, 0xAB}), "x[00][10][AB]");
    EXPECT_EQ(LogWindow::FormatBytes("ReadBuffer: (0) ", {}), "ReadBuffer: (0) ");
}

class LogWindowTest : public ::testing::Test {
protected:
    // Qt widgets need an application object first, and this runs before the first fixture builds
    // its window member.
    static void SetUpTestSuite() { Application::EnsureInstance(); }
    std::vector<QString> Items() const {
        std::vector<QString> items;
        for (int i = 0; i < window->List()->count(); ++i) items.push_back(window->List()->item(i)->text());
        return items;
    }
    std::shared_ptr<LogWindow> window = std::make_shared<LogWindow>("COM1: traffic");
};

TEST_F(LogWindowTest, OpensTitledAndLaysOutItsControls) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parent(), nullptr);
    EXPECT_EQ(window->windowTitle(), "COM1: traffic");
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_EQ(window->List()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window->ClearButton()->text(), "Clear");
    EXPECT_EQ(window->SuspendButton()->text(), "Suspend");
    EXPECT_EQ(window->CopyButton()->text(), "Copy");

    // The second size shows that the layout follows a resize: at 420 x 330 the list becomes 370 x
    // 230 and the buttons move to y = 270, keeping their size and x.
    for (QSize size : {QSize(300, 200), QSize(420, 330)}) {
        window->resize(size);
        const int w = size.width(), h = size.height();
        EXPECT_EQ(window->List()->geometry(), QRect(20, 20, w - 50, h - 100));
        EXPECT_EQ(window->ClearButton()->geometry(), QRect(20, h - 60, 60, 20));
        EXPECT_EQ(window->SuspendButton()->geometry(), QRect(100, h - 60, 60, 20));
        EXPECT_EQ(window->CopyButton()->geometry(), QRect(180, h - 60, 60, 20));
    }
}

TEST_F(LogWindowTest, ShowsLinesAndFollowsTheNewest) {
    LogInterface& listener = *window;
    listener.Log(":26\r\n");
    listener.LogBytes("<-- (2) ", {0x0A, 0xFF});
    listener.LogText("\xB0\x7F");
    listener.LogTextBytes("p", {0x01});
    EXPECT_EQ(Items(), (std::vector<QString> {":26<CR><LF>", "<-- (2) [0A][FF]", QString::fromLatin1("\"\xB0\x7F"),
                                              "p[01]"}));
    // Rows count from 0, so the last of four lines is row 3.
    EXPECT_EQ(window->List()->currentRow(), 3);
    EXPECT_TRUE(window->List()->item(3)->isSelected());
}

TEST_F(LogWindowTest, SuspendDropsLinesAndContinueShowsNewOnes) {
    window->Log("before");
    window->SuspendButton()->click();
    EXPECT_EQ(window->SuspendButton()->text(), "Continue");
    window->Log("lost");
    window->LogBytes("lost", {1});
    window->SuspendButton()->click();
    EXPECT_EQ(window->SuspendButton()->text(), "Suspend");
    window->Log("after");
    EXPECT_EQ(Items(), (std::vector<QString> {"before", "after"}));
}

TEST_F(LogWindowTest, CopyJoinsEveryLineWithCrLfAndClearEmpties) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // Old text shows that copying an empty list overwrites the clipboard instead of leaving it
    // alone.
    clipboard->setText("old");
    window->CopyButton()->click();
    EXPECT_EQ(clipboard->text(), "");

    window->Log("a\r");
    window->Log("b");
    window->CopyButton()->click();
    // The CR inside the first line was already turned into visible text, so the real CR LF pairs
    // come from the copy, one after the last line too.
    EXPECT_EQ(clipboard->text(), "a<CR>\r\nb\r\n");

    window->ClearButton()->click();
    EXPECT_EQ(window->List()->count(), 0);
}

}  // namespace
