// The work done when the program ends.
#include "base/programend.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/clock.h"

namespace quolan {
namespace {

void say() { std::fputs("said\n", stderr); }

// Registered at each start or open, the work still runs once: what it
// closes is closed once.
TEST(ProgramEndDeathTest, WorkRegisteredTwiceRunsOnce) {
  EXPECT_EXIT(
      {
        ProgramEnd end;
        useprogramend(&end);
        atend(say);
        atend(say);
        endprogram(3);
      },
      ::testing::ExitedWithCode(3), "^said\n$");
}

// The one pipe every signal handler writes (the stops, the terminal's
// resize) ends a real wait of the clock, and the wait takes all it holds:
// the next wait sleeps to its deadline instead of waking at once.
TEST(SignalWake, EndsARealWaitAndIsDrainedByIt) {
  RealClock real;
  useclock(&real);
  ASSERT_TRUE(opensignalwake());
  signalwake();
  signalwake();
  const int64_t start = real.now();
  real.waituntil(start + 60'000'000'000, true);
  EXPECT_LT(real.now(), start + 60'000'000'000);
  const int64_t deadline = real.now() + 20'000'000;
  real.waituntil(deadline, true);
  EXPECT_GE(real.now(), deadline);

  useclock(nullptr);
}

}  // namespace
}  // namespace quolan
