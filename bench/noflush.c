/* LD_PRELOAD for a program that flushes its line's output when it lets go of
 * it, run on a pty: lrzsz when it ends (tcflush with TCOFLUSH; bench/
 * transfer_bench.py), ser2net when its client leaves (ioctl TCFLSH with
 * TCIOFLUSH; tests/e2e/test_rfc2217.py). On a pty that throws away what the
 * far end has not read yet. Here an output flush does nothing; an input flush
 * still flushes. Built with cc -shared. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

int ioctl(int fd, unsigned long request, ...);

/* tcflush is that ioctl on Linux: the one below decides. */
int tcflush(int fd, int queue) { return ioctl(fd, TCFLSH, queue); }

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request == TCFLSH) {
    if ((long)arg == TCOFLUSH) return 0;
    if ((long)arg == TCIOFLUSH) arg = (void*)(long)TCIFLUSH;
  }
  if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return real ? real(fd, request, arg) : -1;
}
