// A line applied to a tty and read back, on a driver that keeps the
// nearest speed it can make: the refusal, its reason and the way back.
#include "serial/devices/ttyline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "serial/devices/termios_line.h"
#include "serial/rates.h"
#include "serial/serial.h"

namespace quolan {
namespace {

uint32_t rateofconstant(speed_t speed) {
  for (const LineRate& r : linerates())
    if (r.speed == speed) return r.rate;
  return 0;
}

// A UART on a 14.7456 MHz clock: 921600 baud divided by a whole number, the
// nearest it comes to the rate asked. The driver keeps that and tells it as
// the kernel does: by its constant where it has one, else by number.
class DividerUart : public TtySettings {
 public:
  KernelTermios k;  // as the kernel holds it
  const char* lastset = "";

  int get(termios& t) override {
    t = termios{};
    t.c_iflag = k.iflag;
    t.c_oflag = k.oflag;
    t.c_cflag = k.cflag;
    t.c_lflag = k.lflag;
    t.c_line = k.line;
    std::copy_n(k.cc, sizeof k.cc, t.c_cc);
    return 0;
  }
  int set(const termios& t) override {
    lastset = "constant";
    k = kernelform(t, 0);
    settle(rateofconstant(cfgetospeed(&t)));
    return 0;
  }
  int getkernel(KernelTermios& out) override {
    out = k;
    return 0;
  }
  int setkernel(const KernelTermios& in) override {
    lastset = (in.cflag & CBAUD) == kBother ? "number" : "constant";
    k = in;
    settle((in.cflag & CBAUD) == kBother ? in.ospeed : rateofconstant(in.cflag & CBAUD));
    return 0;
  }

 private:
  void settle(uint32_t asked) {
    const uint32_t divisor =
        std::max<uint32_t>(1, uint32_t(std::lround(921600.0 / std::max<uint32_t>(asked, 1))));
    const uint32_t kept = 921600 / divisor;
    const LineRate* row = findrate(kept);
    k.cflag = (k.cflag & ~tcflag_t(CBAUD | CIBAUD)) | (row ? row->speed : kBother);
    k.ispeed = k.ospeed = kept;
  }
};

TEST(TtyLine, ASpeedTheDriverDoesNotKeepIsRefusedWithWhatItKeeps) {
  struct Case {
    long rate;
    const char* reason;  // "" where taken
    uint32_t after;      // the tty's speed after
    const char* setby;   // how the last setting went in
  };
  const Case cases[] = {
      {115200, "", 115200, "constant"},
      {74880, "/tmp/uart-double: the device does not take 74880 baud (it keeps 76800)", 115200,
       "constant"},
      {230400, "", 230400, "constant"},
      {250000, "/tmp/uart-double: the device does not take 250000 baud (it keeps 230400)", 230400,
       "constant"},
      {4000000, "/tmp/uart-double: the device does not take 4000000 baud (it keeps 921600)", 230400,
       "constant"},
      {76800, "", 76800, "number"},
      // The way back from a refusal goes by number too.
      {31250, "/tmp/uart-double: the device does not take 31250 baud (it keeps 31779)", 76800,
       "number"},
      {14400, "", 14400, "number"},
      {9600, "", 9600, "constant"},
  };
  DividerUart uart;
  termios live;
  uart.get(live);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::string reason;
    const int rc =
        applyline(uart, "/tmp/uart-double", false, live, LineConfig{c.rate, 8, 0, 1}, reason);
    EXPECT_EQ(rc, *c.reason ? SER_BADPARAM : 0);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(uart.k.ospeed, c.after);
    EXPECT_EQ(uart.k.ispeed, c.after);
    EXPECT_STREQ(uart.lastset, c.setby);
    // The next line is built on what the tty has.
    EXPECT_EQ(live.c_cflag & CBAUD, uart.k.cflag & CBAUD);
  }
}

TEST(TtyLine, TheSettingsFoundComeBackByNumber) {
  DividerUart uart;
  termios live;
  uart.get(live);
  std::string reason;
  ASSERT_EQ(applyline(uart, "/tmp/uart-double", false, live, LineConfig{76800, 7, 2, 2}, reason), 0)
      << reason;
  TtySnapshot found;
  ASSERT_TRUE(savetty(uart, found));
  ASSERT_EQ(applyline(uart, "/tmp/uart-double", false, live, LineConfig{9600, 8, 0, 1}, reason), 0)
      << reason;
  EXPECT_EQ(uart.k.ospeed, 9600u);
  restoretty(uart, found);
  EXPECT_EQ(uart.k.cflag & CBAUD, kBother);
  EXPECT_EQ(uart.k.ospeed, 76800u);
  EXPECT_EQ(uart.k.cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS7 | PARENB | CSTOPB));
}

}  // namespace
}  // namespace quolan
