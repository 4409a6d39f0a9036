// The termios structure for a line: a pure function, so that every data
// bits, parity and stop bits value can be checked without a device.
#pragma once

#include <termios.h>

#include "serial/devices/termios2.h"
#include "serial/line/device.h"

namespace quolan {

// The speed constant for a baud rate; B0 when termios has none.
speed_t speedconstant(long baud);
// Raw mode on `base` (the settings the device had): the line's speed, data
// bits, parity (mark and space through CMSPAR) and stop bits, CLOCAL and
// CREAD, no flow control of the driver's own, no processing of any byte.
// A rate with a termios constant gets it; any other gets kBother, its
// number going with kernelform(). The input speed follows the output's.
// False when the kit does not take the line.
bool buildtermios(const termios& base, const LineConfig& line, termios& out);
// `t` as termios2 says it, both speeds `rate` (which the kernel reads only
// where the speed field is kBother).
KernelTermios kernelform(const termios& t, uint32_t rate);
// What a pty keeps of `want`: its speed and stop bits, with 8 data bits and
// no parity. Some kernels refuse the rest with EINVAL instead of dropping it.
termios ptytermios(const termios& want);

}  // namespace quolan
