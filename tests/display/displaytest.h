// Scenario tests of the Communication Display: the screen test backend, the
// serial kit on scripted devices in virtual time, and a timeline of things
// the far end or the test does at given moments while the loop runs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "serial/serial.h"
#include "serial/testing.h"
#include "support/serialfixture.h"

namespace quolan::test {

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

// A scripted keyboard that lets the test look at the screen each time a key
// is taken, before it is acted on.
class Watched : public ScriptTerminal {
 public:
  using ScriptTerminal::ScriptTerminal;
  KeyCode readkey() override {
    const KeyCode k = ScriptTerminal::readkey();
    if (k && onkey) onkey(k);
    return k;
  }
  std::function<void(KeyCode)> onkey;
};

// The dialogs on the panel with a watched keyboard and the kit in virtual
// time, in a fresh directory of their own.
class DialogTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    useterminal(&keys_);
    serreset();
    serusevirtualtime(true);
  }
  void TearDown() override {
    keys_.onkey = nullptr;
    serreset();
    serusevirtualtime(false);
    ScreenTest::TearDown();
  }

  Watched keys_;
  TempDir dir_;
};

// Counts the steps of the clock: a spinning loop makes one per pass.
class StepCounter : public WakeSource {
 public:
  void advanceto(int64_t) override { ++steps; }
  long steps = 0;
};

class DisplayTest : public SerialScreenTest {
 protected:
  void SetUp() override {
    SerialScreenTest::SetUp();
    clock_.addsource(&timeline_);
  }
  void TearDown() override {
    clock_.removesource(&timeline_);
    timeline_.clear();
    if (app.capturefile) std::fclose(app.capturefile);
    if (app.sendfile) std::fclose(app.sendfile);
    app.capturefile = app.sendfile = nullptr;
    tempdir_.reset();
    SerialScreenTest::TearDown();
  }

  // Work in a fresh directory of our own (QUOLAN.DEF, send and capture files).
  std::filesystem::path intempdir() { return tempdir_.emplace().path(); }

  // A scripted device on `port`, opened as the display opens its port.
  ScriptedPeer& openscripted(int port = 0) {
    ScriptedPeer& peer = sermapscripted(port);
    asiopen(port, 3, 4000, 500, 1200, 0, 1, 8, 0, 0);
    return peer;
  }

  // Let the kit notice what the far end did.
  void settle(int64_t ns = 20 * kMs) { run(ns); }

  // Virtual time from now.
  int64_t later(int64_t ns) { return clock_.now() + ns; }

  Timeline timeline_;
  std::optional<TempDir> tempdir_;
};

}  // namespace quolan::test
