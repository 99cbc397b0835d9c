// The splash screen and the about box on the offscreen platform.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "Language.h"
#include "Logo.h"
#include "MyFixedBitmap.h"
#include "Paths.h"
#include "StartupLogo.h"
#include "TALVEXApp.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// Checks the splash window and the about box by reading back their picture, size and text line.
// The fixture's sandbox supplies a program folder that can be given a Logo.bmp, and the app object
// supplies the developer names for the credits. Tests that need a picture file write it before
// they make the window, then compare the result with BuiltInLogoPicture(). The fade is started by
// a mouse press or a direct MouseButtonDown call, and its expected images are worked out with
// Logo::DrawCredits and Logo::Blend.
class TestApp : public TALVEXApp {
public:
    int Main(int, char**) override { return 0; }
    bool UseSVLook() override { return true; }
    std::vector<std::string> GetDevelopers() override { return {"First Developer", "Second Developer"}; }
};

class LogoTest : public ::testing::Test {
protected:
    std::string LogoFile() const { return Paths::Join(sandbox.ProgramDir(), "Logo.bmp"); }

    // BMP keeps the pixels of an RGB32 image unchanged, so a test may compare a loaded colour
    // exactly. A failed ASSERT here leaves only this helper; the calling test goes on.
    void WritePicture(const QSize& size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(LogoFile()), "BMP"));
    }

    // sendEvent delivers the event before it returns, so the widget's handler has run by the time
    // the caller looks at the result. No event loop is needed.
    static void Press(QWidget* widget, QPoint at) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }

    // The first row with a pixel darker than light grey; -1 when none.
    static int FirstInkRow(const QImage& image) {
        // Rows are scanned from the top, so the first hit is the highest one. Soft glyph edges
        // with a grey value of 128 or more do not count as ink.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) return y;
        return -1;
    }

    // The sandbox is declared before the app, so it exists while the app is constructed and is
    // destroyed after it.
    Sandbox sandbox;
    TestApp app;
};

TEST_F(LogoTest, SplashShowsTheBuiltInPictureWithoutAFile) {
    StartupLogo splash(nullptr);
    EXPECT_EQ(splash.GetImage(), BuiltInLogoPicture());
    EXPECT_EQ(splash.size(), BuiltInLogoPicture().size());
    EXPECT_EQ(splash.GetPicture()->geometry(), QRect(QPoint(0, 0), BuiltInLogoPicture().size()));
}

