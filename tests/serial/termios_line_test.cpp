// The termios structure the kit builds for each line setting.
#include "serial/devices/termios_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "serial/rates.h"

namespace quolan {
namespace {

// Everything a cooked terminal may have on, so that the raw build must
// clear it.
termios cooked() {
  termios t;
  // The zero fill covers c_cc too, so VMIN starts at 0, and the tests that find 1 there show that
  // the build wrote it.
  std::memset(&t, 0, sizeof t);
  t.c_iflag = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
              IMAXBEL | INPCK | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  // HUPCL is the one flag of this row that the build keeps from its base; the others are cleared
  // or set anew.
  t.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// In octal this is a one and ten zeros: 8^10 = 2^30, so bit 30 of c_cflag.
TEST(TermiosLine, ConstantsTheKernelUses) { EXPECT_EQ(CMSPAR, 010000000000u); }

TEST(TermiosLine, EveryDataBitsParityAndStopBitsValue) {
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  struct Parity {
    int value;
    // With CMSPAR the parity bit is fixed and PARODD picks its value: parity 3, without PARODD,
    // sends a 0 (space), and parity 4, with it, sends a 1 (mark).
    tcflag_t flags;  // of PARENB, PARODD, CMSPAR
  };
  const Parity parities[] = {{0, 0},
                             {1, PARENB | PARODD},
                             {2, PARENB},
                             {3, PARENB | CMSPAR},
                             {4, PARENB | PARODD | CMSPAR}};
  for (int databits = 5; databits <= 8; ++databits)
    for (const Parity& p : parities)
      for (int stopbits = 1; stopbits <= 2; ++stopbits) {
        SCOPED_TRACE(testing::Message() << databits << " data bits, parity " << p.value << ", "
                                        << stopbits << " stop bits");
        termios t;
        ASSERT_TRUE(buildtermios(cooked(), LineConfig{2400, databits, p.value, stopbits}, t));
        // CSIZE is a field and not a single flag, so the masked value is compared as a whole: 5
        // data bits look up sizes[0], CS5, and 8 look up sizes[3], CS8.
        EXPECT_EQ(t.c_cflag & CSIZE, sizes[databits - 5]);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), p.flags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stopbits == 2);
        // The base has neither flag, so the build must add both: CREAD turns the receiver on, and
        // CLOCAL makes the terminal ignore the carrier line.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cflag & HUPCL, tcflag_t(HUPCL));  // left as found
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
        // VMIN 1 with VTIME 0 lets a blocking read return as soon as one byte is there, with no
        // timer.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
        EXPECT_EQ(cfgetispeed(&t), speed_t(B2400));
      }
}

TEST(TermiosLine, WhatAPtyKeepsIsSpeedAndStopBits) {
  termios base{};
  termios want;
  // Seven data bits and mark parity give the pty something to drop: the kept form comes out as CS8
  // without parity, but still with CSTOPB and B2400.
  ASSERT_TRUE(buildtermios(base, LineConfig{2400, 7, 4, 2}, want));
  const termios kept = ptytermios(want);
  EXPECT_EQ(kept.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(kept.c_cflag & (PARENB | PARODD | CMSPAR));
  EXPECT_TRUE(kept.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&kept), speed_t(B2400));
}

TEST(TermiosLine, EveryBaudOfTheKitHasItsSpeed) {
  const std::pair<long, speed_t> bauds[] = {{150, B150},     {300, B300},      {600, B600},
                                            {1200, B1200},   {2400, B2400},    {4800, B4800},
                                            {9600, B9600},   {19200, B19200},  {38400, B38400},
                                            {57600, B57600}, {115200, B115200}};
  for (auto [baud, speed] : bauds) {
    termios t;
    // The base runs at 38400, so in the other ten rows a build that left the speed alone would
    // fail here.
    ASSERT_TRUE(buildtermios(cooked(), LineConfig{baud, 8, 0, 1}, t)) << baud;
    EXPECT_EQ(cfgetospeed(&t), speed) << baud;
  }
}

// The C library knows each rate's constant by the rate's number too: a row of
// the rate table with the wrong constant sets another speed than it names.
TEST(TermiosLine, EveryRateOfTheTableSetsTheSpeedTheCLibraryGivesIt) {
  for (const LineRate& r : linerates()) {
    termios want = cooked();
    ASSERT_EQ(cfsetspeed(&want, speed_t(r.rate)), 0) << r.rate;
    termios t;
    ASSERT_TRUE(buildtermios(cooked(), LineConfig{long(r.rate), 8, 0, 1}, t)) << r.rate;
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&want)) << r.rate;
    EXPECT_EQ(cfgetispeed(&t), cfgetispeed(&want)) << r.rate;
  }
}

