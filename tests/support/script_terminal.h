// A terminal for tests: a script of keys in the clock's time, and the page
// read back from the screen layer instead of shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/platform.h"

namespace quolan {

// A test terminal: keys come from a script, each released `delay` after the
// previous one was taken (in the clock's time); the page is read back from
// page(). readkey() hands out a released key once.
class ScriptTerminal : public Terminal {
 public:
  explicit ScriptTerminal(bool color = true) : color_(color) {}
  void present(const ScreenBuffer&, const CursorState&) override { ++presents_; }
  KeyCode readkey() override;
  bool hascolor() const override { return color_; }
  void size(int& rows, int& cols) const override {
    rows = rows_;
    cols = cols_;
  }
  int64_t nextevent(int64_t now) override;

  // Queue a key to be released `delay_ns` after the previous key was taken.
  ScriptTerminal& key(KeyCode k, int64_t delay_ns = 0);
  ScriptTerminal& text(const std::string& s, int64_t delay_ns = 0);
  // Queue a change of the terminal's size, which comes as keys::resize.
  ScriptTerminal& resize(int rows, int cols, int64_t delay_ns = 0);
  // The terminal's size from now on, told to nobody (as at the start).
  void setsize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
  }
  size_t pending() const { return keys_.size() - next_; }
  int presents() const { return presents_; }

 private:
  struct Step {
    KeyCode key;
    int64_t delay;
    int rows = 0, cols = 0;  // keys::resize: the new size
  };
  std::vector<Step> keys_;
  size_t next_ = 0;
  int64_t released_at_ = -1;  // when the next key became due; -1 not yet armed
  bool color_;
  int presents_ = 0;
  int rows_ = kRows, cols_ = kCols;
};

}  // namespace quolan
