#pragma once
// A user's action that would touch the instrument (a search, disconnect,
// calibration, a family's settings, a vendor or device choice) runs only
// while the server is free: no exchange, request handler or idle run in
// progress. A click served inside an exchange's waits therefore never runs
// there: it waits, in order with any others, and runs from the event loop as
// soon as the server is free. It is dropped when its window has gone by then.
#include <cstddef>
#include <functional>
#include <string>

class QObject;

namespace UserAction {

// Runs action at once and returns true when the server is free and no
// earlier action waits; otherwise keeps it for later (logged, section
// "Connect") and returns false. window owns the action: while it waits, its
// deletion drops the action.
bool Run(QObject* window, const std::string& name, std::function<void()> action);

// Actions waiting now.
size_t Waiting();

}  // namespace UserAction
