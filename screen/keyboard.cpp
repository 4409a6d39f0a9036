// Keys, ticks, Ctrl-C and signals, and the end of the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/platform.h"
#include "screen/screen.h"
#include "screen/screenstate.h"

namespace quolan {

namespace {

// Unset at load: neither 0 nor 1, so a break ends the program.
int breakflag = -1;

volatile sig_atomic_t stopsignal = 0;  // a Stop, as int
bool escforsignals = false;
bool pendingesc = false;

int64_t lastlook = 0;
int quietpasses = 0;
bool woken = true;
int serialports = 0;

std::vector<void (*)()> endwork;

// The self-pipe through which a signal wakes whatever wait is running.
class SignalPipe : public WakeSource {
 public:
  int fds[2] = {-1, -1};
  int wakefd() const override { return fds[0]; }
  void onwake() override {
    char buf[64];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
  }
  int64_t nextevent(int64_t now) override { return stopsignal ? now : kNever; }
};
SignalPipe signalpipe;

void onsignal(int sig) {
  const int saved = errno;
  requeststop(sig == SIGINT ? Stop::interrupt : sig == SIGHUP ? Stop::hangup : Stop::terminate);
  if (signalpipe.fds[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(signalpipe.fds[1], &b, 1);
  }
  errno = saved;
}

int stopstatus(Stop s) {
  // Before the first port is open every stop is the user's Ctrl-C.
  if (breakflag != 0) return 130;
  switch (s) {
    case Stop::hangup:
      return 128 + SIGHUP;
    case Stop::terminate:
      return 128 + SIGTERM;
    default:
      return 128 + SIGINT;
  }
}

// Act on a pending signal: end the program, or turn it into an ESC.
void checkstop() {
  const Stop s = pendingstop();
  if (s == Stop::none) return;
  if (escforsignals && (s == Stop::interrupt || s == Stop::terminate)) {
    stopsignal = 0;
    pendingesc = true;
    return;
  }
  endprogram(stopstatus(s));
}

// One key from the terminal, with Ctrl-C honoured while breaks are on.
KeyCode takekey() {
  if (pendingesc) {
    pendingesc = false;
    return keys::esc;
  }
  Terminal* t = terminal();
  if (!t) return 0;
  const KeyCode k = t->readkey();
  if (k == 0x03 && breakflag != 0) endprogram(130);
  return k;
}

KeyCode peeked = 0;

// The key keywaiting() found, handed out once.
KeyCode takepeeked() {
  const KeyCode k = peeked;
  peeked = 0;
  return k;
}

}  // namespace

Stop pendingstop() { return Stop(int(stopsignal)); }
void requeststop(Stop s) { stopsignal = sig_atomic_t(int(s)); }
void signalsasesc(bool on) { escforsignals = on; }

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

void endprogram(int status) {
  while (!endwork.empty()) {
    auto fn = endwork.back();
    endwork.pop_back();
    fn();
  }
  if (terminal()) terminal()->restore();
  std::fflush(nullptr);
  std::exit(status);
}

void setserialportcount(int n) { serialports = n; }

KeyCode ScriptTerminal::readkey() {
  if (next_ >= keys_.size()) return 0;
  const int64_t now = clock().now();
  if (released_at_ < 0) released_at_ = now;
  if (now < released_at_ + keys_[next_].delay) return 0;
  released_at_ = now;
  return keys_[next_++].key;
}

int64_t ScriptTerminal::nextevent(int64_t now) {
  if (next_ >= keys_.size()) return kNever;
  if (released_at_ < 0) released_at_ = now;
  return released_at_ + keys_[next_].delay;
}

ScriptTerminal& ScriptTerminal::key(KeyCode k, int64_t delay_ns) {
  keys_.push_back({k, delay_ns});
  return *this;
}

ScriptTerminal& ScriptTerminal::text(const std::string& s, int64_t delay_ns) {
  for (unsigned char c : s) key(c, delay_ns);
  return *this;
}

}  // namespace quolan

using namespace quolan;

int keywaiting() {
  checkstop();
  if (!peeked) peeked = takekey();
  return peeked ? 1 : 0;
}

KeyCode getkey() {
  for (;;) {
    if (keywaiting()) return takepeeked();
    presentnow();
    clock().waituntil(kNever, true);
  }
}

KeyCode pollkey() {
  clock().pass();
  // A busy loop calls this millions of times a second: most calls look at
  // nothing but memory. The clock is read every 32nd pass, the terminal
  // when a wait was woken or about a millisecond has passed.
  const bool news = peeked || pendingesc || woken || pendingstop() != Stop::none;
  if (!news && ++quietpasses < 32) return 0;
  quietpasses = 0;
  presentbusy();
  const int64_t now = clock().now();
  if (!news && now - lastlook < 1'000'000) return 0;
  lastlook = now;
  woken = false;
  return keywaiting() ? takepeeked() : 0;
}

void idlewait(int64_t maxns) {
  checkstop();
  if (peeked || pendingesc) return;
  presentnow();
  clock().waituntil(clock().now() + maxns, true);
  woken = true;
}

void delayticks(int n) {
  presentnow();
  const int64_t target = tickstart(tickindex(clock().now()) + n);
  while (clock().now() < target) {
    clock().waituntil(target, false);
    checkstop();
  }
  woken = true;  // time has passed: the next pollkey looks at the terminal
}

int breakcheck(int mode) {
  if (mode == 2) return breakflag == 0 ? 0 : 1;
  if (mode != 0 && mode != 1) return -1;
  breakflag = mode;
  return mode;
}

int32_t filesize(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return int32_t(0x80000000u | (uint32_t(errno) & 0xFFFF));
  // A directory opens on Linux but is no file to send.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return int32_t(0x80000000u | EISDIR);
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  const int err = errno;
  close(fd);
  if (end < 0) return int32_t(0xFFFF0000u | (uint32_t(err) & 0xFFFF));
  // A size that does not fit 32 bits is reported, not wrapped to a small one.
  if (end > INT32_MAX) return int32_t(0xFFFF0000u | EFBIG);
  return int32_t(end);
}

uint16_t biosequipment() {
  // Bits 9-11: the number of serial ports.
  return uint16_t((serialports & 7) << 9);
}
