/*
 * Turns a line's arrival time into the text of its stamp. The time is first held to no earlier
 * than the previous line's, then written as a span in seconds or as local wall-clock time. The
 * caller's StampClock carries the state from one line to the next, with the clock shift and the
 * local text cached in it, so the lines of one stream must pass the same one in order.
 */
#include "display/timestamps.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/clock.h"

namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;

int64_t machinewall() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kSec + ts.tv_nsec;
}

int64_t (*wallnow)() = machinewall;

// Whole seconds and milliseconds of a span, "12.034".
size_t seconds(int64_t ns, char* out) {
  ns = std::max<int64_t>(ns, 0);
  const int n = std::snprintf(out, kStampSize, "%lld.%03lld", (long long)(ns / kSec),
                              (long long)(ns % kSec / kMs));
  // snprintf returns the length the whole text would have had, or a negative value on error, so
  // the result is held between 0 and kStampSize - 1.
  return size_t(std::clamp(n, 0, int(kStampSize) - 1));
}

// The local date and time of `second` (wall clock), and the offset from UTC.
void localtext(int64_t second, char* out) {
  const time_t s = time_t(second);
  struct tm tm;
  localtime_r(&s, &tm);
  const size_t n = std::strftime(out, 20, "%Y-%m-%dT%H:%M:%S", &tm);
  const long off = tm.tm_gmtoff;
  // The sign is written apart, so the minutes are taken positive: -12600 seconds gives 210,
  // written -03:30.
  const int a = int((off < 0 ? -off : off) / 60 % 6000);  // minutes
  std::snprintf(out + n, 12, "%c%02d:%02d", off < 0 ? '-' : '+', a / 60, a % 60);
}

}  // namespace

void usewallclock(int64_t (*now)()) { wallnow = now ? now : machinewall; }

size_t stamptext(Stamps form, int64_t t, StampClock& c, char* out) {
  if (form == Stamps::none) return 0;
  if (!c.first) t = std::max(t, c.previous);
  const int64_t before = c.first ? t : c.previous;
  c.first = false;
  c.previous = t;
  switch (form) {
    case Stamps::delta:
      out[0] = '+';
      return 1 + seconds(t - before, out + 1);
    case Stamps::start:
      return seconds(t - c.origin, out);
    default:
      break;
  }
  // The clocks' difference moves only when the wall clock is set.
  if (c.shiftedat == INT64_MIN || t < c.shiftedat || t - c.shiftedat > kSec) {
    // Added to `t`, this gives when the line came, not when it is drawn.
    c.wallshift = wallnow() - quolan::clock().now();
    c.shiftedat = t;
  }
  const int64_t wall = t + c.wallshift;
  int64_t second = wall / kSec, ns = wall % kSec;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest: -1 ns becomes
  // second -1 and 999999999 ns.
  if (ns < 0) {
    ns += kSec;
    --second;
  }
  if (second != c.second) {
    localtext(second, c.local);
    c.second = second;
  }
  // "2027-01-01T" and "23:10:05" and ".123", then the offset for iso.
  const bool iso = form == Stamps::iso;
  const char* from = iso ? c.local : c.local + 11;
  const size_t clock = iso ? 19 : 8;
  std::memcpy(out, from, clock);
  const int ms = int(ns / kMs);
  out[clock] = '.';
  out[clock + 1] = char('0' + ms / 100);
  out[clock + 2] = char('0' + ms / 10 % 10);
  out[clock + 3] = char('0' + ms % 10);
  if (!iso) return clock + 4;
  std::memcpy(out + clock + 4, c.local + 19, 6);
  return clock + 10;
}
