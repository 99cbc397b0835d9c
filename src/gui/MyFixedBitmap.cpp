/*
 * Keeps the QImage beside the displayed pixmap, so the owner can read it back, and diverts presses
 * to the owner's handler.
 */
#include "MyFixedBitmap.h"

#include <QMouseEvent>
#include <QPixmap>

MyFixedBitmap::MyFixedBitmap(QWidget* parent) : QLabel(parent) {}

void MyFixedBitmap::SetImage(const QImage& image) {
    mImage = image;
    setPixmap(QPixmap::fromImage(image));
}

void MyFixedBitmap::mousePressEvent(QMouseEvent* event) {
    if (!mPressHandler) return QLabel::mousePressEvent(event);
    mPressHandler(event->position().toPoint());
}
