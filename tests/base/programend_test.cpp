// The work done when the program ends.
#include "base/programend.h"

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace quolan
