#pragma once
// Line rates beyond the termios B constants (28800 among them). Linux sets
// those through termios2 with BOTHER; its header clashes with <termios.h>,
// so these calls live apart from the rest of the serial code.

namespace SerialLine {

// Sets input and output rate of a terminal to any value. The other line
// settings stay as they are. Returns false when the driver refuses.
bool SetSpeed(int fd, int baud);

// The output rate the terminal is set to, or -1. On the master of a
// pseudo-terminal this reads the slave's setting.
int GetSpeed(int fd);

}  // namespace SerialLine
