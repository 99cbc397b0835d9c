#pragma once
// The rounds of the instrument layer: each connection search and each
// selection of an instrument is one. Families create their instrument object
// once per attempt, so a problem with their settings would otherwise be put
// to the user once per port and baud rate tried; with this they show it once
// per round and log the rest.
#include <string>

namespace SearchRound {

// A search or a selection starts a new round.
void Begin();
// True the first time `what` is met in this round (the process start opens
// the first round).
bool FirstTime(const std::string& what);

}  // namespace SearchRound
