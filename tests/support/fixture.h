// The test backend: virtual time, a scripted keyboard and the in-memory
// page, so that scenario tests drive any screen and read cells back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "include/quolan.h"
#include "base/clock.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace quolan::test {

// A fresh directory under /tmp that is the current directory while the object
// lives (the system's files live in the current directory), so that test
// processes can run side by side; removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/quolan-test-XXXXXX";
    path_ = mkdtemp(name);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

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
