// The time at the start of a line of the text view or of the log: when
// its first byte came into the kit, in one of the forms of Stamps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"

// One reader's clock of lines: the view and the log each have one (their
// lines, and so their deltas, differ).
struct StampClock {
  int64_t origin = 0;    // `start` counts from here (the clock's time)
  int64_t previous = 0;  // the line before's time, for `delta`
  bool first = true;     // no line yet: the first delta is +0.000
  // The wall clock less the monotonic one, looked up again about once a
  // second; and the local time of the second last written.
  int64_t wallshift = 0;
  int64_t shiftedat = INT64_MIN;
  int64_t second = INT64_MIN;
  char local[32] = {};  // "2027-01-01T23:10:05" and then "+00:00"
};

// The longest stamp (iso) and one more.
constexpr size_t kStampSize = 32;

// The stamp of a line whose first byte came at `t` (the clock's time) into
// `out`, without a terminating zero; its length, 0 for Stamps::none. Times
// never go back: a line that came before the one before it (a typed key,
// then bytes that had waited) takes that one's time.
size_t stamptext(Stamps form, int64_t t, StampClock& clock, char* out);

// The wall clock (nanoseconds since 1970) stamps read: the machine's, or a
// test's.
void usewallclock(int64_t (*now)());
