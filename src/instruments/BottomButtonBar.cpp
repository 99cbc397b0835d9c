/*
 * The constructor builds the bar's widgets once, without giving them a position; Place then
 * computes all geometry from the dialog's current size.
 */
#include "BottomButtonBar.h"

#include <QFrame>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "Language.h"

namespace {

const char* const kSegment = "TXBottomBitmapButtonBar";
enum Texts { kOkText = 0, kCancelText = 1 };

}  // namespace

BottomButtonBar::BottomButtonBar(QWidget* dialog) : mDialog(dialog) {
    TextSegment texts(kSegment);
    mFrame = new QFrame(dialog);
    mFrame->setObjectName("bottomBar");
    mLine = new QFrame(mFrame);
    mLine->setFrameShape(QFrame::HLine);
    mLine->setFrameShadow(QFrame::Sunken);
    mOk = new QPushButton(QString::fromStdString(texts[kOkText]), mFrame);
    mOk->setObjectName("okButton");
    mOk->setDefault(true);
    mCancel = new QPushButton(QString::fromStdString(texts[kCancelText]), mFrame);
    mCancel->setObjectName("cancelButton");
}

void BottomButtonBar::Place() {
    const int width = mDialog->width();
    mFrame->setGeometry(0, mDialog->height() - kHeight, width, kHeight);
    mLine->setGeometry(0, 0, width, 2);
    // Both buttons share the width of the wider text, but at least 100. In a dialog 400 wide with
    // short texts, Cancel starts at 290 and OK at 180, leaving 10 pixels between them and 10 at
    // the right edge.
    const int buttonWidth = std::max({100, mOk->sizeHint().width(), mCancel->sizeHint().width()});
    mCancel->setGeometry(width - 10 - buttonWidth, 8, buttonWidth, 28);
    mOk->setGeometry(width - 20 - 2 * buttonWidth, 8, buttonWidth, 28);
}
