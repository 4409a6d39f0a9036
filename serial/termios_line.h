// The termios structure for a line: a pure function, so that every data
// bits, parity and stop bits value can be checked without a device.
#pragma once

#include <termios.h>

#include "serial/device.h"

namespace quolan {

// The speed constant for a baud rate; B0 when termios has none.
speed_t speedconstant(long baud);
// Raw mode on `base` (the settings the device had): the line's speed, data
// bits, parity (mark and space through CMSPAR) and stop bits, CLOCAL and
// CREAD, no flow control of the driver's own, no processing of any byte.
// False when the line cannot be expressed (unknown speed, bad values).
bool buildtermios(const termios& base, const LineConfig& line, termios& out);
// What a pty keeps of `want`: its speed and stop bits, with 8 data bits and
// no parity. Some kernels refuse the rest with EINVAL instead of dropping it.
termios ptytermios(const termios& want);

}  // namespace quolan
