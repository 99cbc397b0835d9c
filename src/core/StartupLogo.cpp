/*
 * Builds a splash widget that starts with the built-in picture and swaps it only for a file that
 * decodes. The constructor sizes the window to the picture before centring it, because centring
 * reads the window's size.
 */
#include "StartupLogo.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <exception>

#include "AppDir.h"
#include "Logo.h"
#include "Paths.h"

namespace {

// The longest file name the loader takes; a longer one is not tried.
constexpr size_t kMaxPath = 1023;

}  // namespace

StartupLogo::StartupLogo(QWidget* parent) : QWidget(parent, Qt::SplashScreen) {
    mPicture = new QLabel(this);
    mPicture->setObjectName("picture");
    mImage = BuiltInLogoPicture();
    mPicture->setPixmap(QPixmap::fromImage(mImage));
    LoadLogoFile();
    // Needed for the built-in picture: LoadLogoFile fits the window itself only when it succeeds.
    FitToPicture();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    raise();
}

bool StartupLogo::LoadLogoFile() {
    try {
        const std::string path = Paths::Join(AppDir::BinDirEntry(), "Logo.bmp");
        if (path.size() > kMaxPath) return false;
        QImageReader reader(QString::fromStdString(path), "bmp");
        QImage image = reader.read();
        // mImage is still untouched here, so a missing or undecodable file leaves the earlier
        // picture shown.
        if (image.isNull()) return false;
        mImage = image;
        mPicture->setPixmap(QPixmap::fromImage(mImage));
        FitToPicture();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void StartupLogo::FitToPicture() {
    // The window's inside is the picture; the frame comes on top.
    const QSize size = mImage.size();
    mPicture->resize(size);
    resize(size);
    mPicture->move((size.width() - mPicture->width()) / 2, (size.height() - mPicture->height()) / 2);
}
