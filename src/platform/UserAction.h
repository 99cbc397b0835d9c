#pragma once
// A person's action that would touch the instrument (a search, disconnect,
// calibration, a family's settings, a vendor or device choice, closing the
// settings dialog) comes before the clients' instrument requests, but never
// runs inside an exchange, nor inside another action.
//
// A click while the server is free runs at once. A click while it is busy
// (an exchange, a request's handler or an idle run in progress) waits: no
// client's instrument request and no idle run starts while an action waits
// that may run, so it runs as soon as the running work ends, from an event
// of its own (never from a timer's or another action's slot). The caller
// captures what the person chose at the moment of the click (texts,
// indexes, check states) in the action.
//
// Waiting actions run one at a time, in the order of their clicks: the next
// begins only after the one before has returned. An action that opens a
// window (a family's settings dialog, a driver library's panel, a question)
// keeps the windows that were open when it began beneath it: a click in a
// window it opened runs inside that window's loop as soon as the server is
// free there, and the clicks of the windows beneath wait until the action
// has returned. So no action frees or replaces what an open dialog uses.
// Likewise a window's clicks wait while any modal window above it is open
// (a box, the about box), whoever opened it; a click in that window itself
// runs. While a waiting action is held back only by an action that runs or
// a window above it, the clients' requests are served meanwhile.
//
// While its action waits, the control is shown pressed and its window shows
// a wait cursor; a second click on the same control replaces the waiting
// action (the newest choice counts) and is not queued twice. When the
// control's window is hidden (closed, Escape) or deleted, its waiting
// actions are dropped. Everything is logged under section "Connect".
#include <cstddef>
#include <functional>
#include <string>

class QWidget;

namespace UserAction {

// Runs action at once and returns true when the server is free and no
// action waits or runs that it must follow, nor a modal window is open above
// it; otherwise keeps it for later and returns false. control is what the
// person clicked (its window owns the action).
bool Run(QWidget* control, const std::string& name, std::function<void()> action);

// Actions waiting now, those held back by a running action or a window
// above theirs included.
size_t Waiting();

// True while an action waits that is to run as soon as the server is free:
// the clients' instrument requests and idle runs wait for it meanwhile.
bool Due();

// Drops the waiting actions of the controls of window (it has closed).
void DropFor(const QWidget* window);

// Called with its name right before each action starts (tests watch with it).
void SetObserver(std::function<void(const std::string& name)> observer);

}  // namespace UserAction
