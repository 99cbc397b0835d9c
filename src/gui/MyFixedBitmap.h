#pragma once
// A picture control whose mouse presses go to its owner: the about box
// reacts to clicks on its picture.
#include <QImage>
#include <QLabel>
#include <functional>

class MyFixedBitmap : public QLabel {
public:
    explicit MyFixedBitmap(QWidget* parent);

    void SetImage(const QImage& image);
    const QImage& GetImage() const { return mImage; }

    // Receives each press, in the control's own coordinates.
    void SetPressHandler(std::function<void(const QPoint&)> handler) { mPressHandler = std::move(handler); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage mImage;
    std::function<void(const QPoint&)> mPressHandler;
};
