// Keys, ticks, and Ctrl-C and signals as the keyboard sees them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "base/openrules.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "screen/screenstate.h"

namespace quolan {

namespace {

int stopstatus(Stop s) {
  // Before the first port is open every stop is the user's Ctrl-C.
  if (breakcheck(2) != 0) return 130;
  switch (s) {
    case Stop::hangup:
      return 128 + SIGHUP;
    case Stop::terminate:
      return 128 + SIGTERM;
    default:
      return 128 + SIGINT;
  }
}

// Act on a pending signal: end the program, or turn it into an ESC.
void checkstop() {
  const Stop stop = pendingstop();
  if (stop == Stop::none) return;
  Screen& s = screen();
  if (s.escforsignals && (stop == Stop::interrupt || stop == Stop::terminate)) {
    clearstop();
    s.pendingesc = true;
    return;
  }
  endprogram(stopstatus(stop));
}

struct PrefixCommand {
  KeyCode typed, means;
};
constexpr PrefixCommand kPrefixCommands[] = {
    {'1', keys::f1},          {'2', keys::f2},         {'3', keys::f3},
    {'4', keys::f4},          {'5', keys::f5},         {'6', keys::f6},
    {'7', keys::f7},          {'8', keys::f8},         {'9', keys::f9},
    {'0', keys::f10},         {'q', keys::f10},        {'Q', keys::f10},
    {'b', keys::sendbreak},   {'B', keys::sendbreak},  {'?', keys::prefixkeys},
    {'z', keys::zoom},        {'Z', keys::zoom},       {'t', keys::timestamps},
    {'T', keys::timestamps},  {'l', keys::linemode},   {'L', keys::linemode},
    {'h', keys::hexinput},    {'H', keys::hexinput},   {'x', keys::xmodemsend},
    {'X', keys::xmodemsend},  {'y', keys::ymodemsend}, {'Y', keys::ymodemsend},
    {'s', keys::filesend},    {'S', keys::filesend},   {'r', keys::filereceive},
    {'R', keys::filereceive},
};

// What the key after the prefix stands for; 0 for nothing.
KeyCode prefixcommand(KeyCode k) {
  Screen& s = screen();
  if (k == s.prefixbyte) return k;
  for (const PrefixCommand& c : kPrefixCommands)
    if (c.typed == k) return c.means;
  return 0;
}

// One key from the terminal, with Ctrl-C honoured while breaks are on.
KeyCode takekey() {
  Screen& s = screen();
  if (s.pendingesc) {
    s.pendingesc = false;
    return keys::esc;
  }
  Terminal* t = terminal();
  if (!t) return 0;
  const KeyCode k = t->readkey();
  if (k == keys::pastebegin || k == keys::pasteend) {
    s.pasting = k == keys::pastebegin;
    if (s.afterprefix) {
      s.afterprefix = false;
      setoverlay("");
    }
    return 0;
  }
  if (k == 0x03 && breakcheck(2) != 0) endprogram(130);
  // A new size is no key: it never ends the prefix's wait.
  if (!k || !s.prefixbyte || s.pasting || k == keys::resize) return k;
  if (s.afterprefix) {
    s.afterprefix = false;
    setoverlay("");
    return prefixcommand(k);
  }
  if (k != s.prefixbyte) return k;
  s.afterprefix = true;
  setoverlay(" " + prefixkeyname() + ": 1-0 F1-F10  q quit  b break  ? keys");
  return 0;
}

// The key keywaiting() found, handed out once.
KeyCode takepeeked() {
  Screen& s = screen();
  const KeyCode k = s.peeked;
  s.peeked = 0;
  return k;
}

}  // namespace

void signalsasesc(bool on) { screen().escforsignals = on; }

void setprefixkey(int byte) {
  Screen& s = screen();
  s.prefixbyte = byte > 0 && byte < 0x20 ? byte : 0;
  s.afterprefix = false;
  setoverlay("");
}

void setserialportcount(int n) { screen().serialports = n; }

}  // namespace quolan

using namespace quolan;

int keywaiting() {
  Screen& s = screen();
  checkstop();
  if (!s.peeked) s.peeked = takekey();
  return s.peeked ? 1 : 0;
}

int prefixkey() { return screen().prefixbyte; }

std::string prefixkeyname() {
  Screen& s = screen();
  return s.prefixbyte ? std::string("Ctrl-") + char('A' + s.prefixbyte - 1) : "";
}

namespace quolan {

KeyCode getkeyorresize() {
  for (;;) {
    if (keywaiting()) return takepeeked();
    presentnow();
    clock().waituntil(kNever, true);
  }
}

}  // namespace quolan

KeyCode getkey() {
  for (;;) {
    const KeyCode k = getkeyorresize();
    if (k != keys::resize) return k;
  }
}

KeyCode pollkey() {
  Screen& s = screen();
  clock().pass();
  // A busy loop calls this millions of times a second: most calls look at
  // nothing but memory. The clock is read every 32nd pass, the terminal
  // when a wait was woken or about a millisecond has passed.
  const bool news = s.peeked || s.pendingesc || s.woken || pendingstop() != Stop::none;
  if (!news && ++s.quietpasses < 32) return 0;
  s.quietpasses = 0;
  presentbusy();
  const int64_t now = clock().now();
  if (!news && now - s.lastlook < 1'000'000) return 0;
  s.lastlook = now;
  s.woken = false;
  return keywaiting() ? takepeeked() : 0;
}

void idlewait(int64_t maxns) {
  Screen& s = screen();
  checkstop();
  if (s.peeked || s.pendingesc) return;
  const int64_t now = clock().now();
  const int64_t until = now + maxns;
  const int64_t due = presentdue(now);
  if (due <= now) {
    presentnow();
  } else if (due < until) {
    // A flood waits between its pieces: the page it changed goes out a
    // frame after the last, unless more comes first.
    clock().waituntil(due, true);
    s.woken = true;
    if (clock().now() >= due) presentnow();
    return;
  }
  clock().waituntil(until, true);
  s.woken = true;
}

void delayticks(int n) {
  Screen& s = screen();
  presentnow();
  // The wait below is not ended by the terminal: what is shown during it
  // must be out first.
  if (Terminal* t = terminal()) t->flush();
  const int64_t target = tickstart(tickindex(clock().now()) + n);
  while (clock().now() < target) {
    clock().waituntil(target, false);
    checkstop();
  }
  s.woken = true;  // time has passed: the next pollkey looks at the terminal
}

int32_t filesize(const char* name) {
  // A name typed by the user: what is not a regular file there (a FIFO, a
  // tty) is never opened, so that asking its size cannot hold the program
  // up or raise a line's DTR.
  const ReadFile f = openforreading(name, {.lookfirst = true});
  if (f.error) return int32_t(0x80000000u | (uint32_t(f.error) & 0xFFFF));
  if (f.fd < 0) return int32_t(0x80000000u | (S_ISDIR(f.st.st_mode) ? EISDIR : EINVAL));
  close(f.fd);
  // A size that does not fit 32 bits is reported, not wrapped to a small one.
  if (f.st.st_size > INT32_MAX) return int32_t(0xFFFF0000u | EFBIG);
  return int32_t(f.st.st_size);
}

uint16_t biosequipment() {
  // Bits 9-11: the number of serial ports.
  return uint16_t((screen().serialports & 7) << 9);
}
