/*
 * Moves a counted time forward in place of sleeping. waituntil asks the sources for their next
 * event, then stepto jumps there and lets them act on the new time. advance and pass go through
 * stepto too, so the time limit holds for them as well.
 */
#include "support/virtual_clock.h"

#include <algorithm>

namespace quolan {

void VirtualClock::waituntil(int64_t deadline, bool wakeable) {
  while (now_ < deadline) {
    int64_t next = deadline;
    bool ready = false;
    for (WakeSource* s : sources_) {
      const int64_t e = s->nextevent(now_);
      if (e <= now_)
        ready = true;
      else
        next = std::min(next, e);
    }
    if (wakeable && ready) {
      // Asks the sources again, since the loop above noted that one was due, not which.
      for (size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i]->nextevent(now_) <= now_) sources_[i]->onwake();
      return;
    }
    if (next == kNever)
      throw VirtualTimeStall("virtual time: waiting for an event that never comes");
    stepto(next);
  }
}

void VirtualClock::stepto(int64_t t) {
  if (t - start_ > limit_) throw VirtualTimeStall("virtual time: the run went past its time limit");
  if (t > now_) now_ = t;
  for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->advanceto(now_);
}

void VirtualClock::advance(int64_t ns) { stepto(now_ + ns); }

void VirtualClock::pass() { stepto(now_ + passcost_); }

}  // namespace quolan
