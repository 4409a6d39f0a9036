// The text reading and the kept rows: any bytes, received or sent, with the
// window scrolled back and forth between them and the terminal resized or
// the window zoomed, leave the data cursor and the page's cursor inside the
// window and every cell outside it (but the status row) as the panel drew
// it; a scroll back and to the live end again gives the window back as it
// was.
//
// Input: the first byte chooses colour or monochrome and the first
// direction; then bytes to show (a run up to each command), where 0xFF is
// followed by a command
// (0xFF: the byte 0xFF itself; 0: PgUp and End, which must change nothing;
// 1: PgUp; 2: PgDn; 3: End; 4: F6; 6..9: the terminal resized to one of
// four sizes; 10: zoom; 11: timestamps on or off; 12: a port event; 13:
// time goes by; any other: the other direction).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/datawindow.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/textreader.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "support/datapage.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace {

using namespace quolan;

VirtualClock virtualclock;

constexpr int kSizes[4][2] = {{25, 80}, {24, 80}, {40, 120}, {31, 97}};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inwindow(int row, int col) {
  const layout::Rect& w = layout::now().datawindow;
  return row >= w.top && row <= w.bottom && col >= w.left && col <= w.right;
}

// The page outside the window and the status row is what `before` holds.
void checkoutside(const ScreenBuffer& before) {
  const ScreenBuffer& now = page();
  const layout::Rect& w = layout::now().datawindow;
  check(now.rows == before.rows && now.cols == before.cols);
  auto same = [&](int r, int c, int count) {
    check(std::memcmp(now.cell(r, c), before.cell(r, c), size_t(count) * 2) == 0);
  };
  for (int r = 0; r < now.rows; ++r) {
    if (r == layout::now().legendrow) continue;
    if (r < w.top || r > w.bottom) {
      same(r, 0, now.cols);
    } else {
      same(r, 0, w.left);
      same(r, w.right + 1, now.cols - w.right - 1);
    }
  }
}

std::vector<uint8_t> windowcells() {
  const layout::Rect& w = layout::now().datawindow;
  std::vector<uint8_t> out(size_t(w.height() * w.width()) * 2);
  for (int r = 0; r < w.height(); ++r)
    readcells(w.top + r, w.left, w.width(), &out[size_t(r * w.width()) * 2]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  useclock(&virtualclock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Each input's own time, which it may move on.
  VirtualClock clock;
  useclock(&clock);
  Screen screen;  // and its own page and keyboard
  usescreen(&screen);
  ScriptTerminal term(data[0] & 1);
  useterminal(&term);
  app = AppState{};
  screeninit();
  layout::current = layout::kOwnSize;
  ViewOptions o;
  o.text = true;
  quolan::test::startdatapage(o);
  ScreenBuffer before = page();
  int sent = (data[0] >> 1) & 1;

  for (size_t i = 1; i < size; ++i) {
    if (data[i] != 0xFF || i + 1 == size) {
      // The bytes up to the next command as one run, as the main loop
      // shows what arrived.
      size_t end = i + 1;
      while (end < size && (data[end] != 0xFF || end + 1 == size)) ++end;
      showrun(data + i, int(end - i), sent);
      i = end - 1;
    } else {
      switch (data[++i]) {
        case 0xFF:
          showbyte(0xFF, sent);
          break;
        case 0: {
          if (datawindow::rowsback()) break;
          const std::vector<uint8_t> window = windowcells();
          scrollkey(keys::pgup);
          scrollkey(keys::pgup);
          scrollkey(keys::end);
          check(windowcells() == window);
          break;
        }
        case 1:
          scrollkey(keys::pgup);
          break;
        case 2:
          scrollkey(keys::pgdn);
          break;
        case 3:
          scrollkey(keys::end);
          break;
        case 4:
          nextview();
          before = page();  // the F6 entry names the new mode
          break;
        case 6:
        case 7:
        case 8:
        case 9:
          term.setsize(kSizes[data[i] - 6][0], kSizes[data[i] - 6][1]);
          fitpage();
          before = page();  // the panel drawn anew
          break;
        case 10:
          togglezoom();
          before = page();
          break;
        case 11:
          textstamps(textstamps() == Stamps::none ? Stamps::iso : Stamps::none);
          break;
        case 12:
          showevent("line errors: framing 1  parity 0  overrun 0  break 0", clock.now());
          break;
        case 13:
          clock.advance(1'234'567'891);
          break;
        default:
          sent ^= 1;
          break;
      }
    }
    check(inwindow(app.datarow, app.datacol));
    check(inwindow(cursor().row, cursor().col));
    check(datawindow::rowsback() >= 0 &&
          datawindow::rowsback() <= datawindow::rowskept() - layout::now().datawindow.height());
    check(datawindow::rowskept() <= datawindow::kKeptRows);
    checkoutside(before);
  }
  // The kept rows stay allocated for the next input.
  useterminal(nullptr);
  useclock(&virtualclock);
  return 0;
}
