/*
 * Reads and sets a terminal's rate as a plain number through the termios2 ioctls.
 */
#include "SerialLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace SerialLine {

bool SetSpeed(int fd, int baud) {
    if (baud <= 0) return false;
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
    // Both rate fields are emptied first, since leftover bits would combine with BOTHER into
    // another code.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_ispeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

int GetSpeed(int fd) {
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return -1;
    return static_cast<int>(tio.c_ospeed);
}

}  // namespace SerialLine
