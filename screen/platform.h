// The platform under the screen layer: the page in memory, the cursor, and
// the Terminal interface that mirrors the page and delivers keys.
// The system's own code never includes this; main and the tests do.
// Program end and signals are the base layer's (base/programend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/programend.h"
#include "include/quolan.h"
#include "screen/screen.h"

// The system's own page, 80 by 25: the page in memory is this size or the
// terminal's, where that is larger. The zoomed data window alone needs a
// row less.
constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kMinRows = kRows - 1;

// The whole text page, row by row, two bytes per cell: character, attribute.
struct ScreenBuffer {
  int rows = kRows;
  int cols = kCols;
  // The row a terminal one row shorter than the page leaves out: one that
  // is blank on the screen drawn.
  int spare = kRows - 1;
  std::vector<uint8_t> bytes;

  ScreenBuffer() : ScreenBuffer(kRows, kCols) {}
  ScreenBuffer(int r, int c) : rows(r), cols(c), bytes(size_t(r) * size_t(c) * 2) {}
  size_t size() const { return bytes.size(); }
  bool operator==(const ScreenBuffer&) const = default;
  uint8_t* cell(int row, int col) { return &bytes[(size_t(row) * size_t(cols) + size_t(col)) * 2]; }
  const uint8_t* cell(int row, int col) const {
    return &bytes[(size_t(row) * size_t(cols) + size_t(col)) * 2];
  }
  uint8_t& ch(int row, int col) { return cell(row, col)[0]; }
  uint8_t& attr(int row, int col) { return cell(row, col)[1]; }
  uint8_t ch(int row, int col) const { return cell(row, col)[0]; }
  uint8_t attr(int row, int col) const { return cell(row, col)[1]; }
  // Made rows x cols: the cells that fit stay where they are, the new ones
  // are blanks in `blank`.
  void resize(int r, int c, uint8_t blank);
};

namespace quolan {

struct CursorState {
  int row = 0;
  int col = 0;
  bool hidden = false;
  int start = 6;  // scan lines, 0 = top of the cell
  int end = 7;
};

// What shows the page and reads the keyboard. The real one is curses on the
// user's terminal; the test one is a script of keys and a readable page.
class Terminal : public WakeSource {
 public:
  // Bring the terminal up to date with the page and cursor.
  virtual void present(const ScreenBuffer& page, const CursorState& cursor) = 0;
  // The next decoded key, or 0 when none is there now. Never blocks.
  virtual KeyCode readkey() = 0;
  // Colours can be shown (decided once, at start-up).
  virtual bool hascolor() const = 0;
  // The size the terminal shows, at least 80x24: while it is smaller, the
  // last size it had that was not (80x25 before any). When it changes,
  // readkey() gives keys::resize once.
  virtual void size(int& rows, int& cols) const {
    rows = kRows;
    cols = kCols;
  }
  // Put the user's terminal back as it was found. Safe to call twice.
  virtual void restore() {}
  // Draw at once what present() held back (a page right after a key waits a
  // moment for the key's delivery): for a wait that no key or time ends.
  virtual void flush() {}
};

// Everything the screen layer keeps between calls. The program makes one in
// main and installs it; a test makes its own, so that nothing carries over
// from one test to the next.
struct Screen {
  Screen() = default;
  ~Screen();  // no longer the screen in use
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The page and cursor the system draws on.
  ScreenBuffer page;
  CursorState cursor;

  // The mirror: what shows the page, whether the page changed since it was
  // last pushed there, and when that was.
  Terminal* terminal = nullptr;
  bool dirty = true;
  int64_t lastpresent = -20'000'000;  // a frame before time 0
  // Shown over the page's last row while set; the page keeps its own row.
  std::string overlay;
  ScreenBuffer overlaid;  // the page with the overlay, as pushed

  // The keyboard.
  KeyCode peeked = 0;          // found by keywaiting(), not yet handed out
  bool escforsignals = false;  // signalsasesc()
  bool pendingesc = false;     // a signal taken as ESC, not yet handed out
  int prefixbyte = 0;
  bool afterprefix = false;  // the prefix was typed: the next key is a command
  bool pasting = false;      // inside a bracketed paste the prefix is text
  // pollkey()'s thrift: when it last looked at the terminal, the passes
  // since it last read the clock, and whether a wait was woken since.
  int64_t lastlook = 0;
  int quietpasses = 0;
  bool woken = true;

  int serialports = 0;  // for biosequipment()

  // The allocator of the help viewer's two page buffers, replaceable by tests.
  void* (*helpalloc)(size_t size) = std::malloc;
  void (*helpfree)(void* p) = std::free;
};

// The screen in use; a headless one of the layer's own (for tools and
// fuzzers) until usescreen() says otherwise. nullptr goes back to that one.
Screen& screen();
void usescreen(Screen* s);

// The page and cursor the system draws on: the screen in use's.
ScreenBuffer& page();
CursorState& cursor();

// Hand the screen layer its terminal; nullptr leaves a headless screen whose
// keyboard is always empty.
void useterminal(Terminal* t);
Terminal* terminal();

// Push the page to the terminal now if anything changed since the last push.
void presentnow();

// Show `text` over the page's last row until it is set to "" (the page
// itself is not drawn on, so what the system draws there meanwhile stays).
void setoverlay(const std::string& text);

// The prefix key: after this byte (Ctrl-T is 0x14) the next key is a
// command (1..9, 0 for F1..F10, q for F10, b a break, ? the prefix keys'
// page; the prefix again is its own byte). 0 turns it off.
void setprefixkey(int byte);

// Signals as keys: while set, SIGINT and SIGTERM arrive as ESC instead of
// ending the program (the headless transfer uses this).
void signalsasesc(bool on);

// The number of serial ports the machine has, for biosequipment().
void setserialportcount(int n);

// Text of one row of the page, characters only (for tests and the demo);
// a negative count runs to the row's end.
std::string rowtext(int row, int col = 0, int count = -1);

}  // namespace quolan
