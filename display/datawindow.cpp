// The data window's cells, its scrolling and the rows it keeps. Without
// kept rows every cell and scroll goes to the page exactly as the plain
// view has always drawn them. With them, a row is kept as it leaves the
// top of the window, so that a byte costs what it did: the live rows are
// the page's own until the window is scrolled back, and only then held
// here.
#include "display/datawindow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "display/statusline.h"
#include "screen/screen.h"

namespace datawindow {

bool wrappending = false;

namespace {

constexpr const layout::Rect& kWindow = layout::kDataWindow;
constexpr int kWidth = kWindow.width(), kHeight = kWindow.height();
constexpr int kRowBytes = kWidth * 2;       // character, attribute
constexpr int kGone = kKeptRows - kHeight;  // rows kept above the window

// Rows that left the top of the window, oldest first from `oldest`, in a
// ring; empty when no rows are kept.
std::vector<uint8_t> gone;
int oldest = 0;
int gonecount = 0;
bool keeping = false;
// While scrolled back, the live window's rows, which the page cannot show.
uint8_t live[kHeight][kRowBytes];
int back = 0;

uint8_t* gonerow(int i) { return &gone[size_t((oldest + i) % kGone) * kRowBytes]; }

// Row `k` of all that is kept, 0 the oldest.
const uint8_t* keptrow(int k) { return k < gonecount ? gonerow(k) : live[k - gonecount]; }

void blankrow(uint8_t* cells) {
  for (int c = 0; c < kWidth; ++c) {
    cells[c * 2] = ' ';
    cells[c * 2 + 1] = uint8_t(app.windowattr);
  }
}

void redraw() {
  const int first = gonecount - back;
  for (int r = 0; r < kHeight; ++r)
    writecells(kWindow.top + r, kWindow.left, kWidth, keptrow(first + r));
}

// Where the next row that leaves the window goes: after the newest, or over
// the oldest once the ring is full.
uint8_t* nextgone() {
  if (gonecount < kGone) return gonerow(gonecount++);
  uint8_t* row = gonerow(0);
  oldest = (oldest + 1) % kGone;
  return row;
}

}  // namespace

void keeprows(bool on) {
  back = oldest = gonecount = 0;
  wrappending = false;
  keeping = on;
  if (on)
    gone.resize(size_t(kGone) * kRowBytes);
  else
    std::vector<uint8_t>().swap(gone);
}

void put(int ch, int attr) {
  if (back) {
    const unsigned r = unsigned(app.datarow - kWindow.top),
                   c = unsigned(app.datacol - kWindow.left);
    if (r < unsigned(kHeight) && c < unsigned(kWidth)) {
      live[r][c * 2] = uint8_t(ch);
      live[r][c * 2 + 1] = uint8_t(attr);
    }
    return;
  }
  setcursor(app.datarow, app.datacol);
  putcells(attr, ch, 1);
}

void newline() {
  app.datacol = int16_t(kWindow.left);
  if (++app.datarow <= kWindow.bottom) return;
  app.datarow = int16_t(kWindow.bottom);
  if (keeping && back) {
    std::memcpy(nextgone(), live[0], kRowBytes);
    std::memmove(live[0], live[1], sizeof live - kRowBytes);
    blankrow(live[kHeight - 1]);
    // The rows shown stay where the reader left them; only when the
    // oldest kept row, on show, goes does the window move with it.
    if (back < gonecount) {
      ++back;
      showstatusline(true);
    } else {
      redraw();
    }
    return;
  }
  if (keeping) readcells(kWindow.top, kWindow.left, kWidth, nextgone());
  scrollup(1, app.windowattr, kWindow.top, kWindow.left, kWindow.bottom, kWindow.right);
}

void placecursor() {
  if (!back) setcursor(app.datarow, app.datacol);
}

int rowskept() { return keeping ? gonecount + kHeight : 0; }
int rowsback() { return back; }

bool scrollback(int rows) {
  const int to = std::clamp(back + rows, 0, gonecount);
  if (to == back) return false;
  if (!back)
    for (int r = 0; r < kHeight; ++r) readcells(kWindow.top + r, kWindow.left, kWidth, live[r]);
  back = to;
  redraw();
  placecursor();
  return true;
}

}  // namespace datawindow
