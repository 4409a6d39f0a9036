// The receive flow control over the system's state (base/rxflow.h holds
// the rings and the thresholds).
#pragma once

#include "base/rxflow.h"
#include "include/quolan.h"

// One step for `waiting` received bytes on `app`'s port. `fliprts` and
// `flipdtr` flip a line of the port and its state.
void rxflowstep(int waiting, auto fliprts, auto flipdtr) {
  quolan::rxflow(
      waiting, app.flowhold, app.rtsstate, app.dtrstate, [&] { fliprts(app.port); },
      [&] { flipdtr(app.port); });
}
