// The ring the kit shares between the system's thread and its service: the
// counts each side sees, and the stage its consumer takes bytes out into.
#include "serial/kit/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quolan {
namespace {

std::string stagedtext(const Ring& r) {
  size_t len;
  const uint8_t* p = r.stagedspan(len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

void pushtext(Ring& r, const std::string& s) {
  for (char c : s) ASSERT_TRUE(r.push(uint8_t(c)));
}

TEST(RingTest, TakeJoinsTheRunsOfAWrappedRingAndFreesThemAtOnce) {
  Ring r;
  ASSERT_TRUE(r.allocate(8, 16));
  pushtext(r, "abcdef");
  ASSERT_EQ(r.take(4), 4u);
  r.handed(4);
  pushtext(r, "ghijkl");  // wraps: "ef" at the end, "ghijkl" from the start
  EXPECT_TRUE(r.full());
  EXPECT_EQ(r.take(SIZE_MAX), 8u);
  EXPECT_EQ(stagedtext(r), "efghijkl");
  // Taken bytes are no longer the ring's: the producer may fill it again.
  EXPECT_EQ(r.count(), 0u);
  EXPECT_FALSE(r.full());
  pushtext(r, "mnopqrst");
  EXPECT_TRUE(r.full());
  EXPECT_FALSE(r.push('u'));
  EXPECT_EQ(r.staged(), 8u);
}

TEST(RingTest, APartlyHandedStageTakesMoreAfterWhatIsLeft) {
  Ring r;
  ASSERT_TRUE(r.allocate(4, 6));
  pushtext(r, "abcd");
  ASSERT_EQ(r.take(SIZE_MAX), 4u);
  r.handed(3);  // the device took three
  pushtext(r, "efgh");
  EXPECT_EQ(r.stageroom(), 5u);
  EXPECT_EQ(r.take(SIZE_MAX), 4u);
  EXPECT_EQ(stagedtext(r), "defgh");
  pushtext(r, "ij");
  EXPECT_EQ(r.take(SIZE_MAX), 1u);  // the stage holds six at most
  EXPECT_EQ(stagedtext(r), "defghi");
  EXPECT_EQ(r.count(), 1u);
  r.handed(6);
  EXPECT_EQ(r.staged(), 0u);
  EXPECT_EQ(r.take(SIZE_MAX), 1u);
  EXPECT_EQ(stagedtext(r), "j");
}

TEST(RingTest, EachSideSeesTheOthersProgress) {
  Ring r;
  ASSERT_TRUE(r.allocate(3));
  pushtext(r, "xyz");
  EXPECT_TRUE(r.full());
  EXPECT_EQ(r.pop(), 'x');
  // The producer remembered the ring as full; it looks again.
  EXPECT_FALSE(r.full());
  ASSERT_TRUE(r.push('w'));
  EXPECT_EQ(r.pop(), 'y');
  EXPECT_EQ(r.pop(), 'z');
  EXPECT_EQ(r.pop(), 'w');
  EXPECT_EQ(r.pop(), -1);
  ASSERT_TRUE(r.push('v'));
  // The consumer remembered the ring as empty; it looks again.
  EXPECT_EQ(r.pop(), 'v');
  EXPECT_EQ(r.produced(), 5u);
  EXPECT_EQ(r.peak(), 3u);
}

}  // namespace
}  // namespace quolan
