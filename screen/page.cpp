// The page in memory and the operations that draw on it. The page is the
// truth; the terminal mirror only ever copies it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "screen/platform.h"
#include "screen/screen.h"
#include "screen/screenstate.h"

namespace quolan {

namespace {

// Pushes to the terminal while the page keeps changing: at most one a frame.
constexpr int64_t kFrame = 20'000'000;

// The screen of tools and fuzzers that install none.
Screen headless;
// Never null: usescreen() and ~Screen() both fall back to the headless screen, so the accessors
// below dereference it unchecked.
Screen* current = &headless;

// kColour and kMono fill these by position, so a field moved here shifts values between attributes
// without a compile error.
struct Scheme {
  uint16_t colorscreen, textattr, labelattr, valueattr, inverseattr, windowattr, sentattr,
      statusattr;
};
constexpr Scheme kColour{1, 0x17, 0x1A, 0x1F, 0x70, 0x0F, 0x0F, 0x19};
constexpr Scheme kMono{0, 0x07, 0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F};

}  // namespace

// A screen destroyed while in use would leave `current` dangling.
Screen::~Screen() {
  if (current == this) current = &headless;
}

Screen& screen() { return *current; }
void usescreen(Screen* s) { current = s ? s : &headless; }

ScreenBuffer& page() { return current->page; }
CursorState& cursor() { return current->cursor; }
Terminal* terminal() { return current->terminal; }

void useterminal(Terminal* t) {
  // However the program ends, the user's terminal is put back last.
  atlast([] {
    // Looks the terminal up when it runs rather than capturing `t`, so it restores whichever one
    // is installed at the end, or none.
    if (Terminal* shown = screen().terminal) shown->restore();
  });
  Screen& s = screen();
  // The old terminal leaves the clock's sources before the new one joins; otherwise the clock
  // would keep a pointer to a terminal no longer in use. Marking the page dirty makes the next
  // push reach the new one.
  if (s.terminal) clock().removesource(s.terminal);
  s.terminal = t;
  if (t) clock().addsource(t);
  s.dirty = true;
}

void markdirty() { screen().dirty = true; }

void setoverlay(const std::string& text) {
  Screen& s = screen();
  s.overlay = text;
  s.dirty = true;
}

void presentnow() {
  Screen& s = screen();
  if (!s.dirty || !s.terminal) return;
  // Cleared before the push, so a change marked while present() runs still counts as unsent.
  s.dirty = false;
  s.lastpresent = clock().now();
  if (s.overlay.empty()) {
    s.terminal->present(s.page, s.cursor);
    return;
  }
  // The overlay is drawn on a copy, which leaves the page's own last row intact. Text longer than
  // the row is cut, and shorter text is padded with blanks.
  ScreenBuffer& shown = s.overlaid;
  shown = s.page;
  const int last = shown.rows - 1;
  for (int col = 0; col < shown.cols; ++col) {
    shown.ch(last, col) = col < int(s.overlay.size()) ? uint8_t(s.overlay[size_t(col)]) : ' ';
    shown.attr(last, col) = uint8_t(app.inverseattr);
  }
  s.terminal->present(shown, s.cursor);
}

void presentbusy() {
  // While a loop is busy the mirror follows at most every 20 ms.
  const Screen& s = screen();
  if (s.dirty && s.terminal && clock().now() - s.lastpresent >= kFrame) presentnow();
}

// The earliest time a push is allowed: with the last one at 100 ms, a call at 105 ms gives 120 ms,
// and a call at 130 ms gives 130 ms.
int64_t presentdue(int64_t now) {
  const Screen& s = screen();
  if (!s.dirty || !s.terminal) return kNever;
  return std::max(now, s.lastpresent + kFrame);
}

std::string rowtext(int row, int col, int count) {
  const ScreenBuffer& p = page();
  std::string s;
  if (row < 0 || row >= p.rows || col < 0) return s;
  const int end = count < 0 ? p.cols : std::min(col + count, p.cols);
  for (int c = col; c < end; ++c) s += char(p.ch(row, c));
  return s;
}

}  // namespace quolan

