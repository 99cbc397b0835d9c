// The search's progress window: the abort button and closing the window
// both stop a search; unattended runs show no window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <cstdlib>

#include "Application.h"
#include "SearchProgressWindow.h"

namespace {

class ProgressWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Application::EnsureInstance(); }
};

TEST_F(ProgressWindowTest, AbortButtonAndCloseStopTheSearch) {
    for (bool byClose : {false, true}) {
        SearchProgressWithWindow progress;
        progress.Start();
        ASSERT_TRUE(progress.Window());
        EXPECT_TRUE(progress.Window()->isVisible());
        progress.DrawProgress();
        EXPECT_FALSE(progress.Aborted());
        if (byClose) {
            progress.Window()->close();
        } else {
            auto* buttons = progress.Window()->findChild<QDialogButtonBox*>();
            ASSERT_TRUE(buttons);
            buttons->button(QDialogButtonBox::Abort)->click();
        }
        Application::Reschedule();
        EXPECT_TRUE(progress.Aborted()) << (byClose ? "close" : "button");
    }
}

TEST_F(ProgressWindowTest, UnattendedRunsShowNoWindow) {
    ::setenv("VIREON_UNATTENDED", "1", 1);
    std::unique_ptr<SearchProgress> progress = CreateSearchProgressWindow();
    ::unsetenv("VIREON_UNATTENDED");
    EXPECT_EQ(dynamic_cast<SearchProgressWithWindow*>(progress.get()), nullptr);
    progress->Start();
    progress->DrawProgress();
    EXPECT_FALSE(progress->Aborted());
    EXPECT_NE(dynamic_cast<SearchProgressWithWindow*>(CreateSearchProgressWindow().get()), nullptr);
}

}  // namespace
