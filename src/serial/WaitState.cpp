#include "WaitState.h"

#include <QCursor>
#include <QGuiApplication>

WaitState::WaitState(bool active) {
    if (!active || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    mActive = true;
}

WaitState::~WaitState() {
    // The override cursors stack, so popping ours restores the earlier state.
    if (mActive && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::restoreOverrideCursor();
}
