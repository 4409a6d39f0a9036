#include "base/programend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/clock.h"

namespace quolan {

namespace {

// The process's own, in use until useprogramend() says otherwise.
ProgramEnd processend;
ProgramEnd* current = &processend;

// The signal handler's: a handler reaches nothing but globals.
volatile sig_atomic_t stopsignal = 0;  // a Stop, as int

// The self-pipe through which a signal wakes whatever wait is running: the
// stop signals' and the terminal's resize alike, so that a wait watches one
// descriptor for all of them.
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
SignalPipe signalpipe;  // the handler writes to it

void onsignal(int sig) {
  const int saved = errno;
  requeststop(sig == SIGINT ? Stop::interrupt : sig == SIGHUP ? Stop::hangup : Stop::terminate);
  signalwake();
  errno = saved;
}

}  // namespace

ProgramEnd::~ProgramEnd() {
  if (current == this) current = &processend;
}

ProgramEnd& programend() { return *current; }
void useprogramend(ProgramEnd* p) { current = p ? p : &processend; }

Stop pendingstop() { return Stop(int(stopsignal)); }
void requeststop(Stop s) { stopsignal = sig_atomic_t(int(s)); }
void clearstop() { stopsignal = 0; }

bool opensignalwake() {
  if (signalpipe.fds[0] < 0 && pipe2(signalpipe.fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  clock().addsource(&signalpipe);
  return true;
}

void signalwake() {
  if (signalpipe.fds[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(signalpipe.fds[1], &b, 1);
  }
}

void installsignalhandlers() {
  opensignalwake();
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void atend(void (*fn)()) {
  std::vector<void (*)()>& work = current->work;
  if (std::find(work.begin(), work.end(), fn) == work.end()) work.push_back(fn);
}
void atlast(void (*fn)()) { current->last = fn; }

void endprogram(int status) {
  std::vector<void (*)()>& work = current->work;
  while (!work.empty()) {
    auto fn = work.back();
    work.pop_back();
    fn();
  }
  if (current->last) current->last();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace quolan

int breakcheck(int mode) {
  int& flag = quolan::programend().breakflag;
  if (mode == 2) return flag == 0 ? 0 : 1;
  if (mode != 0 && mode != 1) return -1;
  flag = mode;
  return mode;
}