TEST_F(LogoTest, SplashTakesTheProgramFoldersPictureAndItsSize) {
    WritePicture(QSize(200, 100), QColor(10, 120, 200));
    StartupLogo splash(nullptr);
    EXPECT_EQ(splash.size(), QSize(200, 100));
    EXPECT_EQ(splash.GetPicture()->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(splash.GetImage().pixelColor(50, 50), QColor(10, 120, 200));
}

TEST_F(LogoTest, SplashKeepsTheBuiltInPictureForAFileThatIsNoPicture) {
    QFile file(QString::fromStdString(LogoFile()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text begins with the two letters that mark a BMP file, so a check of the signature alone
    // would accept it. Loading has to fail on what follows.
    file.write("BM not really a bitmap");
    file.close();
    StartupLogo splash(nullptr);
    EXPECT_FALSE(splash.LoadLogoFile());
    EXPECT_EQ(splash.GetImage(), BuiltInLogoPicture());
    EXPECT_EQ(splash.size(), BuiltInLogoPicture().size());
}

TEST_F(LogoTest, AboutBoxAlwaysShowsTheBuiltInPicture) {
    // This is the same kind of file the splash takes over in its test; the about box has to ignore
    // it.
    WritePicture(QSize(200, 100), Qt::red);
    Logo about(nullptr);
    EXPECT_EQ(about.GetPicture()->GetImage(), BuiltInLogoPicture());
    EXPECT_EQ(about.size(), BuiltInLogoPicture().size());
    EXPECT_EQ(about.GetPicture()->pos(), QPoint(0, 0));
    // The box is never shown here, so isVisible() would be false for each child. isVisibleTo()
    // tells whether the child itself was hidden.
    EXPECT_FALSE(about.GetTextLine()->isVisibleTo(&about));
    auto* link = Child<QPushButton>(&about, "linkButton");
    EXPECT_EQ(link->text(), "Visit our web site");
    EXPECT_FALSE(link->isVisibleTo(&about));
    SaveScreenshot(&about, "about-box.png");
}

TEST_F(LogoTest, AboutBoxWithATextLineIsHigher) {
    const std::string line = "Instrument server";
    Logo about(nullptr, &line);
    const QSize picture = BuiltInLogoPicture().size();
    // The text line needs a strip of 30 above the picture: the box grows by 30 and the picture
    // moves down by 30, while the line itself is 20 high.
    EXPECT_EQ(about.size(), QSize(picture.width(), picture.height() + 30));
    EXPECT_EQ(about.GetPicture()->pos(), QPoint(0, 30));
    EXPECT_EQ(about.GetTextLine()->size(), QSize(picture.width(), 20));
    EXPECT_EQ(about.GetTextLine()->text(), "Instrument server");
    EXPECT_TRUE(about.GetTextLine()->isVisibleTo(&about));
}

TEST_F(LogoTest, ClickInTheSquareFadesAnyOtherClickCloses) {
    struct Case {
        QPoint at;
        bool fades;
    };
    // The edges of the square do not belong to it: 11 and 19 fade, 10 and 20 close, and this holds
    // for x and y separately.
    const Case cases[] = {{{15, 15}, true},  {{11, 19}, true},  {{10, 15}, false},
                          {{20, 15}, false}, {{15, 20}, false}, {{200, 100}, false}};
    for (const Case& c : cases) {
        // Each case needs a new box, because a fade changes the picture and a close sets the
        // result.
        Logo about(nullptr);
        Press(about.GetPicture(), c.at);
        SCOPED_TRACE(c.at.x());
        SCOPED_TRACE(c.at.y());
        EXPECT_EQ(about.result(), c.fades ? 0 : 1);
        EXPECT_EQ(about.GetPicture()->GetImage() != BuiltInLogoPicture(), c.fades);
    }
}

TEST_F(LogoTest, FadeEndsAtNinetyPercentCreditsAndGoesOnFromThere) {
    Logo about(nullptr);
    const QImage picture = BuiltInLogoPicture();
    const QImage credits = Logo::DrawCredits(picture.size(), app.GetDevelopers());
    about.MouseButtonDown(QPoint(15, 15));
    const QImage once = about.GetPicture()->GetImage();
    // The last step is 9 of 10, so a tenth of the picture remains: a channel of 255 over credits
    // of 0 ends at 25.
    EXPECT_EQ(once, Logo::Blend(picture, credits, 9));
    about.MouseButtonDown(QPoint(15, 15));
    // The second fade starts from the mixed image, not from the built-in picture: that same
    // channel goes from 25 to 2.
    EXPECT_EQ(about.GetPicture()->GetImage(), Logo::Blend(once, credits, 9));
}

TEST_F(LogoTest, BlendCutsTowardZero) {
    struct Case {
        int picture, credits, step, expected;
    };
    // The weighted sum is cut once, after adding. 255 at step 9 gives 255 * 1 / 10 = 25, not 26.
    // For 7 and 7 at step 3 the sum is (49 + 21) / 10 = 7; cutting both parts first would give 4 +
    // 2 = 6.
    const Case cases[] = {{255, 0, 9, 25}, {0, 255, 1, 25}, {200, 100, 5, 150}, {101, 0, 5, 50}, {7, 7, 3, 7},
                          {255, 0, 0, 255}};
    for (const Case& c : cases) {
        QImage a(1, 1, QImage::Format_RGB32), b(1, 1, QImage::Format_RGB32);
        // Red mixes both images, green comes from the picture alone and blue from the credits
        // alone, so a swapped weight shows up in its own channel.
        a.fill(QColor(c.picture, c.picture, 0));
        b.fill(QColor(c.credits, 0, c.credits));
        const QColor mixed = Logo::Blend(a, b, c.step).pixelColor(0, 0);
        EXPECT_EQ(mixed.red(), c.expected) << c.picture << " " << c.credits << " " << c.step;
        EXPECT_EQ(mixed.green(), c.picture * (10 - c.step) / 10);
        EXPECT_EQ(mixed.blue(), c.credits * c.step / 10);
    }
}

TEST_F(LogoTest, CreditsStartLowerOnAHighPicture) {
    const std::vector<std::string> developers = {"First Developer"};
    const int normal = FirstInkRow(Logo::DrawCredits(QSize(420, 300), developers));
    // One pixel more in height crosses the limit: at 300 the text starts at its normal row, at 301
    // it starts 50 rows lower.
    const int high = FirstInkRow(Logo::DrawCredits(QSize(420, 301), developers));
    ASSERT_GE(normal, 4);
    EXPECT_LT(normal, 4 + 20);
    EXPECT_EQ(high, normal + 50);
}

// The credits speak the language too.
TEST_F(LogoTest, CreditsHeadingIsTheLanguagesText) {
    // With no developers the heading is all that can differ between the two images.
    const QImage english = Logo::DrawCredits(QSize(420, 300), {});
    ASSERT_TRUE(Language::SetLanguageByCountryCode(49));
    const QImage german = Logo::DrawCredits(QSize(420, 300), {});
    // The language is set through a static call and not through the fixture, so it is put back
    // before the checks and does not carry over into later tests.
    Language::SetLanguageByCountryCode(1);
    EXPECT_NE(FirstInkRow(english), -1) << "a heading is drawn";
    EXPECT_NE(english, german);
}

}  // namespace
