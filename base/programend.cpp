/*
 * Turns signals into a flag plus a byte in a pipe: the handler records the stop and writes, which
 * ends a running poll, and callers then ask pendingstop(). Ending is a separate step, in which
 * endprogram() unwinds the registered work. The break setting is only stored here.
 */
#include "base/programend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/clock.h"

namespace quolan {

namespace {

// Unset at load: neither 0 nor 1, so a break ends the program.
int breakflag = -1;

volatile sig_atomic_t stopsignal = 0;  // a Stop, as int

std::vector<void (*)()> endwork;
void (*lastwork)() = nullptr;

// The self-pipe through which a signal wakes whatever wait is running.
class SignalPipe : public WakeSource {
 public:
  int fds[2] = {-1, -1};
  int wakefd() const override { return fds[0]; }
  void onwake() override {
    char buf[64];
    // The pipe is non-blocking, so read fails once it is empty; otherwise this loop would hang.
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
  }
  // A stop stays news until clearstop(), so wakeable waits return at once even after the pipe is
  // drained.
  int64_t nextevent(int64_t now) override { return stopsignal ? now : kNever; }
};
SignalPipe signalpipe;

void onsignal(int sig) {
  // write() may change errno under the interrupted code.
  const int saved = errno;
  requeststop(sig == SIGINT ? Stop::interrupt : sig == SIGHUP ? Stop::hangup : Stop::terminate);
  if (signalpipe.fds[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(signalpipe.fds[1], &b, 1);
  }
  errno = saved;
}

}  // namespace

Stop pendingstop() { return Stop(int(stopsignal)); }
void requeststop(Stop s) { stopsignal = sig_atomic_t(int(s)); }
void clearstop() { stopsignal = 0; }

void installsignalhandlers() {
  if (signalpipe.fds[0] < 0 && pipe2(signalpipe.fds, O_NONBLOCK | O_CLOEXEC) == 0)
    clock().addsource(&signalpipe);
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void atend(void (*fn)()) { endwork.push_back(fn); }
void atlast(void (*fn)()) { lastwork = fn; }

void endprogram(int status) {
  while (!endwork.empty()) {
    auto fn = endwork.back();
    // Removed before it runs, so work that calls endprogram() itself continues with the rest
    // instead of repeating.
    endwork.pop_back();
    fn();
  }
  if (lastwork) lastwork();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace quolan

int breakcheck(int mode) {
  if (mode == 2) return quolan::breakflag == 0 ? 0 : 1;
  if (mode != 0 && mode != 1) return -1;
  quolan::breakflag = mode;
  return mode;
}
