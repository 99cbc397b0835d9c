#pragma once
// The splash window shown while the server starts: the built-in picture,
// or "Logo.bmp" from the program folder when that file loads.
#include <QWidget>

class QLabel;

class StartupLogo : public QWidget {
public:
    explicit StartupLogo(QWidget* parent);

    // Replaces the picture by the program folder's "Logo.bmp"; false (and
    // the built-in picture stays) when the file is missing or no picture.
    bool LoadLogoFile();

    const QImage& GetImage() const { return mImage; }
    QLabel* GetPicture() const { return mPicture; }

private:
    void FitToPicture();

    QLabel* mPicture;
    QImage mImage;
};
