// Time for the whole program: a monotonic clock with real and virtual
// implementations, and the idle wait that every loop sleeps in.
//
// Real time: waits block in poll() on the wake sources' descriptors.
// Virtual time (tests): waits jump straight to the next event any source
// announces, so nothing ever sleeps.
#pragma once

#include <cstdint>
#include <vector>

namespace quolan {

constexpr int64_t kNever = INT64_MAX;

// Something a wait must wake for: the terminal, the serial kit, a signal.
class WakeSource {
 public:
  virtual ~WakeSource() = default;
  // Real time: a descriptor that turns readable when there is news; -1 none.
  virtual int wakefd() const { return -1; }
  // Real time: called after wakefd() was readable, to drain it.
  virtual void onwake() {}
  // Virtual time: the earliest time at which this source has news, or kNever.
  // A time at or before `now` means news is already there.
  virtual int64_t nextevent(int64_t now) {
    (void)now;
    return kNever;
  }
  // Virtual time: let everything due up to `now` happen.
  virtual void advanceto(int64_t now) { (void)now; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic nanoseconds. Safe to call from any thread.
  virtual int64_t now() = 0;
  // Sleep until `deadline`; with `wakeable`, return earlier when any source
  // has news. Returns at once when the deadline has passed.
  virtual void waituntil(int64_t deadline, bool wakeable) = 0;
  // The cost of one busy pass of a polling loop. Real time: nothing happens.
  // Virtual time: time moves on a little, so polling loops make progress.
  virtual void pass() {}
  virtual bool isvirtual() const { return false; }

  void addsource(WakeSource* source);
  void removesource(WakeSource* source);

 protected:
  std::vector<WakeSource*> sources_;
};

class RealClock : public Clock {
 public:
  int64_t now() override;
  void waituntil(int64_t deadline, bool wakeable) override;
};

// The machine's monotonic nanoseconds, whatever clock is in use: for waits
// on other processes, which virtual time cannot move.
int64_t monotonicnow();

// The clock in use; a RealClock until useclock() says otherwise.
Clock& clock();
void useclock(Clock* c);

// The 18.2 Hz tick of the PC timer (1193182 / 65536 per second).
int64_t tickindex(int64_t ns);
int64_t tickstart(int64_t tick);

}  // namespace quolan
