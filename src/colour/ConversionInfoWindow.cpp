/*
 * Builds a small tool window from four bold labels and lays it out again for each pair of
 * standards. The constructor sets what stays the same: the title, the arrow and the size of the
 * upper label. SetStandards fills in names and colours, moves the lower row and shows the window,
 * so it must be called before anything is seen.
 */
#include "ConversionInfoWindow.h"

#include <QLabel>
#include <algorithm>

#include "Language.h"
#include "StandardConversion.h"

namespace {

// Texts of the segment "ConversionInfoWindow".
enum Texts { kTitle = 0, kNoConversion = 1 };
constexpr int kLabelWidth = 120;
constexpr int kWidth = 140;

QString WindowText(int index) { return QString::fromStdString(TextSegment("ConversionInfoWindow")[index]); }

QLabel* MakeText(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Changes a copy of the label's own palette, so its other colour roles stay as they were.
void SetColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

ConversionInfoWindow::ConversionInfoWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint),
      mLabel(MakeText(this, "noConversion", WindowText(kNoConversion))),
      mSource(MakeText(this, "source", QString())),
      mArrow(MakeText(this, "arrow", "->")),
      mTarget(MakeText(this, "target", QString())) {
    setWindowTitle(WindowText(kTitle));
    setAttribute(Qt::WA_ShowWithoutActivating);
    SetColour(mLabel, StandardColour(StandardUnknown));
    SetColour(mArrow, StandardColour(StandardUnknown));
    // A longer translation widens the label and the window.
    mLabel->setGeometry(10, 10, std::max(kLabelWidth, mLabel->sizeHint().width()), 20);
}

QColor ConversionInfoWindow::StandardColour(int code) {
    switch (code) {
    case StandardOrvana: return QColor(16, 48, 192);
    case StandardTalvex: return QColor(208, 16, 16);
    case StandardOVGA: return QColor(64, 176, 64);
    default: return QColor(0, 0, 0);
    }
}

// Can be called again on a visible window; every text, colour and position that depends on the
// standards is set anew.
void ConversionInfoWindow::SetStandards(int from, int to) {
    mSource->setText(QString::fromStdString(GetStandardName(from)));
    mTarget->setText(QString::fromStdString(GetStandardName(to)));
    SetColour(mSource, StandardColour(from));
    SetColour(mTarget, StandardColour(to));
    mLabel->setVisible(from == to);

    // Equal standards leave room for the upper label: the names move to y 30 and the window is 85
    // high. Otherwise they sit at y 10 and the height is 65.
    const int y = from == to ? 30 : 10;
    // With a label 120 wide at x 10, right() is 129 and the sum is 140, just kWidth; a label 150
    // wide gives 170. A hidden label keeps its geometry, so the width is the same in both layouts.
    setFixedSize(std::max(kWidth, mLabel->geometry().right() + 11), y + 55);
    mSource->setGeometry(10, y, 50, 20);
    mArrow->setGeometry(60, y, 20, 20);
    mTarget->setGeometry(80, y, 50, 20);
    mSource->show();
    mArrow->show();
    mTarget->show();
    show();
}
