/* LD_PRELOAD for lrzsz run directly on a pty (bench/transfer_bench.py builds
 * it with cc -shared): lrzsz discards its line's unsent output when it ends
 * (tcflush with TCOFLUSH), which on a pty throws away its last frames before
 * the far end has read them. Here that one request does nothing; an input
 * flush still flushes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
  static int (*real)(int, int);
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
  return real ? real(fd, queue) : 0;
}
