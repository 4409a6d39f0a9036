// Virtual time for tests: waits jump straight to the next event any wake
// source announces, so nothing ever sleeps and a run is repeatable.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "base/clock.h"

namespace quolan {

// Thrown by the virtual clock when a test would hang: a wait with nothing
// left to wake it, or a run past its time limit.
struct VirtualTimeStall : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VirtualClock : public Clock {
 public:
  // Each busy pass costs `passcost_ns`; a run may last `limit_ns` in all.
  explicit VirtualClock(int64_t passcost_ns = 20'000, int64_t limit_ns = 3600'000'000'000LL)
      : passcost_(passcost_ns), limit_(limit_ns) {}
  int64_t now() override { return now_; }
  void waituntil(int64_t deadline, bool wakeable) override;
  void pass() override;
  bool isvirtual() const override { return true; }
  // Move time on by `ns`, letting every source act on the way.
  void advance(int64_t ns);

 private:
  void stepto(int64_t t);
  int64_t now_ = 1'000'000'000;  // not zero, so "time 0" never looks special
  int64_t start_ = now_;
  int64_t passcost_;
  int64_t limit_;
};

}  // namespace quolan
