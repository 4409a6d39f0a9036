// The test backend: virtual time, a scripted keyboard and the in-memory
// page, so that scenario tests drive any screen and read cells back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/programend.h"
#include "display/layout.h"
#include "include/quolan.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace quolan::test {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

// A row's text without the blanks after it.
inline std::string trimmed(const std::string& s) {
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

inline std::string readfile(const std::filesystem::path& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void writefile(const std::filesystem::path& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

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
    // A test may have taken the owner's rights away; what is left must go all
    // the same, and a destructor must not throw.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

// Virtual time whose busy passes may cost what the test says, so that a
// pass can find thousands of bytes waiting, and that lets the test look at
// the program at every pass.
class StepClock : public VirtualClock {
 public:
  void pass() override {
    ++passes;
    if (onpass) onpass();
    if (cost)
      advance(cost());
    else
      VirtualClock::pass();
    if (afterpass) afterpass();
  }
  std::function<int64_t()> cost;
  // Before the pass's time goes by, and after it (just before the pass
  // looks at the port).
  std::function<void()> onpass, afterpass;
  long passes = 0;
};

// The scripted keyboard, which also lets the test look at the screen each
// time a key is taken (before it is acted on) and each time a page is shown.
class WatchedTerminal : public ScriptTerminal {
 public:
  using ScriptTerminal::ScriptTerminal;
  KeyCode readkey() override {
    const KeyCode k = ScriptTerminal::readkey();
    if (k && onkey) onkey(k);
    return k;
  }
  void present(const ScreenBuffer& p, const CursorState& c) override {
    if (onpresent) onpresent(p, c);
    ScriptTerminal::present(p, c);
  }
  std::function<void(KeyCode)> onkey;
  std::function<void(const ScreenBuffer&, const CursorState&)> onpresent;
};

// Actions at virtual times, run as the clock passes them; an action is news
// that wakes a sleeping loop, as a key or a byte would.
class Timeline : public WakeSource {
 public:
  void at(int64_t when, std::function<void()> fn) { actions_.emplace(when, std::move(fn)); }
  int64_t nextevent(int64_t now) override {
    if (fired_) return now;
    return actions_.empty() ? kNever : actions_.begin()->first;
  }
  void onwake() override { fired_ = false; }
  void advanceto(int64_t now) override {
    while (!actions_.empty() && actions_.begin()->first <= now) {
      auto fn = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      fn();
      fired_ = true;
    }
  }
  void clear() {
    actions_.clear();
    fired_ = false;
  }

 private:
  std::multimap<int64_t, std::function<void()>> actions_;
  bool fired_ = false;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usescreen(&screen_);
    useprogramend(&end_);
    start(true);
    clock_.addsource(&timeline_);
  }
  void TearDown() override {
    clock_.removesource(&timeline_);
    timeline_.clear();
    term_.onkey = nullptr;
    term_.onpresent = nullptr;
    if (app.capturefile) std::fclose(app.capturefile);
    if (app.sendfile) std::fclose(app.sendfile);
    app.capturefile = app.sendfile = nullptr;
    tempdir_.reset();
    useterminal(nullptr);
    useclock(nullptr);
    // The next test, of whatever kind, finds the panel's own size.
    layout::current = layout::kOwnSize;
  }
  // Start afresh with a colour or monochrome terminal.
  void start(bool colour) {
    useterminal(nullptr);
    useclock(&clock_);
    term_ = WatchedTerminal(colour);
    useterminal(&term_);
    app = AppState{};
    screeninit();
    // 80x25, as a test before may have left it otherwise.
    page() = ScreenBuffer();
    layout::current = layout::kOwnSize;
    clearscreen();
    setcursor(0, 0);
  }

  // Work in a fresh directory of our own (the defaults, send and capture
  // files), gone again at the end of the test.
  std::filesystem::path intempdir() { return tempdir_.emplace().path(); }

  // Virtual time from now.
  int64_t later(int64_t ns) { return clock_.now() + ns; }

  std::string row(int r, int col = 0, int count = -1) { return rowtext(r, col, count); }
  uint8_t ch(int r, int c) { return page().ch(r, c); }
  uint8_t attr(int r, int c) { return page().attr(r, c); }
  // Every cell of (r, c .. c+count-1) has attribute a.
  bool attrs(int r, int c, int count, int a) {
    for (int i = 0; i < count; ++i)
      if (page().attr(r, c + i) != a) return false;
    return true;
  }

  // This test's own: each test starts with a fresh page and keyboard, and
  // with nothing registered for the end.
  Screen screen_;
  ProgramEnd end_;
  StepClock clock_;
  WatchedTerminal term_;
  Timeline timeline_;
  std::optional<TempDir> tempdir_;
};

}  // namespace quolan::test
