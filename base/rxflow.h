// The rings every port of the system is opened with, and the receive flow
// control that keeps the receive ring from overflowing: the Communication
// Display and the file transfer hold the far end off alike.
#pragma once

#include <cstdint>

constexpr int kRxSize = 4000;
constexpr int kTxSize = 500;
// The far end is held off with this many bytes waiting, 100 short of a full
// ring for what it sends before it sees the hold, and let go when no more
// than half the ring waits.
constexpr int kHoldAt = 3900;
constexpr int kReleaseAt = 2000;

namespace quolan {

// One step for `waiting` received bytes. Holding drops RTS and DTR where
// they are on; letting go raises both, also one that was off before the
// hold. `fliprts` and `flipdtr` flip a line and its state (`rts`, `dtr`).
void rxflow(int waiting, int16_t& flowhold, const int16_t& rts, const int16_t& dtr, auto fliprts,
            auto flipdtr) {
  if (!flowhold && waiting >= kHoldAt) {
    if (rts) fliprts();
    if (dtr) flipdtr();
    flowhold = 1;
  } else if (flowhold && waiting <= kReleaseAt) {
    if (!rts) fliprts();
    if (!dtr) flipdtr();
    flowhold = 0;
  }
}

}  // namespace quolan
