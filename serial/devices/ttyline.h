// A line applied to a tty and read back, and the tty's settings saved and
// put back, behind the four settings calls they make: a test can play a
// driver that keeps another speed than it is asked for.
#pragma once

#include <termios.h>

#include <string>

#include "serial/devices/termios2.h"
#include "serial/line/device.h"

namespace quolan {

// The settings calls on one open tty: 0, or -1 with errno.
class TtySettings {
 public:
  virtual ~TtySettings() = default;
  virtual int get(termios& t) = 0;                    // tcgetattr
  virtual int set(const termios& t) = 0;              // tcsetattr, at once
  virtual int getkernel(KernelTermios& k) = 0;        // TCGETS2
  virtual int setkernel(const KernelTermios& k) = 0;  // TCSETS2, at once
};

// The calls on a descriptor.
class FdTtySettings : public TtySettings {
 public:
  explicit FdTtySettings(int fd) : fd_(fd) {}
  int get(termios& t) override;
  int set(const termios& t) override;
  int getkernel(KernelTermios& k) override;
  int setkernel(const KernelTermios& k) override;

 private:
  int fd_;
};

// A tty's settings as found. Through termios2 where the tty answers it, so
// that a rate set by number comes back by number.
struct TtySnapshot {
  termios t{};
  KernelTermios k;
  bool bykernel = false;
};
// False (errno set) when the tty has no settings to read: not a tty.
bool savetty(TtySettings& tty, TtySnapshot& out);
void restoretty(TtySettings& tty, const TtySnapshot& saved);

// Apply `line` on top of `live` (the settings the tty has): a rate of the
// rate table by its termios constant (so that stty and the like read it
// back), any other by number through termios2; then read the speed back.
// 0 with `live` the tty's new settings, or SER_BADPARAM with `reason` (the
// tty's `path` first) and the tty as it was. On a `pty`, data bits and
// parity it cannot keep are no refusal. `markerrors` (never on a pty, which
// marks nothing and would double every FF): bytes received with an error
// come marked (PARMRK, with parity checked).
int applyline(TtySettings& tty, const std::string& path, bool pty, termios& live,
              const LineConfig& line, std::string& reason, bool markerrors = false);

}  // namespace quolan
