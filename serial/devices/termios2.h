// The kernel's termios2, for line rates termios has no constant for: the
// rate goes by number (BOTHER) and reads back by number. In plain types,
// because <asm/termbits.h>, which defines it, cannot share a translation
// unit with <termios.h>.
#pragma once

#include <cstdint>

namespace quolan {

// struct termios2 field for field: flags, line discipline, the kernel's 19
// control characters (indexed as in <termios.h>), then both speeds.
struct KernelTermios {
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
  uint8_t line = 0;
  uint8_t cc[19] = {};
  uint32_t ispeed = 0;
  uint32_t ospeed = 0;
};

// The speed field of c_cflag (CBAUD) that says "the speed is c_ospeed",
// and where the input speed's field (CIBAUD) sits above it.
constexpr uint32_t kBother = 0010000;
constexpr int kInputSpeedShift = 16;

// TCGETS2 and TCSETS2 (at once, as TCSANOW): 0, or -1 with errno.
int getkernel(int fd, KernelTermios& out);
int setkernel(int fd, const KernelTermios& in);

}  // namespace quolan
