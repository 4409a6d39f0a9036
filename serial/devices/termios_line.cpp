// Line settings to termios.
#include "serial/devices/termios_line.h"

#include <algorithm>

#include "serial/parity.h"
#include "serial/rates.h"

namespace quolan {

namespace {

constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

// The speed fields as the C library and the kernel's termios2 both name them.
static_assert(kBother == CBAUDEX && (kBother & ~tcflag_t(CBAUD)) == 0);
static_assert(CIBAUD == tcflag_t(CBAUD) << kInputSpeedShift);
static_assert(NCCS >= int(sizeof(KernelTermios::cc)));

}  // namespace

speed_t speedconstant(long baud) {
  const LineRate* r = findrate(baud);
  return r ? speed_t(r->speed) : B0;
}

bool buildtermios(const termios& base, const LineConfig& line, termios& out) {
  if (!validline(line)) return false;
  const speed_t speed = speedconstant(line.baud);
  out = base;
  out.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | IMAXBEL | INPCK | IGNPAR | IUCLC);
  out.c_oflag &= ~tcflag_t(OPOST);
  out.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  out.c_cflag |= kSizes[line.databits - 5] | CLOCAL | CREAD;
  // Stick parity (a fixed bit) is CMSPAR, with PARODD choosing mark.
  const ParityName& parity = kParities[line.parity];
  if (parity.bit) out.c_cflag |= PARENB;
  if (parity.odd || parity.fixed == 1) out.c_cflag |= PARODD;
  if (parity.fixed >= 0) out.c_cflag |= CMSPAR;
  if (line.stopbits == 2) out.c_cflag |= CSTOPB;
  out.c_cc[VMIN] = 1;
  out.c_cc[VTIME] = 0;
  // An input speed of its own (another program's, by termios2) would
  // outlive a new output speed.
  out.c_cflag &= ~tcflag_t(CIBAUD);
  if (speed != B0) {
    cfsetispeed(&out, speed);
    cfsetospeed(&out, speed);
  } else {
    out.c_cflag = (out.c_cflag & ~tcflag_t(CBAUD)) | kBother;
  }
  return true;
}

KernelTermios kernelform(const termios& t, uint32_t rate) {
  KernelTermios k;
  k.iflag = t.c_iflag;
  k.oflag = t.c_oflag;
  k.cflag = t.c_cflag;
  k.lflag = t.c_lflag;
  k.line = t.c_line;
  std::copy_n(t.c_cc, sizeof k.cc, k.cc);
  k.ispeed = k.ospeed = rate;
  return k;
}

termios ptytermios(const termios& want) {
  termios out = want;
  out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR);
  out.c_cflag |= CS8;
  out.c_iflag &= ~tcflag_t(INPCK);
  return out;
}

}  // namespace quolan
