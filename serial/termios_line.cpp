// Line settings to termios.
#include "serial/termios_line.h"

#include "serial/rates.h"

namespace quolan {

namespace {

// Indexed by data bits minus 5, so 8 data bits pick CS8 at index 3; the table has nothing for a
// value outside 5 to 8.
constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

}  // namespace

speed_t speedconstant(long baud) {
  const LineRate* r = findrate(baud);
  return r ? speed_t(r->speed) : B0;
}

bool buildtermios(const termios& base, const LineConfig& line, termios& out) {
  const speed_t speed = speedconstant(line.baud);
  // Refuse before `out` is touched, so a caller keeps its old structure on false.
  if (speed == B0 || !validline(line)) return false;
  out = base;
  out.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                           IMAXBEL | INPCK | IGNPAR | IUCLC);
  out.c_oflag &= ~tcflag_t(OPOST);
  out.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a mask of several bits: without clearing it first, a size or-ed onto the base's old
  // one would mix the two.
  out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  out.c_cflag |= kSizes[line.databits - 5] | CLOCAL | CREAD;
  // 1 odd, 2 even, 3 space, 4 mark: stick parity is CMSPAR, with PARODD
  // choosing mark.
  if (line.parity != 0) out.c_cflag |= PARENB;
  if (line.parity == 1 || line.parity == 4) out.c_cflag |= PARODD;
  if (line.parity >= 3) out.c_cflag |= CMSPAR;
  if (line.stopbits == 2) out.c_cflag |= CSTOPB;
  // A blocking read returns as soon as one byte is there, with no timer between bytes.
  out.c_cc[VMIN] = 1;
  out.c_cc[VTIME] = 0;
  cfsetispeed(&out, speed);
  cfsetospeed(&out, speed);
  return true;
}

termios ptytermios(const termios& want) {
  termios out = want;
  out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR);
  out.c_cflag |= CS8;
  out.c_iflag &= ~tcflag_t(INPCK);
  return out;
}

}  // namespace quolan
