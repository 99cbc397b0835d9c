/*
 * Reads the held modifier keys through a replaceable probe and falls back to the real keyboard
 * while none is set.
 */
#include "KV40Keys.h"

#include <QGuiApplication>

namespace {

// A function-local static is built on first use, so SetProbe does not depend on initialization
// order.
KV40Keys::Probe& CurrentProbe() {
    static KV40Keys::Probe probe;
    return probe;
}

HeldKeys Keyboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return {held.testFlag(Qt::ControlModifier), held.testFlag(Qt::AltModifier), held.testFlag(Qt::ShiftModifier)};
}

}  // namespace

HeldKeys KV40Keys::Held() {
    const Probe& probe = CurrentProbe();
    return probe ? probe() : Keyboard();
}

void KV40Keys::SetProbe(Probe probe) { CurrentProbe() = std::move(probe); }
