/*
 * Draws the program's picture in code and shows it in a modal box whose clicks all end in
 * MouseButtonDown, in dialog coordinates. That either closes the box or starts the fade, which
 * renders the developers to an image of the picture's size and shows one blend after another. The
 * fade runs inside the click handler, so the box handles no other input until it is done.
 */
#include "Logo.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include "AppFonts.h"
#include "Language.h"
#include "MessageBox.h"
#include "MyFixedBitmap.h"
#include "TALVEXApp.h"

namespace {

// Text of the segment "Logo": the heading above the developers.
constexpr int kCreditsHeading = 0;

// The square near the top left corner that starts the credits, exclusive
// bounds in dialog coordinates.
constexpr int kSecretLow = 10;
// With both bounds exclusive, 11 to 19 hits on each axis.
constexpr int kSecretHigh = 20;
constexpr int kFadeSteps = 10;
// Lets each fade step be seen.
constexpr int kFadeStepPauseMs = 30;
constexpr int kTextLineHeight = 30;

}  // namespace

QImage BuiltInLogoPicture() {
    QImage image(420, 260, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, image.height());
    background.setColorAt(0, QColor(250, 251, 253));
    background.setColorAt(1, QColor(205, 218, 236));
    p.fillRect(image.rect(), background);

    // Three overlapping primaries: light mixed and measured.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    // Multiplying darkens where circles overlap: over pure white, the first two would give (0, 0,
    // 144), blue being 230 * 160 / 255.
    const QColor colours[] = {QColor(0, 200, 230), QColor(230, 0, 160), QColor(250, 230, 0)};
    const QPointF centres[] = {QPointF(95, 105), QPointF(135, 105), QPointF(115, 140)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(colours[i]);
        // With radius 42 and centres about 40 apart, all three circles share a middle area.
        p.drawEllipse(centres[i], 42, 42);
    }
    // Back to normal painting, or the text would be multiplied with the background as well.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QFont title = p.font();
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(25, 45, 85));
    p.drawText(QRect(190, 70, 220, 56), Qt::AlignLeft | Qt::AlignVCenter, "Vireon");
    QFont subtitle = p.font();
    subtitle.setPixelSize(15);
    subtitle.setBold(false);
    p.setFont(subtitle);
    p.setPen(QColor(60, 80, 110));
    p.drawText(QRect(192, 126, 220, 24), Qt::AlignLeft | Qt::AlignVCenter, "Colour instrument server");
    p.setPen(QPen(QColor(25, 45, 85), 2));
    p.drawLine(20, 225, 400, 225);
    return image;
}

Logo::Logo(QWidget* parent, const std::string* textLine) : QDialog(parent) {
    mPicture = new MyFixedBitmap(this);
    mPicture->setObjectName("picture");
    mPicture->SetImage(BuiltInLogoPicture());
    // The control reports its own coordinates. Adding its position at the time of the press also
    // covers the shift made for a text line: with the picture at y = 30, its point (15, 5) is (15,
    // 35) in the dialog.
    mPicture->SetPressHandler([this](const QPoint& pos) { MouseButtonDown(pos + mPicture->pos()); });
    mText = new QLabel(this);
    mText->setObjectName("textLine");
    mText->setAlignment(Qt::AlignCenter);

    // The box fits its picture.
    const QSize size = mPicture->GetImage().size();
    mPicture->resize(size);
    resize(size);
    mPicture->move((size.width() - mPicture->width()) / 2, (size.height() - mPicture->height()) / 2);

    // A link to the maker's site; the server never offers it.
    mLink = new QPushButton(QString::fromStdString(TextSegment("HelpMenu")[2]), this);
    mLink->setObjectName("linkButton");
    mLink->hide();

    if (!textLine) {
        mText->hide();
    } else {
        // The 260 pixel high picture gives a dialog of 290, with the picture starting at 30.
        resize(width(), height() + kTextLineHeight);
        mPicture->move(mPicture->x(), mPicture->y() + kTextLineHeight);
        mText->setGeometry(0, 5, width(), 20);
        mText->setText(QString::fromStdString(*textLine));
        mText->show();
    }
    setFixedSize(size.width(), height());

    // Over the parent, or in the middle of the screen.
    QRect area = parent ? parent->frameGeometry() : QRect();
    // The area is empty without a parent; if there is no screen either, the position is left to
    // the window system.
    if (area.isEmpty())
        if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    // On a free area of 1920 x 1080 at the origin, the 420 x 260 box goes to (749, 409), since
    // center() is (959, 539).
    if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));
}

