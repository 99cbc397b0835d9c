#pragma once
// The about box: the built-in picture. A click closes it; a click into a
// small square near its top left corner fades the picture into the list of
// the program's developers.
#include <QDialog>
#include <QImage>
#include <string>
#include <vector>

class MyFixedBitmap;
class QLabel;
class QPushButton;

// The program's own picture, shown by the splash screen and the about box.
QImage BuiltInLogoPicture();

class Logo : public QDialog {
public:
    // textLine, when given, is shown in a line above the picture.
    explicit Logo(QWidget* parent, const std::string* textLine = nullptr);

    // Runs the box modally; returns at once (0) in an unattended run.
    int Execute();

    // A press at a point of the dialog.
    void MouseButtonDown(const QPoint& point);
    // Fades the shown picture into the credits, in ten steps.
    void FadeToCredits();

    MyFixedBitmap* GetPicture() const { return mPicture; }
    QLabel* GetTextLine() const { return mText; }

    // The credits on a white image of the given size: the heading
    // ("Developed by:" in English) and the developers, one centred line
    // each; 50 pixels lower on a picture higher than 300.
    static QImage DrawCredits(const QSize& size, const std::vector<std::string>& developers);
    // Per channel picture * (1 - f) + credits * f with f = step / 10, cut
    // toward zero.
    static QImage Blend(const QImage& picture, const QImage& credits, int step);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    MyFixedBitmap* mPicture;
    QLabel* mText;
    QPushButton* mLink;
};
