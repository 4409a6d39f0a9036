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

// What the window showed and kept, as lines: a row whose line goes on is
// joined to the next, and a line's trailing blanks are dropped.
struct Lines {
  std::vector<uint8_t> cells;  // every line's cells, one after the other
  std::vector<size_t> ends;    // where each line ends in `cells`
  size_t cursor = 0;           // the data cursor's place in the last line
};

// The window's place, its kept rows and what the page does not show of it.
struct WindowState {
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
  // What lift() took, for land().
  Lines lifted;
};
WindowState ws;

int goneslot(int i) { return (ws.oldest + i) % ws.gonecap; }
uint8_t* gonerow(int i) { return &ws.gone[size_t(goneslot(i)) * ws.rowbytes]; }
uint8_t* liverow(int r) { return &ws.live[size_t((ws.livetop + r) % ws.height) * ws.rowbytes]; }

// Row `k` of all that is kept, 0 the oldest.
const uint8_t* keptrow(int k) { return k < ws.gonecount ? gonerow(k) : liverow(k - ws.gonecount); }

bool blankcell(const uint8_t* cell) { return cell[0] == ' ' && cell[1] == uint8_t(app.windowattr); }

void blankrow(uint8_t* cells) {
  for (int c = 0; c < ws.width; ++c) {
    cells[c * 2] = ' ';
    cells[c * 2 + 1] = uint8_t(app.windowattr);
  }
}

// The rows the window shows onto the page; at the live end they are the
// page's own again.
void redraw() {
  const int first = ws.gonecount - ws.back;
  for (int r = 0; r < ws.height; ++r)
    writecells(ws.window.top + r, ws.window.left, ws.width, keptrow(first + r));
  ws.held = ws.back > 0;
}

void hold() {
  ws.livetop = 0;
  for (int r = 0; r < ws.height; ++r)
    readcells(ws.window.top + r, ws.window.left, ws.width, liverow(r));
  ws.held = true;
}

// Where the next row that leaves the window goes, with its note: after the
// newest, or over the oldest once the ring is full.
uint8_t* nextgone(uint8_t wrap) {
  int slot;
  if (ws.gonecount < ws.gonecap) {
    slot = goneslot(ws.gonecount++);
  } else {
    slot = ws.oldest;
    ws.oldest = (ws.oldest + 1) % ws.gonecap;
  }
  ws.gonewraps[size_t(slot)] = wrap;
  return &ws.gone[size_t(slot) * ws.rowbytes];
}

// The window at the current layout's place, blank, nothing kept.
void takeplace(bool keep) {
  ws.window = layout::now().datawindow;
  ws.width = ws.window.width();
  ws.height = ws.window.height();
  ws.rowbytes = size_t(ws.width) * 2;
  ws.gonecap = std::max(kKeptRows - ws.height, 1);
  ws.back = ws.oldest = ws.gonecount = ws.livetop = 0;
  ws.held = false;
  wrappending = false;
  ws.keeping = keep;
  if (keep) {
    ws.gone.assign(size_t(ws.gonecap) * ws.rowbytes, 0);
    ws.gonewraps.assign(size_t(ws.gonecap), 0);
  } else {
    std::vector<uint8_t>().swap(ws.gone);
    std::vector<uint8_t>().swap(ws.gonewraps);
  }
  ws.live.assign(size_t(ws.height) * ws.rowbytes, 0);
  ws.wraps.assign(size_t(ws.height), 0);
  ws.topgoeson = false;
}

void endline(Lines& l, size_t start) {
  size_t end = l.cells.size();
  while (end > start && blankcell(&l.cells[end - 2])) end -= 2;
  l.cells.resize(end);
  l.ends.push_back(end);
}

}  // namespace

void keeprows(bool on) { takeplace(on); }

void put(int ch, int attr) {
  if (ws.held) {
    const unsigned r = unsigned(app.datarow - ws.window.top),
                   c = unsigned(app.datacol - ws.window.left);
    if (r < unsigned(ws.height) && c < unsigned(ws.width)) {
      liverow(int(r))[c * 2] = uint8_t(ch);
      liverow(int(r))[c * 2 + 1] = uint8_t(attr);
    }
    // The cursor goes where the write on the page would leave it.
    if (!ws.back) setcursor(app.datarow, app.datacol);
    return;
  }
  setcursor(app.datarow, app.datacol);
  putcells(attr, ch, 1);
}

