// The loopback plug in virtual time: paced like the line, wired like the
// RS-232 test plug.
#include <gtest/gtest.h>

#include <string>

#include "support/serialfixture.h"

namespace quolan::test {
namespace {

class LoopPlugTest : public SerialTest {
 protected:
  void SetUp() override { loop(0); }
};

TEST_F(LoopPlugTest, SentBytesComeBackInOrder) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  for (char c : std::string("hello, plug")) serwrite(0, c);
  run(20 * kMs);
  EXPECT_EQ(readall(0), "hello, plug");
  EXPECT_EQ(serbufstate(0, 5), 1);
  SerLineErrors e{9, 9, 9, 9};
  ASSERT_EQ(sererrors(0, e), 0);
  EXPECT_EQ(e.framing + e.parity + e.overrun + e.breaks, 0u);
}

struct Break {
  long baud;
  int parity, ms;
  std::string heard;  // what the plug's receiver reads for the break
  uint32_t breaks, parityerrors;
};
void PrintTo(const Break& c, std::ostream* os) {
  *os << c.baud << " baud, parity " << c.parity << ", " << c.ms << " ms";
}

class LoopPlugBreak : public SerialTest, public ::testing::WithParamInterface<Break> {};

// The plug's one UART hears its own break between the bytes around it, as
// a tty without PARMRK hands one over: a NUL, counted as a break, once the
// break outlasts a character; a shorter one reads as a character.
TEST_P(LoopPlugBreak, ABreakComesBackBetweenTheBytesAroundIt) {
  const Break b = GetParam();
  loop(0);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, b.baud, b.parity, 1, 8, 1, 1), 0);
  // Queued before the break, so sent before it (the break waits for them).
  serwrite(0, 'a');
  serwrite(0, 'b');
  ASSERT_EQ(serbreak(0, b.ms), 0);
  serwrite(0, 'c');
  run(b.ms * kMs / 2);
  SerLineErrors e{};
  ASSERT_EQ(sererrors(0, e), 0);
  EXPECT_EQ(e.breaks, 0u);          // not before the break is over
  EXPECT_EQ(serbufstate(0, 5), 0);  // the line is still held
  run(b.ms * kMs + 200 * kMs);
  EXPECT_EQ(readall(0), "ab" + b.heard + "c");
  ASSERT_EQ(sererrors(0, e), 0);
  EXPECT_EQ(e.breaks, b.breaks);
  EXPECT_EQ(e.parity, b.parityerrors);
  EXPECT_EQ(e.framing + e.overrun, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LoopPlugBreak,
    ::testing::Values(Break{9600, 0, 250, std::string(1, '\0'), 1, 0},
                      Break{115200, 2, 10, std::string(1, '\0'), 1, 0},
                      Break{1200, 0, 2, "\xfe", 0, 0},  // the start bit and one data bit
                      Break{300, 1, 33, std::string(1, '\0'), 0, 1}));  // all but the stop bit

struct Rate {
  long baud;
  int parity, stopbits, databits;
  int bytespersecond;
};
void PrintTo(const Rate& c, std::ostream* os) {
  *os << c.baud << " baud, parity " << c.parity << ", " << c.stopbits << " stop, " << c.databits
      << " data bits";
}

class LoopPlugRate : public SerialTest, public ::testing::WithParamInterface<Rate> {};

// Each character costs start + data + parity + stop bits, back to back.
TEST_P(LoopPlugRate, BytesReturnAtTheLineRate) {
  const Rate r = GetParam();
  loop(0);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, r.baud, r.parity, r.stopbits, r.databits, 1, 1), 0);
  const int64_t start = clock_.now();
  int sent = 0, got = 0;
  int64_t lastat = 0;
  const int total = r.bytespersecond * 2;
  while (got < total) {
    while (sent < total && serbufstate(0, 6) == 0) serwrite(0, sent++ & 0xFF);
    const int b = serread(0);
    if (b >= 0) {
      ASSERT_EQ(b, (got & 0xFF) & ((1 << r.databits) - 1));
      ++got;
      lastat = clock_.now();
    } else {
      clock_.pass();
    }
  }
  const double seconds = double(lastat - start) / kSec;
  EXPECT_NEAR(total / seconds, r.bytespersecond, r.bytespersecond * 0.005);
}

INSTANTIATE_TEST_SUITE_P(Lines, LoopPlugRate,
                         ::testing::Values(Rate{9600, 0, 1, 8, 960}, Rate{2400, 0, 1, 8, 240},
                                           Rate{1200, 2, 1, 8, 109}, Rate{19200, 0, 2, 7, 1920}));

// Fast lines: each wake-up takes every byte due, about one a millisecond,
// and the line stays full.
class LoopPlugFast : public SerialTest, public ::testing::WithParamInterface<long> {};

TEST_P(LoopPlugFast, HoldsTheLineRateWithAWakeUpAMillisecond) {
  const long baud = GetParam();
  loop(0);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, baud, 0, 1, 8, 1, 1), 0);
  expectlinerate(streamfor(0, 0, 2 * kSec), baud);
}

INSTANTIATE_TEST_SUITE_P(Rates, LoopPlugFast, ::testing::Values(921600L, 4000000L));

TEST_F(LoopPlugTest, RtsDrivesCtsAndDtrDrivesDsrAndCd) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), 0);
  auto lines = [] {
    return std::to_string(sermodem(0, 0, 5)) + std::to_string(sermodem(0, 0, 6)) +
           std::to_string(sermodem(0, 0, 7)) + std::to_string(sermodem(0, 0, 8));
  };
  EXPECT_EQ(lines(), "0000");
  sersetrts(0, 1);
  EXPECT_EQ(lines(), "1000");
  sersetdtr(0, 1);
  EXPECT_EQ(lines(), "1110");
  sersetrts(0, 0);
  EXPECT_EQ(lines(), "0110");
}

TEST_F(LoopPlugTest, BytesAreMaskedToTheDataBits) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 7, 1, 1), 0);
  serwrite(0, 0xC1);
  run(10 * kMs);
  EXPECT_EQ(serread(0), 0x41);
  ASSERT_EQ(sersetline(0, 9600, 0, 1, 5), 0);
  serwrite(0, 0xFF);
  run(10 * kMs);
  EXPECT_EQ(serread(0), 0x1F);
}

}  // namespace
}  // namespace quolan::test
