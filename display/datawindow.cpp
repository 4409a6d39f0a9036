// The data window's cells, its scrolling and the rows it keeps. Without
// kept rows every cell and scroll goes to the page exactly as the plain
// view has always drawn them. With them, a row is kept as it leaves the
// top of the window, so that a byte costs what it did: the live rows are
// the page's own until the window is scrolled back, and only then held
// here. A run of bytes that scrolls the window holds them here too, in a
// ring, so that the window moves on the page once a run however often it
// scrolled. Each row notes whether its line goes on in the next one, so
// that a window of another size lays its lines out anew.
#include "display/datawindow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace datawindow {

bool wrappending = false;

namespace {

// The window's place on the page, as it was last laid out.
layout::Rect window = layout::kDataWindow;
int width = window.width(), height = window.height();
size_t rowbytes = size_t(width) * 2;  // character, attribute
int gonecap = kKeptRows - height;     // rows kept above the window

// Rows that left the top of the window, oldest first from `oldest`, in a
// ring; empty when no rows are kept. `gonewraps` is each slot's note.
std::vector<uint8_t> gone, gonewraps;
int oldest = 0;
int gonecount = 0;
bool keeping = false;
// While scrolled back, or during a run that scrolled, the live window's
// rows (`held`), which the page does not show: a ring from `livetop`.
std::vector<uint8_t> live = std::vector<uint8_t>(size_t(height) * rowbytes);
int livetop = 0;
bool held = false;
bool inrun = false;
int back = 0;
// Per row of the window: its line goes on in the row below. `topgoeson`:
// the row that last left the top went on in the window's top row.
std::vector<uint8_t> wraps = std::vector<uint8_t>(size_t(height));
bool topgoeson = false;

int goneslot(int i) { return (oldest + i) % gonecap; }
uint8_t* gonerow(int i) { return &gone[size_t(goneslot(i)) * rowbytes]; }
uint8_t* liverow(int r) { return &live[size_t((livetop + r) % height) * rowbytes]; }

// Row `k` of all that is kept, 0 the oldest.
const uint8_t* keptrow(int k) { return k < gonecount ? gonerow(k) : liverow(k - gonecount); }

bool blankcell(const uint8_t* cell) { return cell[0] == ' ' && cell[1] == uint8_t(app.windowattr); }

void blankrow(uint8_t* cells) {
  for (int c = 0; c < width; ++c) {
    cells[c * 2] = ' ';
    cells[c * 2 + 1] = uint8_t(app.windowattr);
  }
}

// The rows the window shows onto the page; at the live end they are the
// page's own again.
void redraw() {
  const int first = gonecount - back;
  for (int r = 0; r < height; ++r)
    writecells(window.top + r, window.left, width, keptrow(first + r));
  held = back > 0;
}

void hold() {
  livetop = 0;
  for (int r = 0; r < height; ++r) readcells(window.top + r, window.left, width, liverow(r));
  held = true;
}

// Where the next row that leaves the window goes, with its note: after the
// newest, or over the oldest once the ring is full.
uint8_t* nextgone(uint8_t wrap) {
  int slot;
  if (gonecount < gonecap) {
    slot = goneslot(gonecount++);
  } else {
    slot = oldest;
    oldest = (oldest + 1) % gonecap;
  }
  gonewraps[size_t(slot)] = wrap;
  return &gone[size_t(slot) * rowbytes];
}

// The window at the current layout's place, blank, nothing kept.
void takeplace(bool keep) {
  window = layout::now().datawindow;
  width = window.width();
  height = window.height();
  rowbytes = size_t(width) * 2;
  gonecap = std::max(kKeptRows - height, 1);
  back = oldest = gonecount = livetop = 0;
  held = false;
  wrappending = false;
  keeping = keep;
  if (keep) {
    gone.assign(size_t(gonecap) * rowbytes, 0);
    gonewraps.assign(size_t(gonecap), 0);
  } else {
    std::vector<uint8_t>().swap(gone);
    std::vector<uint8_t>().swap(gonewraps);
  }
  live.assign(size_t(height) * rowbytes, 0);
  wraps.assign(size_t(height), 0);
  topgoeson = false;
}

// What the window showed and kept, as lines: a row whose line goes on is
// joined to the next, and a line's trailing blanks are dropped.
struct Lines {
  std::vector<uint8_t> cells;  // every line's cells, one after the other
  std::vector<size_t> ends;    // where each line ends in `cells`
  size_t cursor = 0;           // the data cursor's place in the last line
  bool held = false;
};
Lines lifted;

void endline(Lines& l, size_t start, size_t keep) {
  size_t end = l.cells.size();
  while (end > start + keep && blankcell(&l.cells[end - 2])) end -= 2;
  l.cells.resize(end);
  l.ends.push_back(end);
}

}  // namespace

void keeprows(bool on) { takeplace(on); }

void put(int ch, int attr) {
  if (held) {
    const unsigned r = unsigned(app.datarow - window.top), c = unsigned(app.datacol - window.left);
    if (r < unsigned(height) && c < unsigned(width)) {
      liverow(int(r))[c * 2] = uint8_t(ch);
      liverow(int(r))[c * 2 + 1] = uint8_t(attr);
    }
    // The cursor goes where the write on the page would leave it.
    if (!back) setcursor(app.datarow, app.datacol);
    return;
  }
  setcursor(app.datarow, app.datacol);
  putcells(attr, ch, 1);
}