TEST(TermiosLine, WhatTheKitDoesNotTakeIsRefused) {
  termios t;
  // Each entry breaks one field and leaves the others valid, so a refusal can only come from that
  // field. The rates 49 and 4000001 lie just outside the accepted range.
  for (LineConfig bad :
       {LineConfig{49, 8, 0, 1}, LineConfig{4000001, 8, 0, 1}, LineConfig{0, 8, 0, 1},
        LineConfig{9600, 4, 0, 1}, LineConfig{9600, 9, 0, 1}, LineConfig{9600, 8, 5, 1},
        LineConfig{9600, 8, 0, 3}})
    EXPECT_FALSE(buildtermios(cooked(), bad, t))
        << bad.baud << " " << bad.databits << bad.parity << bad.stopbits;
}

// Every rate from kMinRate to kMaxRate is taken: a row of the rate table by
// its constant, any other by number (kBother, the rate in termios2's
// speeds). The input speed follows the output's, whatever the base had.
TEST(TermiosLine, RatesByConstantOrByNumber) {
  struct Case {
    long rate;
    bool taken;
    // Refused rates carry B0 as well, because in both cases findrate() must return null.
    speed_t constant;  // B0: set by number
  };
  const Case cases[] = {
      {0, false, B0},
      {-9600, false, B0},
      {49, false, B0},
      {kMinRate, true, B50},
      {75, true, B75},
      {14400, true, B0},
      {31250, true, B0},
      {74880, true, B0},
      {115200, true, B115200},
      {250000, true, B0},
      {921600, true, B921600},
      {1843200, true, B0},
      {3999999, true, B0},
      {kMaxRate, true, B4000000},
      {kMaxRate + 1, false, B0},
      {100000000, false, B0},
  };
  termios base = cooked();
  // CIBAUD holds an input speed apart from the output's, and zero there means the same speed as
  // the output. Starting from B1200 shows that the build clears the field.
  base.c_cflag |= tcflag_t(B1200) << kInputSpeedShift;  // an input speed of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const LineConfig line{c.rate, 8, 0, 1};
    EXPECT_EQ(validline(line), c.taken);
    EXPECT_EQ(findrate(c.rate) != nullptr, c.constant != B0);
    termios t;
    ASSERT_EQ(buildtermios(base, line, t), c.taken);
    // After a refusal t may hold nothing of use, so it is not looked at.
    if (!c.taken) continue;
    EXPECT_EQ(t.c_cflag & CIBAUD, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    if (c.constant != B0) {
      EXPECT_EQ(cfgetospeed(&t), c.constant);
      EXPECT_EQ(cfgetispeed(&t), c.constant);
    } else {
      // The speed field holds only the marker here, not the rate. That is why kernelform() is
      // given the rate as a second argument.
      EXPECT_EQ(t.c_cflag & CBAUD, kBother);
    }
    // The number goes into both speed fields even for a rate with a constant, such as 115200;
    // flags and control characters must come through unchanged.
    const KernelTermios k = kernelform(t, uint32_t(c.rate));
    EXPECT_EQ(k.ospeed, uint32_t(c.rate));
    EXPECT_EQ(k.ispeed, uint32_t(c.rate));
    EXPECT_EQ(k.cflag, t.c_cflag);
    EXPECT_EQ(k.iflag, t.c_iflag);
    EXPECT_EQ(k.lflag, t.c_lflag);
    EXPECT_EQ(k.oflag, t.c_oflag);
    EXPECT_EQ(k.cc[VMIN], 1);
    EXPECT_EQ(k.cc[VTIME], 0);
    EXPECT_EQ(k.cc[VINTR], t.c_cc[VINTR]);
  }
}

}  // namespace
}  // namespace quolan
