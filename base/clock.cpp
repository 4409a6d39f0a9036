#include "base/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

namespace quolan {

namespace {

RealClock realclock;
Clock* current = &realclock;

// One tick lasts 65536 / 1193182 s.
constexpr int64_t kTickNum = 65536LL * 1'000'000'000LL;
constexpr int64_t kTickDen = 1193182;

}  // namespace

Clock& clock() { return *current; }
void useclock(Clock* c) { current = c ? c : &realclock; }

void Clock::addsource(WakeSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
    sources_.push_back(source);
}

void Clock::removesource(WakeSource* source) { std::erase(sources_, source); }

int64_t tickindex(int64_t ns) {
  // ns * 1193182 / (65536 * 1e9): the product needs more than 64 bits once
  // the machine has been up for about two hours.
  return int64_t(__int128(ns) * kTickDen / kTickNum);
}

int64_t tickstart(int64_t tick) {
  // The first nanosecond whose tickindex() is `tick`.
  return int64_t((__int128(tick) * kTickNum + kTickDen - 1) / kTickDen);
}

int64_t monotonicnow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t RealClock::now() { return monotonicnow(); }

void RealClock::waituntil(int64_t deadline, bool wakeable) {
  std::vector<pollfd> fds;
  std::vector<WakeSource*> owners;
  if (wakeable) {
    const int64_t t = now();
    for (WakeSource* s : sources_) {
      const int64_t e = s->nextevent(t);
      if (e <= t) return;  // news already waiting
      deadline = std::min(deadline, e);
    }
    for (WakeSource* s : sources_) {
      if (s->wakefd() >= 0) {
        fds.push_back({s->wakefd(), POLLIN, 0});
        owners.push_back(s);
      }
    }
  }
  for (;;) {
    const int64_t left = deadline - now();
    if (left <= 0) return;
    // To the nanosecond: a wait of a fraction of a millisecond is not
    // stretched to a whole one.
    const int64_t wait = std::min<int64_t>(left, int64_t(1) << 60);
    const timespec ts{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
    const int n = ppoll(fds.data(), fds.size(), deadline == kNever ? nullptr : &ts, nullptr);
    if (n < 0) return;  // a signal (or a failure): let the caller look at its flags
    if (n > 0) {
      for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents) owners[i]->onwake();
      return;
    }
  }
}

}  // namespace quolan