void ScreenBuffer::resize(int r, int c, uint8_t blank) {
  if (r == rows && c == cols) return;
  // Built apart from the old bytes because a new width moves each row: going from 80 to 100
  // columns, row 1 starts at byte 200 instead of 160.
  std::vector<uint8_t> next(size_t(r) * size_t(c) * 2);
  for (size_t i = 0; i < next.size(); i += 2) {
    next[i] = ' ';
    next[i + 1] = blank;
  }
  const size_t keep = size_t(std::min(c, cols)) * 2;
  for (int row = 0; row < std::min(r, rows); ++row)
    std::memcpy(&next[size_t(row) * size_t(c) * 2], cell(row, 0), keep);
  // The size changes only after the copy, since cell() finds the old rows by the old `cols`.
  bytes.swap(next);
  rows = r;
  cols = c;
  if (spare >= rows) spare = rows - 1;
}

using namespace quolan;

void screeninit() {
  // Asks the terminal installed at this moment, so useterminal() has to come first for a
  // monochrome one to count; with none, the colour scheme is taken.
  const bool colour = terminal() ? terminal()->hascolor() : true;
  const Scheme& s = colour ? kColour : kMono;
  app.colorscreen = s.colorscreen;
  app.textattr = s.textattr;
  app.labelattr = s.labelattr;
  app.valueattr = s.valueattr;
  app.inverseattr = s.inverseattr;
  app.windowattr = s.windowattr;
  app.sentattr = s.sentattr;
  app.statusattr = s.statusattr;
  app.clearattr = app.textattr;
  app.messageattr = app.textattr;
}

void setcursor(int row, int col) {
  Screen& s = screen();
  s.cursor.row = row;
  s.cursor.col = col;
  s.dirty = true;
}

void getcursor(int16_t& row, int16_t& col) {
  Screen& s = screen();
  row = int16_t(s.cursor.row);
  col = int16_t(s.cursor.col);
}

int cursorshape(int mode, int start, int end) {
  Screen& s = screen();
  // Mode 0x20 alone hides the cursor; any other mode shows it.
  s.cursor.hidden = mode == 0x20;
  s.cursor.start = start % 16;
  s.cursor.end = end % 16;
  s.dirty = true;
  return 0;
}

void cursortype(int hidden, int start, int end) {
  if (app.colorscreen == 1) {
    // Scales lines of a 14-line cell (0 to 13) to an 8-line one (0 to 7): 12 and 13 become 6 and
    // 7. Values up to 7 are taken as already scaled.
    if (start > 7) start = start * 7 / 13;
    if (end > 7) end = end * 7 / 13;
  }
  cursorshape(hidden ? 0x20 : 7, start, end);
}

// Fills from the cursor without moving it. The position is linear, so on 80 columns 4 cells from
// column 78 go on into columns 0 and 1 of the next row; the fill stops at the page's last cell.
void putcells(int attr, int ch, int count) {
  Screen& s = screen();
  int pos = s.cursor.row * s.page.cols + s.cursor.col;
  if (pos < 0) return;  // a cursor above the page writes nothing
  for (int i = 0; i < count && pos < s.page.rows * s.page.cols; ++i, ++pos) {
    s.page.bytes[pos * 2] = uint8_t(ch);
    s.page.bytes[pos * 2 + 1] = uint8_t(attr);
  }
  s.dirty = true;
}

// A place off the page gives or takes no cells.
static int cellsfrom(int row, int col, int count) {
  Screen& s = screen();
  const int cells = s.page.rows * s.page.cols;
  const int pos = row * s.page.cols + col;
  if (pos < 0 || pos >= cells || count <= 0) return 0;
  // Cut at the end of the page, not of the row: on an 80 by 25 page, 20 cells asked for at row 24,
  // column 70 give 10.
  return std::min(count, cells - pos);
}

