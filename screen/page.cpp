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

ScreenBuffer thepage;
CursorState thecursor;
Terminal* theterminal = nullptr;
bool dirty = true;
// Pushes to the terminal while the page keeps changing: at most one a frame.
constexpr int64_t kFrame = 20'000'000;
int64_t lastpresent = -kFrame;
// Shown over the page's last row while set; the page keeps its own row.
std::string overlay;

struct Scheme {
  uint16_t colorscreen, textattr, labelattr, valueattr, inverseattr, windowattr, sentattr,
      statusattr;
};
constexpr Scheme kColour{1, 0x17, 0x1A, 0x1F, 0x70, 0x0F, 0x0F, 0x19};
constexpr Scheme kMono{0, 0x07, 0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F};

}  // namespace

ScreenBuffer& page() { return thepage; }
CursorState& cursor() { return thecursor; }
Terminal* terminal() { return theterminal; }

void useterminal(Terminal* t) {
  // However the program ends, the user's terminal is put back last.
  atlast([] {
    if (theterminal) theterminal->restore();
  });
  if (theterminal) clock().removesource(theterminal);
  theterminal = t;
  if (t) clock().addsource(t);
  dirty = true;
}

void markdirty() { dirty = true; }

void setoverlay(const std::string& text) {
  overlay = text;
  dirty = true;
}

void presentnow() {
  if (!dirty || !theterminal) return;
  dirty = false;
  lastpresent = clock().now();
  if (overlay.empty()) {
    theterminal->present(thepage, thecursor);
    return;
  }
  static ScreenBuffer shown;
  shown = thepage;
  const int last = shown.rows - 1;
  for (int col = 0; col < shown.cols; ++col) {
    shown.ch(last, col) = col < int(overlay.size()) ? uint8_t(overlay[size_t(col)]) : ' ';
    shown.attr(last, col) = uint8_t(app.inverseattr);
  }
  theterminal->present(shown, thecursor);
}

void presentbusy() {
  // While a loop is busy the mirror follows at most every 20 ms.
  if (dirty && theterminal && clock().now() - lastpresent >= kFrame) presentnow();
}

int64_t presentdue(int64_t now) {
  if (!dirty || !theterminal) return kNever;
  return std::max(now, lastpresent + kFrame);
}

std::string rowtext(int row, int col, int count) {
  std::string s;
  if (row < 0 || row >= thepage.rows || col < 0) return s;
  const int end = count < 0 ? thepage.cols : std::min(col + count, thepage.cols);
  for (int c = col; c < end; ++c) s += char(thepage.ch(row, c));
  return s;
}

}  // namespace quolan

void ScreenBuffer::resize(int r, int c, uint8_t blank) {
  if (r == rows && c == cols) return;
  std::vector<uint8_t> next(size_t(r) * size_t(c) * 2);
  for (size_t i = 0; i < next.size(); i += 2) {
    next[i] = ' ';
    next[i + 1] = blank;
  }
  const size_t keep = size_t(std::min(c, cols)) * 2;
  for (int row = 0; row < std::min(r, rows); ++row)
    std::memcpy(&next[size_t(row) * size_t(c) * 2], cell(row, 0), keep);
  bytes.swap(next);
  rows = r;
  cols = c;
  if (spare >= rows) spare = rows - 1;
}

using namespace quolan;

void screeninit() {
  const bool colour = theterminal ? theterminal->hascolor() : true;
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
  thecursor.row = row;
  thecursor.col = col;
  dirty = true;
}

void getcursor(int16_t& row, int16_t& col) {
  row = int16_t(thecursor.row);
  col = int16_t(thecursor.col);
}

int cursorshape(int mode, int start, int end) {
  thecursor.hidden = mode == 0x20;
  thecursor.start = start % 16;
  thecursor.end = end % 16;
  dirty = true;
  return 0;
}

void cursortype(int hidden, int start, int end) {
  if (app.colorscreen == 1) {
    if (start > 7) start = start * 7 / 13;
    if (end > 7) end = end * 7 / 13;
  }
  cursorshape(hidden ? 0x20 : 7, start, end);
}

void putcells(int attr, int ch, int count) {
  int pos = thecursor.row * thepage.cols + thecursor.col;
  if (pos < 0) return;  // a cursor above the page writes nothing
  for (int i = 0; i < count && pos < thepage.rows * thepage.cols; ++i, ++pos) {
    thepage.bytes[pos * 2] = uint8_t(ch);
    thepage.bytes[pos * 2 + 1] = uint8_t(attr);
  }
  dirty = true;
}

// A place off the page gives or takes no cells.
static int cellsfrom(int row, int col, int count) {
  const int cells = thepage.rows * thepage.cols;
  const int pos = row * thepage.cols + col;
  if (pos < 0 || pos >= cells || count <= 0) return 0;
  return std::min(count, cells - pos);
}

void readcells(int row, int col, int count, uint8_t* out) {
  const int n = cellsfrom(row, col, count);
  if (n) std::memcpy(out, &thepage.ch(row, col), size_t(n) * 2);
}

void writecells(int row, int col, int count, const uint8_t* cells) {
  const int n = cellsfrom(row, col, count);
  if (!n) return;
  std::memcpy(&thepage.ch(row, col), cells, size_t(n) * 2);
  dirty = true;
}

void scrollup(int lines, int attr, int top, int left, int bottom, int right) {
  // Only the part on the page.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, thepage.rows - 1);
  right = std::min(right, thepage.cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  const size_t width = size_t(right - left + 1) * 2;
  for (int r = top; r + lines <= bottom; ++r)
    std::memmove(&thepage.ch(r, left), &thepage.ch(r + lines, left), width);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      thepage.ch(r, c) = ' ';
      thepage.attr(r, c) = uint8_t(attr);
    }
  dirty = true;
}

void clearscreen() { scrollup(0, app.clearattr, 0, 0, thepage.rows - 1, thepage.cols - 1); }

void terminalsize(int& rows, int& cols) {
  rows = kRows;
  cols = kCols;
  if (theterminal) theterminal->size(rows, cols);
}

void resizepage(int rows, int cols) {
  thepage.resize(std::max(rows, kMinRows), std::max(cols, kCols), uint8_t(app.clearattr));
  dirty = true;
}

void sparerow(int row) {
  thepage.spare = row;
  dirty = true;
}

namespace {

// Down a row; past the last one the whole page scrolls up in the attribute
// of its last cell.
void linefeed(CursorState& c) {
  const int last = thepage.rows - 1;
  if (++c.row <= last) return;
  scrollup(1, thepage.attr(last, thepage.cols - 1), 0, 0, last, thepage.cols - 1);
  c.row = last;
}

}  // namespace

void conputc(int ch) {
  CursorState& c = thecursor;
  // A cursor placed off the page writes at the nearest cell, never outside.
  c.row = std::clamp(c.row, 0, thepage.rows - 1);
  c.col = std::clamp(c.col, 0, thepage.cols - 1);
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
      if (c.col > 0) --c.col;
      break;
    case '\a':
      break;
    default:
      thepage.ch(c.row, c.col) = uint8_t(ch);
      if (++c.col >= thepage.cols) {
        c.col = 0;
        linefeed(c);
      }
  }
  dirty = true;
}

void conputs(const char* text) {
  while (*text) conputc(uint8_t(*text++));
}

void conprintf(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  conputs(buf);
}
