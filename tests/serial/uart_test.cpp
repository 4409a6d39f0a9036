// The bit-level receiver of the cable and the loop plug: what a UART at its
// own rate and settings reads from characters sent at another's.
#include "serial/devices/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quolan {
namespace {

constexpr int64_t kT0 = 1'000'000'000;

std::string show(const std::vector<Received>& got) {
  static const char* const kinds[] = {"", "F", "P", "B"};
  std::string s;
  char buf[8];
  for (const Received& r : got) {
    std::snprintf(buf, sizeof buf, "%02x%s ", r.byte, kinds[int(r.error)]);
    s += buf;
  }
  return s;
}

// Bytes sent back to back from kT0, and the line left idle long enough for
// any character begun to end.
std::vector<Received> receive(const LineConfig& tx, const LineConfig& rx,
                              const std::vector<uint8_t>& bytes, int64_t gap = 0) {
  UartReceiver u(rx);
  int64_t t = kT0;
  for (uint8_t b : bytes) {
    u.character(b, tx, t);
    t += charns(tx) + gap;
  }
  std::vector<Received> got;
  u.sample(t + 2 * charns(rx), got);
  EXPECT_TRUE(u.quiet());
  return got;
}

std::vector<uint8_t> everybyte() {
  std::vector<uint8_t> v;
  for (int b = 0; b < 256; ++b) v.push_back(uint8_t(b));
  return v;
}

class SameSettings : public ::testing::TestWithParam<LineConfig> {};

// Alike at both ends, every byte passes as sent, back to back or apart.
TEST_P(SameSettings, EveryBytePassesWithoutError) {
  const LineConfig l = GetParam();
  for (int64_t gap : {int64_t(0), int64_t(37), charns(l) / 3}) {
    const std::vector<Received> got = receive(l, l, everybyte(), gap);
    ASSERT_EQ(got.size(), 256u) << "gap " << gap;
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(got[b].byte, maskdata(uint8_t(b), l.databits)) << b << " gap " << gap;
      EXPECT_EQ(got[b].error, LineError::none) << b << " gap " << gap;
      // In at the middle of its stop bit.
      const int64_t start = kT0 + b * (charns(l) + gap);
      EXPECT_NEAR(double(got[b].at - start),
                  (charbits(l) - l.stopbits + 0.5) * 1e9 / double(l.baud), 2.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SameSettings,
                         ::testing::Values(LineConfig{9600, 8, 0, 1}, LineConfig{921600, 8, 0, 1},
                                           LineConfig{4000000, 8, 0, 1}, LineConfig{2400, 7, 2, 2},
                                           LineConfig{300, 5, 1, 2}, LineConfig{57600, 8, 3, 1},
                                           LineConfig{74880, 6, 4, 1}));

struct Case {
  const char* what;
  LineConfig tx, rx;
  std::vector<uint8_t> bytes;
  const char* want;  // each character read: its hex, F framing, P parity, B break
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Mismatch : public ::testing::TestWithParam<Case> {};

TEST_P(Mismatch, ReadsWhatAUartWould) {
  const Case& c = GetParam();
  EXPECT_EQ(show(receive(c.tx, c.rx, c.bytes)), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mismatch,
    ::testing::Values(
        // 0xF0 at 9600 is space for five of its bits: longer than a whole
        // character at 19200, stop bit included.
        Case{"slow F0 is a break", {9600, 8, 0, 1}, {19200, 8, 0, 1}, {0xF0}, "00B "},
        // 0xFF at 9600 is its start bit and mark: at 19200 the start and one data bit.
        Case{"slow FF reads FE", {9600, 8, 0, 1}, {19200, 8, 0, 1}, {0xFF}, "fe "},
        // The same rate, the other parity: the data stands, the parity bit is wrong.
        Case{"even against odd",
             {9600, 8, 2, 1},
             {9600, 8, 1, 1},
             {0x41, 0x00, 0xFF},
             "41P 00P ffP "},
        Case{"parity against none", {9600, 8, 2, 1}, {9600, 8, 0, 1}, {0x41, 0x43}, "41F 43 "},
        // 7 data bits read as 8: the stop bit is the eighth and the next
        // character's start bit the stop bit; the receiver then takes a
        // fall inside that character for a start bit, and so on.
        Case{"7N1 read as 8N1", {9600, 7, 0, 1}, {9600, 8, 0, 1}, {0x41, 0x42, 0x43}, "c1F d8F "},
        // 8 read as 7: the eighth data bit is read as the stop bit.
        Case{"8N1 read as 7N1", {9600, 8, 0, 1}, {9600, 7, 0, 1}, {0x41, 0xC1}, "41F 41 "},
        // One stop bit or two: a receiver looks at the first only.
        Case{"two stop bits read with one",
             {9600, 8, 0, 2},
             {9600, 8, 0, 1},
             {0x55, 0xAA},
             "55 aa "},
        // A pattern whose every fall comes where the slower receiver reads
        // mark at its start sample: nothing is read at all.
        Case{"115200 x at 9600", {115200, 8, 0, 1}, {9600, 8, 0, 1}, {'x', 'x', 'x'}, ""}),
    [](const ::testing::TestParamInfo<Case>& i) {
      std::string n;
      for (const char* p = i.param.what; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
      return n;
    });

// Rates apart: characters are garbled, and most rates read stop bits as
// space. At exactly half the rate the stop-bit sample falls on the
// boundary of a sender's stop bit: half as many characters, garbled, and no
// framing error (a real UART sits on the same knife's edge).
TEST(UartRates, RatesApartGarbleTheTextAndMostMakeFramingErrors) {
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  struct Row {
    long tx, rx;
    bool framing;
  } rows[] = {{9600, 19200, true},
              {9600, 14400, true},
              {14400, 9600, true},
              {115200, 19200, true},
              {19200, 9600, false}};
  for (const Row& r : rows) {
    const std::vector<Received> got = receive({r.tx, 8, 0, 1}, {r.rx, 8, 0, 1}, bytes);
    std::string read;
    int framing = 0;
    for (const Received& c : got) {
      read.push_back(char(c.byte));
      framing += c.error == LineError::framing;
    }
    EXPECT_NE(read, text) << r.tx << " read at " << r.rx;
    EXPECT_EQ(framing > 0, r.framing) << r.tx << " read at " << r.rx;
    if (!r.framing) {
      EXPECT_EQ(got.size(), text.size() / 2);
    }
  }
}

TEST(UartBreak, ABreakIsOneNulAndAShortOneIsACharacterOrNothing) {
  struct Row {
    long baud;
    int64_t ns;
    const char* want;
  } rows[] = {
      {9600, 250'000'000, "00B "},  // far longer than a character: one NUL
      {9600, 1'000'000, "00B "},    // past the stop bit's sample (0.99 ms)
      {9600, 500'000, "f0 "},       // start and four data bits: a character
      {9600, 20'000, ""},           // gone before the start bit's sample
  };
  for (const Row& r : rows) {
    UartReceiver u({r.baud, 8, 0, 1});
    std::vector<Received> got;
    u.space(kT0, kT0 + r.ns);
    u.sample(kT0 + r.ns + 2 * charns({r.baud, 8, 0, 1}), got);
    EXPECT_EQ(show(got), r.want) << r.ns;
  }
  // A break read at even parity: all zeros but the stop bit is a NUL with
  // good parity; at odd parity a parity error.
  for (auto [parity, want] : {std::pair{2, "00 "}, std::pair{1, "00P "}}) {
    const LineConfig l{9600, 8, parity, 1};
    UartReceiver u(l);
    std::vector<Received> got;
    const int64_t ns = int64_t(10 * 1e9 / 9600) + 1000;  // start, data and parity
    u.space(kT0, kT0 + ns);
    u.sample(kT0 + ns + 2 * charns(l), got);
    EXPECT_EQ(show(got), want);
  }
}

// A character still being read when the line goes quiet waits for its
// stop bit's time, and is in once that has come.
TEST(UartTiming, ACharacterHalfReadIsInAtItsStopBit) {
  const LineConfig slow{9600, 8, 0, 1}, fast{14400, 8, 0, 1};
  UartReceiver u(slow);
  std::vector<Received> got;
  u.character(0xFF, fast, kT0);  // ends at 0.69 ms; 9600 reads its stop bit at 0.99 ms
  u.sample(kT0 + charns(fast), got);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(u.quiet());
  const int64_t at = u.pendingat();
  EXPECT_NEAR(double(at - kT0), 9.5e9 / 9600, 2.0);
  u.sample(at - 1, got);
  EXPECT_TRUE(got.empty());
  u.sample(at, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at, at);
  EXPECT_TRUE(u.quiet());
  EXPECT_EQ(u.pendingat(), kNever);
}

TEST(UartParity, TheBitEachParitySends) {
  struct Row {
    uint8_t data;
    int databits, parity, want;
  } rows[] = {{0x00, 8, 1, 1}, {0x01, 8, 1, 0}, {0x03, 8, 1, 1}, {0x00, 8, 2, 0}, {0x01, 8, 2, 1},
              {0x81, 7, 2, 1}, {0xFF, 5, 2, 1}, {0x00, 8, 3, 0}, {0xFF, 8, 3, 0}, {0x00, 8, 4, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(paritybit(r.data, r.databits, r.parity), r.want)
        << int(r.data) << " " << r.databits << " " << r.parity;
}

}  // namespace
}  // namespace quolan
