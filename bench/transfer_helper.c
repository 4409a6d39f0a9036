/* Two helpers of the transfer benchmark, which compiles this file (cc -O2).
 *
 *   transfer_helper write FILE [SIZE]  FILE to stdout, SIZE (500) bytes a write
 *   transfer_helper read FILE COUNT    COUNT bytes from stdin into FILE, 4000 a read
 *   transfer_helper run OUT PROG ARG.. run PROG; when it exits, write to OUT its
 *                                      exit time (CLOCK_MONOTONIC seconds), CPU,
 *                                      context switches and read and write calls
 *
 * write and read are the medium's own limit: blocking calls on a tty of the
 * sizes the transfer uses, nothing else. run times every program the same
 * way: by its own exit.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void rawmode(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

static char* slurp(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = (size_t)ftell(f);
  rewind(f);
  char* data = malloc(*size ? *size : 1);
  if (data && fread(data, 1, *size, f) != *size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

static int writefile(const char* path, size_t chunk) {
  size_t size;
  char* data = slurp(path, &size);
  if (!data || chunk == 0) return 2;
  rawmode(1);
  for (size_t at = 0; at < size;) {
    size_t n = size - at < chunk ? size - at : chunk;
    ssize_t w = write(1, data + at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return 1;
    at += (size_t)w;
  }
  free(data);
  return 0;
}

static int readfile(const char* path, size_t count) {
  char* data = malloc(count ? count : 1);
  if (!data) return 2;
  rawmode(0);
  size_t got = 0;
  while (got < count) {
    size_t want = count - got < 4000 ? count - got : 4000;
    ssize_t r = read(0, data + got, want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  FILE* f = fopen(path, "wb");
  if (!f) return 2;
  fwrite(data, 1, got, f);
  fclose(f);
  free(data);
  return got == count ? 0 : 1;
}

/* syscr and syscw of a process that has exited but is not yet reaped: its
 * threads' counts are all folded in by then. */
static void syscalls(pid_t pid, long* reads, long* writes) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
  FILE* f = fopen(path, "r");
  char key[32];
  long value;
  *reads = *writes = -1;
  if (!f) return;
  while (fscanf(f, "%31[^:]: %ld\n", key, &value) == 2) {
    if (strcmp(key, "syscr") == 0) *reads = value;
    if (strcmp(key, "syscw") == 0) *writes = value;
  }
  fclose(f);
}

static int run(const char* out, char** argv) {
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  siginfo_t info;
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  struct timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  long reads, writes;
  syscalls(pid, &reads, &writes);
  int status = 0;
  struct rusage use;
  while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
  }
  FILE* f = fopen(out, "w");
  if (f) {
    fprintf(f, "ended %ld.%09ld\ncpu %.6f\nvcsw %ld\nivcsw %ld\nsyscr %ld\nsyscw %ld\n",
            (long)ended.tv_sec, ended.tv_nsec,
            use.ru_utime.tv_sec + use.ru_stime.tv_sec +
                (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6,
            use.ru_nvcsw, use.ru_nivcsw, reads, writes);
    fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "write") == 0)
    return writefile(argv[2], argc == 4 ? strtoull(argv[3], NULL, 10) : 500);
  if (argc == 4 && strcmp(argv[1], "read") == 0)
    return readfile(argv[2], strtoull(argv[3], NULL, 10));
  if (argc >= 4 && strcmp(argv[1], "run") == 0) return run(argv[2], argv + 3);
  fprintf(stderr,
          "usage: transfer_helper write FILE [SIZE] | read FILE COUNT | run OUT PROG [ARG...]\n");
  return 2;
}