void newline(bool wrapped) {
  if (const unsigned r = unsigned(app.datarow - ws.window.top); r < unsigned(ws.height))
    ws.wraps[r] = wrapped;
  app.datacol = int16_t(ws.window.left);
  if (++app.datarow <= ws.window.bottom) return;
  app.datarow = int16_t(ws.window.bottom);
  const uint8_t topwraps = ws.wraps[0];
  ws.topgoeson = topwraps != 0;
  std::memmove(ws.wraps.data(), ws.wraps.data() + 1, size_t(ws.height - 1));
  ws.wraps[size_t(ws.height - 1)] = 0;
  if (ws.inrun && !ws.held) hold();
  if (ws.held) {
    if (ws.keeping) std::memcpy(nextgone(topwraps), liverow(0), ws.rowbytes);
    ws.livetop = (ws.livetop + 1) % ws.height;
    blankrow(liverow(ws.height - 1));
    if (!ws.back) return;
    // The rows shown stay where the reader left them; only when the
    // oldest kept row, on show, goes does the window move with it.
    if (ws.back < ws.gonecount) {
      ++ws.back;
    } else {
      redraw();
    }
    return;
  }
  if (ws.keeping) readcells(ws.window.top, ws.window.left, ws.width, nextgone(topwraps));
  scrollup(1, app.windowattr, ws.window.top, ws.window.left, ws.window.bottom, ws.window.right);
}

bool rowbeginsline() {
  const int r = std::clamp(app.datarow - ws.window.top, 0, ws.height - 1);
  return r == 0 ? !ws.topgoeson : !ws.wraps[size_t(r - 1)];
}

void placecursor() {
  if (!ws.back) setcursor(app.datarow, app.datacol);
}

int rowskept() { return ws.keeping ? ws.gonecount + ws.height : 0; }
int rowsback() { return ws.back; }

void beginrun() { ws.inrun = true; }

void endrun() {
  ws.inrun = false;
  if (ws.held && !ws.back) redraw();
}

bool scrollback(int rows) {
  const int to = std::clamp(ws.back + rows, 0, ws.gonecount);
  if (to == ws.back) return false;
  if (!ws.held) hold();
  ws.back = to;
  redraw();
  placecursor();
  return true;
}

void lift() {
  if (ws.held) {
    ws.back = 0;
    redraw();
  }
  Lines& l = ws.lifted;
  l = Lines{};
  size_t start = 0;
  auto add = [&](const uint8_t* cells, bool goeson) {
    l.cells.insert(l.cells.end(), cells, cells + ws.rowbytes);
    if (goeson) return;
    endline(l, start);
    start = l.cells.size();
  };
  for (int i = 0; i < ws.gonecount; ++i) add(gonerow(i), ws.gonewraps[size_t(goneslot(i))]);
  // Below the data cursor the window is blank.
  const int last = std::clamp(app.datarow - ws.window.top, 0, ws.height - 1);
  std::vector<uint8_t> row(ws.rowbytes);
  for (int r = 0; r < last; ++r) {
    readcells(ws.window.top + r, ws.window.left, ws.width, row.data());
    add(row.data(), ws.wraps[size_t(r)]);
  }
  readcells(ws.window.top + last, ws.window.left, ws.width, row.data());
  l.cursor = (l.cells.size() - start) / 2 + size_t(app.datacol - ws.window.left) + wrappending;
  l.cells.insert(l.cells.end(), row.begin(), row.end());
  endline(l, start);
}

void land(bool pendingwraps) {
  takeplace(ws.keeping);
  app.datarow = int16_t(ws.window.top);
  app.datacol = int16_t(ws.window.left);
  // Nothing lifted: lift() ends one line at least.
  if (ws.lifted.ends.empty()) return;
  Lines l = std::move(ws.lifted);
  ws.lifted = Lines{};

  // Every line in rows of the new width; the last one up to the data
  // cursor's row, where the cursor lands as a terminal would put it.
  std::vector<uint8_t> rows, rowwraps;
  const size_t w = size_t(ws.width);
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
      const size_t from = start + k * ws.rowbytes;
      const size_t to = std::min(from + ws.rowbytes, l.ends[i]);
      const size_t at = rows.size();
      rows.resize(at + ws.rowbytes);
      blankrow(&rows[at]);
      if (from < to) std::memcpy(&rows[at], &l.cells[from], to - from);
      rowwraps.push_back(k + 1 < count);
    }
    start = l.ends[i];
  }

  const int total = int(rowwraps.size());
  const int first = std::max(total - ws.height, 0);
  if (ws.keeping)
    for (int i = std::max(first - ws.gonecap, 0); i < first; ++i)
      std::memcpy(nextgone(rowwraps[size_t(i)]), &rows[size_t(i) * ws.rowbytes], ws.rowbytes);
  ws.topgoeson = first > 0 && rowwraps[size_t(first - 1)];
  for (int i = first; i < total; ++i) {
    writecells(ws.window.top + i - first, ws.window.left, ws.width, &rows[size_t(i) * ws.rowbytes]);
    ws.wraps[size_t(i - first)] = rowwraps[size_t(i)];
  }
  std::vector<uint8_t> blank(ws.rowbytes);
  blankrow(blank.data());
  for (int r = total - first; r < ws.height; ++r)
    writecells(ws.window.top + r, ws.window.left, ws.width, blank.data());
  app.datarow = int16_t(ws.window.top + (total - 1 - first));
  app.datacol = int16_t(ws.window.left + cursorcol);
  wrappending = pending;
}

}  // namespace datawindow
