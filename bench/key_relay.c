/* The least a terminal program can do with a key: wait on the terminal and
 * the port, read the key, write it to the port. bench/key_latency.py
 * --relay runs it beside the peers as the floor of the programs' part of a
 * key's path in the same run (each program's own placement on the
 * machine's CPUs included). The port is $QUOLAN_COM1, as for quolan. */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
  const char* path = getenv("QUOLAN_COM1");
  int port = path ? open(path, O_RDWR | O_NOCTTY) : -1;
  if (port < 0) return 2;
  struct termios t, saved;
  tcgetattr(0, &saved);
  t = saved;
  cfmakeraw(&t);
  tcsetattr(0, TCSANOW, &t);
  tcgetattr(port, &t);
  cfmakeraw(&t);
  tcsetattr(port, TCSANOW, &t);
  /* A first screen, so that the bench sees the program ready. */
  if (write(1, "relay\r\n", 7) != 7) return 2;
  for (;;) {
    struct pollfd p[2] = {{0, POLLIN, 0}, {port, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) break;
    char buf[256];
    if (p[0].revents) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0 || write(port, buf, (size_t)n) != n) break;
    }
    if (p[1].revents && read(port, buf, sizeof buf) <= 0) break;
  }
  tcsetattr(0, TCSANOW, &saved);
  return 0;
}
