/*
 * Builds a small window with a message, a second text line and a bar, and turns both its abort
 * button and its closing into one flag. Nothing here stops the work: the caller has to let events
 * run and ask for the flag between its steps. The flag is never reset, so each new run needs a new
 * window.
 */
#include "WaitVisualizer.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "StandardButtonText.h"

WaitVisualizer::WaitVisualizer(QWidget* parent, const String& title, const String& message)
    : QWidget(parent, Qt::Dialog) {
    setObjectName("WaitVisualizer");
    setWindowTitle(QString::fromStdString(title));
    setWindowModality(Qt::NonModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(message), this));
    mExtra = new QLabel(this);
    layout->addWidget(mExtra);
    mBar = new QProgressBar(this);
    mBar->setRange(0, 1000);
    layout->addWidget(mBar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Abort, this);
    QPushButton* abort = buttons->button(QDialogButtonBox::Abort);
    abort->setObjectName("abort");
    SetStandardButtonText(abort, StandardButtonText::Abort);
    connect(abort, &QPushButton::clicked, this, [this] { Abort(); });
    layout->addWidget(buttons);
    setMinimumWidth(300);
}

void WaitVisualizer::ShowOnTop() {
    adjustSize();
    QRect area;
    if (QWidget* owner = parentWidget()) area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    // rect() starts at 0,0, so taking its centre from the area's centre gives the top left corner.
    // The size goes into this, which is why adjustSize comes first.
    if (area.isValid()) move(area.center() - rect().center());
    show();
    raise();
    activateWindow();
}

void WaitVisualizer::SetProgress(double fraction) {
    // With a maximum of 1000, 0.5 becomes 500 and 1.7 is clamped to a full bar; the cast drops
    // decimals, so 0.9999 shows as 999.
    mBar->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * mBar->maximum()));
}

void WaitVisualizer::SetExtraText(const String& text) { mExtra->setText(QString::fromStdString(text)); }

void WaitVisualizer::closeEvent(QCloseEvent* event) {
    Abort();
    event->accept();
}
