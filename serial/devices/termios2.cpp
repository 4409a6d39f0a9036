// TCGETS2 and TCSETS2. This file alone sees <asm/termbits.h>.
#include "serial/devices/termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace quolan {

namespace {

static_assert(kBother == BOTHER);
static_assert(kInputSpeedShift == IBSHIFT);
// Field for field, so that one copies into the other.
static_assert(std::is_trivially_copyable_v<KernelTermios>);
static_assert(sizeof(KernelTermios) == sizeof(termios2));
static_assert(offsetof(KernelTermios, cflag) == offsetof(termios2, c_cflag));
static_assert(offsetof(KernelTermios, lflag) == offsetof(termios2, c_lflag));
static_assert(offsetof(KernelTermios, line) == offsetof(termios2, c_line));
static_assert(offsetof(KernelTermios, cc) == offsetof(termios2, c_cc));
static_assert(sizeof(KernelTermios::cc) == sizeof(termios2::c_cc));
static_assert(offsetof(KernelTermios, ispeed) == offsetof(termios2, c_ispeed));
static_assert(offsetof(KernelTermios, ospeed) == offsetof(termios2, c_ospeed));
// What tests/e2e/termios2.py reads TCGETS2 as.
static_assert(sizeof(termios2) == 44 && offsetof(termios2, c_ospeed) == 40);
// The request number carries the structure's size: 0x2C is the 44 bytes asserted above, so a
// termios2 of another size would give another number.
static_assert(TCGETS2 == 0x802C542A);

}  // namespace

// `out` is written only after the ioctl succeeds; on failure the caller's values stay as they
// were.
int getkernel(int fd, KernelTermios& out) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  // KernelTermios has member initializers, so it is not trivial, and the cast keeps GCC from
  // warning about a memcpy into it.
  std::memcpy(static_cast<void*>(&out), &t, sizeof t);
  return 0;
}

// The structure goes over whole, so a field the caller left at its default is set to 0, not kept.
int setkernel(int fd, const KernelTermios& in) {
  termios2 t;
  std::memcpy(&t, &in, sizeof t);
  return ioctl(fd, TCSETS2, &t);
}

}  // namespace quolan
