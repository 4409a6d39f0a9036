// When received bytes came: the marks the reading side leaves, and the
// kit's answer for each byte of the run serreadblock gave, in virtual time.
#include "serial/kit/arrivals.h"

#include <gtest/gtest.h>

#include <string>

#include "support/serialfixture.h"

namespace quolan::test {
namespace {

TEST(ArrivalMarks, EachByteHasTheTimeOfTheReadThatBroughtIt) {
  ArrivalMarks m;
  ASSERT_TRUE(m.allocate(16));
  m.mark(0, 100);  // bytes 0..4
  m.mark(5, 200);  // bytes 5..6
  m.mark(7, 200);  // the same read's time: one mark does
  m.mark(9, 300);  // bytes 9..
  m.startrun(0);
  struct Case {
    uint64_t offset;
    int64_t t;
  };
  for (Case c :
       {Case{0, 100}, Case{4, 100}, Case{5, 200}, Case{8, 200}, Case{9, 300}, Case{40, 300}})
    EXPECT_EQ(m.at(c.offset), c.t) << c.offset;
  // A later run gives the marks before its first byte back, but not the
  // one that covers it.
  m.startrun(6);
  EXPECT_EQ(m.at(6), 200);
  EXPECT_EQ(m.at(9), 300);
}

TEST(ArrivalMarks, NoMarkYetIsNoTimeAndAFullTableLeavesTheTimeBefore) {
  ArrivalMarks m;
  ASSERT_TRUE(m.allocate(4));
  m.startrun(0);
  EXPECT_EQ(m.at(0), -1);
  for (int i = 0; i < 6; ++i) m.mark(uint64_t(i), 10 * (i + 1));  // 4 fit
  m.startrun(0);
  EXPECT_EQ(m.at(3), 40);
  EXPECT_EQ(m.at(5), 40);
  // Taken out, the room is back for the next marks.
  m.startrun(3);
  m.mark(6, 70);
  m.startrun(3);
  EXPECT_EQ(m.at(6), 70);
}

constexpr int64_t kChar9600 = 10 * kSec / 9600;  // 8N1

class Arrivals : public SerialTest {
 protected:
  void SetUp() override {
    peer_ = &scripted(0);
    ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  }
  ScriptedPeer& peer() { return *peer_; }
  ScriptedPeer* peer_ = nullptr;
};

TEST_F(Arrivals, TheKitGivesEachReceivedByteTheTimeItCame) {
  const int64_t t0 = clock_.now();
  peer().send("boot\r\n");
  run(500 * kMs);
  peer().send("ok\r\n");
  run(500 * kMs);
  uint8_t run[64];
  ASSERT_EQ(serreadblock(0, run, 3), 3);
  // Paced at the line's rate: each byte comes a character time after the one before.
  EXPECT_NEAR(double(serarrival(0, 0) - t0), double(kChar9600), double(kMs));
  EXPECT_NEAR(double(serarrival(0, 2) - t0), double(3 * kChar9600), double(kMs));
  // The rest of the run counts from where the last one ended.
  ASSERT_EQ(serreadblock(0, run, 64), 7);
  EXPECT_NEAR(double(serarrival(0, 0) - t0), double(4 * kChar9600), double(kMs));
  EXPECT_NEAR(double(serarrival(0, 3) - t0), double(500 * kMs + kChar9600), double(kMs));
  EXPECT_NEAR(double(serarrival(0, 6) - t0), double(500 * kMs + 4 * kChar9600), double(kMs));
}

TEST_F(Arrivals, BytesThatWaitedInTheRingKeepTheTimeTheyCame) {
  const int64_t t0 = clock_.now();
  peer().send("x");
  run(3 * kSec);
  uint8_t b;
  ASSERT_EQ(serreadblock(0, &b, 1), 1);
  EXPECT_LT(serarrival(0, 0) - t0, 2 * kChar9600);
  // A port that is not open, or a byte of no run, has the present time.
  EXPECT_EQ(serarrival(1, 0), clock_.now());
}

}  // namespace
}  // namespace quolan::test
