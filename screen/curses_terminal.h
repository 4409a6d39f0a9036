// The real terminal: the page mirrored onto the user's terminal with
// ncursesw, keys read raw from it. Call installsignalhandlers() first, so
// that curses leaves SIGINT and SIGTERM to the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "screen/platform.h"

namespace quolan {

// The page drawn right after keys were read waits this long (nanoseconds),
// so that what the keys send to a line is delivered first: on a pty the
// echo's write, right behind the key's, delayed the kernel's delivery of it.
constexpr int64_t kEchoHold = 300'000;

class CursesTerminal : public Terminal {
 public:
  struct Options {
    // Draw on the terminal's alternate screen, which gives the shell its own
    // screen back at the end. Without it, the last picture stays in the
    // shell when the program ends (the transfer mode's result line).
    bool altscreen = true;
    // The terminal's descriptors (a pty in the benchmark).
    int infd = 0;
    int outfd = 1;
    // The terminal type; nullptr takes $TERM.
    const char* term = nullptr;
  };

  // Take over the terminal. Without one (not a tty, unknown type) this
  // returns nullptr and a one-line reason in `error`.
  static std::unique_ptr<CursesTerminal> open(const Options& options, std::string& error);

 protected:
  CursesTerminal() = default;
};

}  // namespace quolan