int Logo::Execute() {
    // Nobody would be there to close the box, and exec() would not return.
    if (MessageBox::IsUnattended()) return 0;
    return exec();
}

void Logo::mousePressEvent(QMouseEvent* event) { MouseButtonDown(event->position().toPoint()); }

void Logo::MouseButtonDown(const QPoint& point) {
    if (point.x() > kSecretLow && point.x() < kSecretHigh && point.y() > kSecretLow && point.y() < kSecretHigh) {
        FadeToCredits();
        // The box stays open on the credits; a later click outside the square closes it.
        return;
    }
    done(1);
}

void Logo::FadeToCredits() {
    // Taken before the loop, because SetImage replaces the control's image and each step must mix
    // from the same start.
    const QImage picture = mPicture->GetImage();
    std::vector<std::string> developers;
    // Without an application object only the heading is drawn.
    if (TALVEXApp* app = TALVEXApp::GetApp()) developers = app->GetDevelopers();
    const QImage credits = DrawCredits(picture.size(), developers);
    // Step 0 shows the plain picture and the last step, 9, is nine tenths credits, so a tenth of
    // the picture remains visible.
    for (int step = 0; step < kFadeSteps; ++step) {
        mPicture->SetImage(Blend(picture, credits, step));
        // Paints at once; a mere update() would wait for the event loop, which is held up until
        // the fade ends.
        mPicture->repaint();
        if (isVisible()) QThread::msleep(kFadeStepPauseMs);
    }
}

QImage Logo::DrawCredits(const QSize& size, const std::vector<std::string>& developers) {
    QImage credits(size, QImage::Format_RGB32);
    credits.fill(Qt::white);
    QPainter p(&credits);
    QFont font = AppFonts::GetAppFont();
    font.setPointSize(8);
    p.setFont(font);
    p.setPen(Qt::black);
    const QFontMetrics metrics(font);

    int y = size.height() > 300 ? 54 : 4;
    auto line = [&](const std::string& text) {
        const QString shown = QString::fromStdString(text);
        // drawText wants the baseline, so the ascent is added to the line's top y. A text wider
        // than the image gets a negative x and is cut on both sides.
        p.drawText((size.width() - metrics.horizontalAdvance(shown)) / 2, y + metrics.ascent(), shown);
        y += metrics.height() + 3;
    };
    line(TextSegment("Logo")[kCreditsHeading]);
    y += 4;
    for (const std::string& developer : developers) line(developer);
    return credits;
}

QImage Logo::Blend(const QImage& picture, const QImage& credits, int step) {
    // Both images need 32-bit pixels, or reading their rows as QRgb below would be wrong.
    const QImage a = picture.convertToFormat(QImage::Format_RGB32);
    const QImage b = credits.convertToFormat(QImage::Format_RGB32);
    QImage result(a.size(), QImage::Format_RGB32);
    // At step 3 the weights are 7 and 3: channel values 250 and 255 give (1750 + 765) / 10 = 251.
    const int keep = kFadeSteps - step;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        // The result has the picture's size; where the credits are smaller, white stands in for
        // them.
        const QRgb* pb = y < b.height() ? reinterpret_cast<const QRgb*>(b.constScanLine(y)) : nullptr;
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb ca = pa[x];
            const QRgb cb = pb && x < b.width() ? pb[x] : qRgb(255, 255, 255);
            // Integer arithmetic: exactly the cut toward zero of the mix.
            out[x] = qRgb((qRed(ca) * keep + qRed(cb) * step) / kFadeSteps,
                          (qGreen(ca) * keep + qGreen(cb) * step) / kFadeSteps,
                          (qBlue(ca) * keep + qBlue(cb) * step) / kFadeSteps);
        }
    }
    return result;
}
