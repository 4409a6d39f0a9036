// Line settings to termios.
#include "serial/termios_line.h"

#include <iterator>

namespace quolan {

namespace {

struct Speed {
  long baud;
  speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

}  // namespace

speed_t speedconstant(long baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.constant;
  return B0;
}

bool buildtermios(const termios& base, const LineConfig& line, termios& out) {
  const speed_t speed = speedconstant(line.baud);
  if (speed == B0 || !validline(line)) return false;
  out = base;
  out.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                           IMAXBEL | INPCK | IGNPAR | IUCLC);
  out.c_oflag &= ~tcflag_t(OPOST);
  out.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  out.c_cflag |= kSizes[line.databits - 5] | CLOCAL | CREAD;
  // 1 odd, 2 even, 3 space, 4 mark: stick parity is CMSPAR, with PARODD
  // choosing mark.
  if (line.parity != 0) out.c_cflag |= PARENB;
  if (line.parity == 1 || line.parity == 4) out.c_cflag |= PARODD;
  if (line.parity >= 3) out.c_cflag |= CMSPAR;
  if (line.stopbits == 2) out.c_cflag |= CSTOPB;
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
