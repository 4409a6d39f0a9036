// The data window's cells, its scrolling and the rows it keeps. Without
// kept rows every cell and scroll goes to the page exactly as the plain
// view has always drawn them.
#include "display/datawindow.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace datawindow {

bool wrappending = false;

namespace {

constexpr const layout::Rect& kWindow = layout::kDataWindow;
constexpr int kWidth = kWindow.width(), kHeight = kWindow.height();

// Rows of cells (character | attribute << 8) in a ring; empty when none
// are kept.
std::vector<uint16_t> ring;
int top = 0;  // the ring row that is the window's top row at the live end
int kept = 0;
int back = 0;

uint16_t blankcell() { return uint16_t(' ' | app.windowattr << 8); }

// The kept row `fromtop` rows below the live window's top (negative above).
uint16_t* keptrow(int fromtop) {
  int r = (top + fromtop) % kKeptRows;
  if (r < 0) r += kKeptRows;
  return &ring[size_t(r) * kWidth];
}

void redraw() {
  int16_t row, col;
  getcursor(row, col);
  for (int r = 0; r < kHeight; ++r) {
    const uint16_t* cells = keptrow(r - back);
    for (int c = 0; c < kWidth; ++c) {
      setcursor(kWindow.top + r, kWindow.left + c);
      putcells(cells[c] >> 8, cells[c] & 0xFF, 1);
    }
  }
  setcursor(row, col);
}

}  // namespace

void keeprows(bool on) {
  top = back = 0;
  wrappending = false;
  if (!on) {
    std::vector<uint16_t>().swap(ring);
    kept = 0;
    return;
  }
  ring.assign(size_t(kKeptRows) * kWidth, blankcell());
  kept = kHeight;
}

void put(int ch, int attr) {
  if (!ring.empty()) {
    const unsigned r = unsigned(app.datarow - kWindow.top),
                   c = unsigned(app.datacol - kWindow.left);
    if (r < unsigned(kHeight) && c < unsigned(kWidth))
      keptrow(int(r))[c] = uint16_t(ch | attr << 8);
    if (back) return;
  }
  setcursor(app.datarow, app.datacol);
  putcells(attr, ch, 1);
}

void newline() {
  app.datacol = int16_t(kWindow.left);
  if (++app.datarow <= kWindow.bottom) return;
  app.datarow = int16_t(kWindow.bottom);
  if (!ring.empty()) {
    top = (top + 1) % kKeptRows;
    uint16_t* fresh = keptrow(kHeight - 1);
    std::fill(fresh, fresh + kWidth, blankcell());
    kept = std::min(kept + 1, kKeptRows);
    if (back) {
      // The rows shown stay where the reader left them; only when the
      // oldest kept row goes does the window move with it.
      if (back < kept - kHeight) {
        ++back;
        showstatusrow();
      } else {
        redraw();
      }
      return;
    }
  }
  scrollup(1, app.windowattr, kWindow.top, kWindow.left, kWindow.bottom, kWindow.right);
}

void placecursor() {
  if (!back) setcursor(app.datarow, app.datacol);
}

int rowskept() { return kept; }
int rowsback() { return back; }

bool scrollback(int rows) {
  const int to = std::clamp(back + rows, 0, std::max(0, kept - kHeight));
  if (to == back) return false;
  back = to;
  redraw();
  placecursor();
  return true;
}

}  // namespace datawindow
