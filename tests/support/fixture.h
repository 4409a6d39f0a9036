// The test backend: virtual time, a scripted keyboard and the in-memory
// page, so that scenario tests drive any screen and read cells back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "include/quolan.h"
#include "screen/clock.h"
#include "screen/platform.h"
#include "screen/screen.h"

namespace quolan::test {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  void TearDown() override {
    useterminal(nullptr);
    useclock(nullptr);
  }
  // Start afresh with a colour or monochrome terminal.
  void start(bool colour) {
    useterminal(nullptr);
    useclock(&clock_);
    term_ = ScriptTerminal(colour);
    useterminal(&term_);
    app = AppState{};
    screeninit();
    clearscreen();
    setcursor(0, 0);
  }

  std::string row(int r, int col = 0, int count = kCols) { return rowtext(r, col, count); }
  uint8_t ch(int r, int c) { return page().ch(r, c); }
  uint8_t attr(int r, int c) { return page().attr(r, c); }
  // Every cell of (r, c .. c+count-1) has attribute a.
  bool attrs(int r, int c, int count, int a) {
    for (int i = 0; i < count; ++i)
      if (page().attr(r, c + i) != a) return false;
    return true;
  }

  VirtualClock clock_;
  ScriptTerminal term_;
};

}  // namespace quolan::test
