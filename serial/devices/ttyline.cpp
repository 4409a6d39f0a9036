// Line settings onto a tty, checked.
#include "serial/devices/ttyline.h"

#include <cerrno>
#include <cstring>

#include "serial/devices/termios_line.h"
#include "serial/errors.h"

namespace quolan {

int FdTtySettings::get(termios& t) { return tcgetattr(fd_, &t); }
int FdTtySettings::set(const termios& t) { return tcsetattr(fd_, TCSANOW, &t); }
int FdTtySettings::getkernel(KernelTermios& k) { return quolan::getkernel(fd_, k); }
int FdTtySettings::setkernel(const KernelTermios& k) { return quolan::setkernel(fd_, k); }

bool savetty(TtySettings& tty, TtySnapshot& out) {
  if (tty.get(out.t) != 0) return false;
  out.bykernel = tty.getkernel(out.k) == 0;
  return true;
}

void restoretty(TtySettings& tty, const TtySnapshot& saved) {
  if (!saved.bykernel || tty.setkernel(saved.k) != 0) tty.set(saved.t);
}

int applyline(TtySettings& tty, const std::string& path, bool pty, termios& live,
              const LineConfig& line, std::string& reason, bool markerrors) {
  termios want;
  if (!buildtermios(live, line, want)) {
    reason = path + ": line settings not accepted";
    return SER_BADPARAM;
  }
  // Errors marked in the stream where they came (PARMRK), checked parity
  // included; breaks as marked NULs, not signals or flushes.
  if (markerrors && !pty) want.c_iflag |= PARMRK | INPCK;
  TtySnapshot before;
  if (!savetty(tty, before)) before.t = live;
  const uint32_t rate = uint32_t(line.baud);
  const bool bynumber = speedconstant(line.baud) == B0;
  auto put = [&](const termios& t) {
    return bynumber ? tty.setkernel(kernelform(t, rate)) : tty.set(t);
  };
  int set = put(want);
  // A pty has no data bits or parity to set: on some kernels asking for
  // them fails. It is no refusal, as where the kernel drops them itself.
  if (set != 0 && errno == EINVAL && pty) {
    want = ptytermios(want);
    set = put(want);
  }
  if (set != 0) {
    reason = path + ": " + std::strerror(errno);
    restoretty(tty, before);
    return SER_BADPARAM;
  }
  // A driver may quietly keep another speed; that is a refusal. (A pty
  // forces CS8 and clears PARENB: that is not.)
  termios got;
  KernelTermios gotk;
  bool kept;
  if (bynumber) {
    kept =
        tty.getkernel(gotk) == 0 && gotk.ospeed == rate && gotk.ispeed == rate && tty.get(got) == 0;
  } else {
    kept = tty.get(got) == 0 && cfgetospeed(&got) == cfgetospeed(&want) &&
           cfgetispeed(&got) == cfgetispeed(&want);
    if (!kept && tty.getkernel(gotk) != 0) gotk.ospeed = 0;
  }
  if (!kept) {
    reason = path + ": the device does not take " + std::to_string(rate) + " baud";
    if (gotk.ospeed != 0 && gotk.ospeed != rate)
      reason += " (it keeps " + std::to_string(gotk.ospeed) + ")";
    restoretty(tty, before);
    return SER_BADPARAM;
  }
  live = got;
  return 0;
}

}  // namespace quolan
