/*
 * Checks the small window that reports a conversion between two standards, and the informer that
 * opens it and closes it after a configured time. Each test runs on a fixture that sets up the
 * application, a temporary ini and the language texts. The informer tests write the time-out to
 * that ini before they construct a ConversionInformer, while the layout test drives
 * ConversionInfoWindow directly.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <cstdlib>
#include <gtest/gtest.h>

#include "../platform/TempDir.h"
#include "Application.h"
#include "Config.h"
#include "ConversionInfoWindow.h"
#include "ConversionInformer.h"
#include "Language.h"

namespace {

// The ini lies in mDir, which as a member outlives TearDown, so the directory is still there when
// AppConfig is destroyed. The application instance comes first because Qt widgets cannot be
// created without one.
class ConversionWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Application::EnsureInstance();
        AppConfig::Create(mDir.File("qmtser.ini"));
        // The window's texts are the server's.
        const std::string language = std::string(std::getenv("VIREON_BIN")) + "/language";
        Language::CreateLanguage(language + "/QMTSER.LNG");
        Language::SetLanguageByCountryCode(1);
        Text::LoadText(language + "/QMTSer", 1);
    }
    void TearDown() override {
        Text::FreeResources();
        AppConfig::Destroy();
    }

    void SetTimeout(const char* ms) { AppConfig::Instance().WriteKey("Debug", "ConversionInfo", ms); }

    // Finds a label by its Qt object name, null when there is none. It shares its name with the
    // Text class; Text:: in SetUp and TearDown still means the class, as lookup before :: ignores
    // functions.
    static QLabel* Text(QWidget* window, const char* name) { return window->findChild<QLabel*>(name); }

    TempDir mDir;
};

TEST_F(ConversionWindow, NoWindowWithoutATimeout) {
    // Zero, an empty value and a word that is no number all have to leave the window off.
    for (const char* setting : {"0", "", "none"}) {
        SetTimeout(setting);
        ConversionInformer informer;
        informer.Show(1, 2);
        EXPECT_EQ(informer.GetWindow(), nullptr) << setting;
        EXPECT_FALSE(informer.IsTimerActive()) << setting;
    }
}

TEST_F(ConversionWindow, OpensOnceAndClosesAtTheTimeout) {
    SetTimeout("3000");
    ConversionInformer informer;
    EXPECT_EQ(informer.GetTimeout(), 3000);
    informer.Show(1, 2);
    // QPointer turns null when its widget is destroyed, so the last check proves the window was
    // deleted and not merely forgotten by the informer.
    QPointer<QWidget> window = informer.GetWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Conversion");
    EXPECT_TRUE(informer.IsTimerActive());

    // A conversion while it is open reuses it.
    informer.Show(0, 0);
    EXPECT_EQ(informer.GetWindow(), window.data());
    EXPECT_EQ(Text(window, "source")->text(), "Orvana");

    // Calls the handler directly instead of waiting out the 3000 ms.
    informer.TimeoutHdl();
    EXPECT_EQ(informer.GetWindow(), nullptr);
    EXPECT_TRUE(window.isNull());
}

// Here the real timer has to fire, which needs the event loop to run; the 10 s limit turns a timer
// that never fires into a failure instead of a hang.
TEST_F(ConversionWindow, TimerClosesTheWindow) {
    SetTimeout("20");
    ConversionInformer informer;
    informer.Show(2, 1);
    ASSERT_NE(informer.GetWindow(), nullptr);
    QElapsedTimer clock;
    clock.start();
    while (informer.GetWindow() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(informer.GetWindow(), nullptr);
}

TEST_F(ConversionWindow, Layout) {
    struct Case {
        int from, to;
        const char* source;
        const char* target;
        QColor sourceColour, targetColour;
    };
    // The last row uses numbers without a standard: both sides show a black question mark, and as
    // -1 and 7 differ, the layout is that of a real conversion.
    const Case cases[] = {
        {1, 2, "Talvex", "OVGA", QColor(208, 16, 16), QColor(64, 176, 64)},
        {2, 0, "OVGA", "Orvana", QColor(64, 176, 64), QColor(16, 48, 192)},
        {0, 0, "Orvana", "Orvana", QColor(16, 48, 192), QColor(16, 48, 192)},
        {-1, 7, "?", "?", QColor(0, 0, 0), QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        ConversionInfoWindow window;
        window.SetStandards(c.from, c.to);
        const bool same = c.from == c.to;
        // Equal standards add the "noConversion" line and push the row of labels down by 20: 0 to
        // 0 gives a height of 85, 1 to 2 gives 65.
        const int y = same ? 30 : 10;
        EXPECT_EQ(window.size(), QSize(140, y + 55)) << c.from << c.to;
        EXPECT_EQ(Text(&window, "noConversion")->isVisibleTo(&window), same);
        EXPECT_EQ(Text(&window, "source")->geometry(), QRect(10, y, 50, 20));
        EXPECT_EQ(Text(&window, "arrow")->geometry(), QRect(60, y, 20, 20));
        EXPECT_EQ(Text(&window, "target")->geometry(), QRect(80, y, 50, 20));
        EXPECT_EQ(Text(&window, "source")->text(), c.source);
        EXPECT_EQ(Text(&window, "target")->text(), c.target);
        EXPECT_EQ(Text(&window, "source")->palette().color(QPalette::WindowText), c.sourceColour);
        EXPECT_EQ(Text(&window, "target")->palette().color(QPalette::WindowText), c.targetColour);
        EXPECT_TRUE(window.isVisible());
    }
}

}  // namespace
