// The search's progress window: the abort button and closing the window
// both stop a search; unattended runs show no window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <cstdlib>
#include <fstream>

#include "Application.h"
#include "Language.h"
#include "SearchProgressWindow.h"
#include "TestSupport.h"

namespace {

// Plays the user on the real Qt window between the progress calls Start(), DrawProgress() and
// Aborted(). The tests share one application object, set up before the first of them runs. The
// window's parent, its button text and whether there is a window at all depend on process-wide
// state (app window, language, environment), so a test that changes such state puts it back at its
// end.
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
        // In both passes the abort is read after Reschedule(), so the test does not demand that
        // close() itself has already set it.
        Application::Reschedule();
        EXPECT_TRUE(progress.Aborted()) << (byClose ? "close" : "button");
    }
}

// Qt takes no clicks on a window outside the open modal dialog: the window
// hangs under that dialog, else under the main window, whichever window has
// the focus (none, when the session handler starts the search).
TEST_F(ProgressWindowTest, HangsUnderTheModalDialogElseTheMainWindow) {
    QWidget mainWindow;
    Application::SetAppWindow(&mainWindow);
    {
        SearchProgressWithWindow progress;
        EXPECT_EQ(progress.Window()->parentWidget(), &mainWindow);
    }
    // Declared after its parent, so it is destroyed first and leaves the parent's child list; in
    // the other order mainWindow would delete an object on the stack.
    QDialog dialog(&mainWindow);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    {
        SearchProgressWithWindow progress;
        progress.Start();
        EXPECT_EQ(progress.Window()->parentWidget(), &dialog);
        progress.Window()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort)->click();
        EXPECT_TRUE(progress.Aborted());
    }
    dialog.hide();
    // mainWindow is a local, so its address must not stay behind as the parent for windows of
    // later tests.
    Application::SetAppWindow(nullptr);
}

TEST_F(ProgressWindowTest, AbortButtonTextComesFromTheLanguageFiles) {
    testsupport::TempDir dir;
    std::ofstream(dir.File("Talvex.de.txt")) << "[TXBottomBitmapButtonBar]\n6 = Abbrechen\n";
    std::ofstream(dir.File("Talvex.en.txt")) << "[TXBottomBitmapButtonBar]\n6 = Stop searching\n";
    Language::CreateLanguage(dir.File("none.LNG"));
    // Code 49 must lead from the base name "Talvex" to Talvex.de.txt and its entry 6, "Abbrechen";
    // code 1 leads to Talvex.en.txt and "Stop searching".
    for (auto [code, text] : {std::pair<uint16_t, const char*>{49, "Abbrechen"}, {1, "Stop searching"}}) {
        ASSERT_TRUE(Language::SetLanguageByCountryCode(code));
        ASSERT_TRUE(Text::LoadText(dir.File("Talvex"), code));
        SearchProgressWindow window(nullptr);
        auto* buttons = window.findChild<QDialogButtonBox*>();
        ASSERT_TRUE(buttons);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Abort)->text().toStdString(), text) << code;
    }
    Text::FreeResources();
    Language::SetLanguageByCountryCode(1);
}

TEST_F(ProgressWindowTest, UnattendedRunsShowNoWindow) {
    ::setenv("VIREON_UNATTENDED", "1", 1);
    // The variable is set just around this call, so the choice between window and no window has to
    // be made at creation; the last check, with the variable gone, gets a window again.
    std::unique_ptr<SearchProgress> progress = CreateSearchProgressWindow();
    ::unsetenv("VIREON_UNATTENDED");
    EXPECT_EQ(dynamic_cast<SearchProgressWithWindow*>(progress.get()), nullptr);
    progress->Start();
    progress->DrawProgress();
    EXPECT_FALSE(progress->Aborted());
    EXPECT_NE(dynamic_cast<SearchProgressWithWindow*>(CreateSearchProgressWindow().get()), nullptr);
}

}  // namespace