void newline(bool wrapped) {
  if (const unsigned r = unsigned(app.datarow - window.top); r < unsigned(height))
    wraps[r] = wrapped;
  app.datacol = int16_t(window.left);
  if (++app.datarow <= window.bottom) return;
  app.datarow = int16_t(window.bottom);
  const uint8_t topwraps = wraps[0];
  topgoeson = topwraps != 0;
  std::memmove(wraps.data(), wraps.data() + 1, size_t(height - 1));
  wraps[size_t(height - 1)] = 0;
  if (inrun && !held) hold();
  if (held) {
    if (keeping) std::memcpy(nextgone(topwraps), liverow(0), rowbytes);
    livetop = (livetop + 1) % height;
    blankrow(liverow(height - 1));
    if (!back) return;
    // The rows shown stay where the reader left them; only when the
    // oldest kept row, on show, goes does the window move with it.
    if (back < gonecount) {
      ++back;
    } else {
      redraw();
    }
    return;
  }
  if (keeping) readcells(window.top, window.left, width, nextgone(topwraps));
  scrollup(1, app.windowattr, window.top, window.left, window.bottom, window.right);
}

bool rowbeginsline() {
  const int r = std::clamp(app.datarow - window.top, 0, height - 1);
  return r == 0 ? !topgoeson : !wraps[size_t(r - 1)];
}

void placecursor() {
  if (!back) setcursor(app.datarow, app.datacol);
}

int rowskept() { return keeping ? gonecount + height : 0; }
int rowsback() { return back; }

void beginrun() { inrun = true; }

void endrun() {
  inrun = false;
  if (held && !back) redraw();
}

bool scrollback(int rows) {
  const int to = std::clamp(back + rows, 0, gonecount);
  if (to == back) return false;
  if (!held) hold();
  back = to;
  redraw();
  placecursor();
  return true;
}

void lift() {
  if (held) {
    back = 0;
    redraw();
  }
  Lines& l = lifted;
  l = Lines{};
  l.held = true;
  size_t start = 0;
  auto add = [&](const uint8_t* cells, bool goeson) {
    l.cells.insert(l.cells.end(), cells, cells + rowbytes);
    if (goeson) return;
    endline(l, start, 0);
    start = l.cells.size();
  };
  for (int i = 0; i < gonecount; ++i) add(gonerow(i), gonewraps[size_t(goneslot(i))]);
  // Below the data cursor the window is blank.
  const int last = std::clamp(app.datarow - window.top, 0, height - 1);
  std::vector<uint8_t> row(rowbytes);
  for (int r = 0; r < last; ++r) {
    readcells(window.top + r, window.left, width, row.data());
    add(row.data(), wraps[size_t(r)]);
  }
  readcells(window.top + last, window.left, width, row.data());
  l.cursor = (l.cells.size() - start) / 2 + size_t(app.datacol - window.left) + wrappending;
  l.cells.insert(l.cells.end(), row.begin(), row.end());
  endline(l, start, 0);
}

void land(bool pendingwraps) {
  takeplace(keeping);
  app.datarow = int16_t(window.top);
  app.datacol = int16_t(window.left);
  if (!lifted.held) return;
  Lines l = std::move(lifted);
  lifted = Lines{};

  // Every line in rows of the new width; the last one up to the data
  // cursor's row, where the cursor lands as a terminal would put it.
  std::vector<uint8_t> rows, rowwraps;
  const size_t w = size_t(width);
  int cursorcol = 0;
  bool pending = false;
  size_t start = 0;
  for (size_t i = 0; i < l.ends.size(); ++i) {
    const size_t len = (l.ends[i] - start) / 2;
    size_t count = std::max<size_t>((len + w - 1) / w, 1);
    if (i + 1 == l.ends.size()) {
      size_t at = l.cursor;
      pending = pendingwraps && at > 0 && at % w == 0 && at >= len;
      if (pending) --at;
      count = at / w + 1;
      cursorcol = int(at % w);
    }
    for (size_t k = 0; k < count; ++k) {
      const size_t from = start + k * rowbytes;
      const size_t to = std::min(from + rowbytes, l.ends[i]);
      const size_t at = rows.size();
      rows.resize(at + rowbytes);
      blankrow(&rows[at]);
      if (from < to) std::memcpy(&rows[at], &l.cells[from], to - from);
      rowwraps.push_back(k + 1 < count);
    }
    start = l.ends[i];
  }

  const int total = int(rowwraps.size());
  const int first = std::max(total - height, 0);
  if (keeping)
    for (int i = std::max(first - gonecap, 0); i < first; ++i)
      std::memcpy(nextgone(rowwraps[size_t(i)]), &rows[size_t(i) * rowbytes], rowbytes);
  topgoeson = first > 0 && rowwraps[size_t(first - 1)];
  for (int i = first; i < total; ++i) {
    writecells(window.top + i - first, window.left, width, &rows[size_t(i) * rowbytes]);
    wraps[size_t(i - first)] = rowwraps[size_t(i)];
  }
  std::vector<uint8_t> blank(rowbytes);
  blankrow(blank.data());
  for (int r = total - first; r < height; ++r)
    writecells(window.top + r, window.left, width, blank.data());
  app.datarow = int16_t(window.top + (total - 1 - first));
  app.datacol = int16_t(window.left + cursorcol);
  wrappending = pending;
}

}  // namespace datawindow
