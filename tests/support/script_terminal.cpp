/*
 * Plays a queue of keys against the clock: key, text and resize append steps, and readkey hands
 * them out one by one as their delays run out.
 */
#include "support/script_terminal.h"

namespace quolan {

KeyCode ScriptTerminal::readkey() {
  if (next_ >= keys_.size()) return 0;
  const int64_t now = clock().now();
  // The first call of readkey or nextevent starts the first delay, not the building of the script.
  if (released_at_ < 0) released_at_ = now;
  if (now < released_at_ + keys_[next_].delay) return 0;
  // Counted from the taking, so a late reader pushes the later keys back.
  released_at_ = now;
  const Step& s = keys_[next_++];
  if (s.key == keys::resize) setsize(s.rows, s.cols);
  return s.key;
}

int64_t ScriptTerminal::nextevent(int64_t now) {
  if (next_ >= keys_.size()) return kNever;
  if (released_at_ < 0) released_at_ = now;
  return released_at_ + keys_[next_].delay;
}

ScriptTerminal& ScriptTerminal::key(KeyCode k, int64_t delay_ns) {
  keys_.push_back({k, delay_ns});
  return *this;
}

ScriptTerminal& ScriptTerminal::resize(int rows, int cols, int64_t delay_ns) {
  keys_.push_back({keys::resize, delay_ns, rows, cols});
  return *this;
}

ScriptTerminal& ScriptTerminal::text(const std::string& s, int64_t delay_ns) {
  for (unsigned char c : s) key(c, delay_ns);
  return *this;
}

}  // namespace quolan
