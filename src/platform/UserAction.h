#pragma once
// A person's action that would touch the instrument (a search, disconnect,
// calibration, a family's settings, a vendor or device choice, closing the
// settings dialog) comes before the clients' instrument requests, but never
// runs inside an exchange.
//
// A click while the server is free runs at once. A click while it is busy
// (an exchange, a request's handler or an idle run in progress) waits: no
// client's instrument request and no idle run starts while an action waits,
// so it runs as soon as the running work ends. Each waiting action runs from
// its own event of the event loop (never from a timer's or another action's
// slot), so a modal loop that one opens still serves the actions behind it.
// The caller captures what the person chose at the moment of the click
// (texts, indexes, check states) in the action.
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
// earlier action waits; otherwise keeps it for later and returns false.
// control is what the person clicked (its window owns the action).
bool Run(QWidget* control, const std::string& name, std::function<void()> action);

// Actions waiting now.
size_t Waiting();

// Drops the waiting actions of the controls of window (it has closed).
void DropFor(const QWidget* window);

// Called with its name right before each action starts (tests watch with it).
void SetObserver(std::function<void(const std::string& name)> observer);

}  // namespace UserAction