// `out` needs two bytes for each cell; the part for cells beyond the page is left untouched.
void readcells(int row, int col, int count, uint8_t* out) {
  Screen& s = screen();
  const int n = cellsfrom(row, col, count);
  if (n) std::memcpy(out, &s.page.ch(row, col), size_t(n) * 2);
}

void writecells(int row, int col, int count, const uint8_t* cells) {
  Screen& s = screen();
  const int n = cellsfrom(row, col, count);
  if (!n) return;
  std::memcpy(&s.page.ch(row, col), cells, size_t(n) * 2);
  s.dirty = true;
}

void scrollup(int lines, int attr, int top, int left, int bottom, int right) {
  Screen& s = screen();
  // Only the part on the page.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, s.page.rows - 1);
  right = std::min(right, s.page.cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // Zero, a negative count or one at least the window's height blanks the whole window, which is
  // how clearscreen() uses it.
  if (lines <= 0 || lines >= height) lines = height;
  const size_t width = size_t(right - left + 1) * 2;
  // Goes from the top down, so each row is read before it is overwritten. Scrolling rows 0 to 24
  // by 1 moves 1..24 to 0..23 and blanks 24.
  for (int r = top; r + lines <= bottom; ++r)
    std::memmove(&s.page.ch(r, left), &s.page.ch(r + lines, left), width);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      s.page.ch(r, c) = ' ';
      s.page.attr(r, c) = uint8_t(attr);
    }
  s.dirty = true;
}

void clearscreen() {
  const ScreenBuffer& p = page();
  scrollup(0, app.clearattr, 0, 0, p.rows - 1, p.cols - 1);
}

void terminalsize(int& rows, int& cols) {
  Screen& s = screen();
  rows = kRows;
  cols = kCols;
  if (s.terminal) s.terminal->size(rows, cols);
}

void resizepage(int rows, int cols) {
  Screen& s = screen();
  // The page never gets smaller than 24 by 80, whatever is asked for; cells gained take the
  // current clear attribute.
  s.page.resize(std::max(rows, kMinRows), std::max(cols, kCols), uint8_t(app.clearattr));
  s.dirty = true;
}

void sparerow(int row) {
  Screen& s = screen();
  s.page.spare = row;
  s.dirty = true;
}

namespace {

// Down a row; past the last one the whole page scrolls up in the attribute
// of its last cell.
void linefeed(CursorState& c) {
  Screen& s = screen();
  const int last = s.page.rows - 1;
  if (++c.row <= last) return;
  // The attribute is read before the scroll replaces that row, so the new blank row continues the
  // old one's colours.
  scrollup(1, s.page.attr(last, s.page.cols - 1), 0, 0, last, s.page.cols - 1);
  c.row = last;
}

}  // namespace

void conputc(int ch) {
  Screen& s = screen();
  CursorState& c = s.cursor;
  // A cursor placed off the page writes at the nearest cell, never outside.
  c.row = std::clamp(c.row, 0, s.page.rows - 1);
  c.col = std::clamp(c.col, 0, s.page.cols - 1);
  switch (ch) {
    case '\r':
      c.col = 0;
      break;
    case '\n':
      // The console's line feed moves down and, through the C library's
      // text mode, back to column 0.
      c.col = 0;
      linefeed(c);
      break;
    case '\b':
      // Moves only: the character stays, and column 0 does not back up into the row above.
      if (c.col > 0) --c.col;
      break;
    case '\a':
      break;
    default:
      s.page.ch(c.row, c.col) = uint8_t(ch);
      // Wraps as soon as the last column is written, so a character put in the bottom right cell
      // scrolls the page at once.
      if (++c.col >= s.page.cols) {
        c.col = 0;
        linefeed(c);
      }
  }
  s.dirty = true;
}

void conputs(const char* text) {
  while (*text) conputc(uint8_t(*text++));
}

void conprintf(const char* format, ...) {
  // Longer output is cut to 511 characters and the terminating zero.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  conputs(buf);
}
