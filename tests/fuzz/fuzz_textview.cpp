// The text reading and the kept rows: any bytes, received or sent, with the
// window scrolled back and forth between them, leave the data cursor and
// the page's cursor inside the window and every cell outside it (but the
// status row) as the panel drew it; a scroll back and to the live end again
// gives the window back as it was.
//
// Input: the first byte chooses colour or monochrome and the first
// direction; then bytes to show, where 0xFF is followed by a command
// (0xFF: the byte 0xFF itself; 0: PgUp and End, which must change nothing;
// 1: PgUp; 2: PgDn; 3: End; 4: F6; 5: the other direction; 6: timestamps
// on or off; 7: a port event; 8: time goes by).
#include <cstddef>
#include <cstdint>
#include <cstring>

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

constexpr const layout::Rect& kWindow = layout::kDataWindow;

VirtualClock virtualclock;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inwindow(int row, int col) {
  return row >= kWindow.top && row <= kWindow.bottom && col >= kWindow.left && col <= kWindow.right;
}

// The page outside the window and the status row is what `before` holds.
void checkoutside(const ScreenBuffer& before) {
  const ScreenBuffer& now = page();
  auto same = [&](int r, int c, int count) {
    const size_t at = size_t(r * kCols + c) * 2;
    check(std::memcmp(now.bytes + at, before.bytes + at, size_t(count) * 2) == 0);
  };
  for (int r = 0; r < kRows; ++r) {
    if (r == layout::kLegendRow) continue;
    if (r < kWindow.top || r > kWindow.bottom) {
      same(r, 0, kCols);
    } else {
      same(r, 0, kWindow.left);
      same(r, kWindow.right + 1, kCols - kWindow.right - 1);
    }
  }
}

void windowcells(uint8_t* out) {
  for (int r = 0; r < kWindow.height(); ++r)
    readcells(kWindow.top + r, kWindow.left, kWindow.width(), out + r * kWindow.width() * 2);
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
  ScriptTerminal term(data[0] & 1);
  useterminal(&term);
  app = AppState{};
  screeninit();
  ViewOptions o;
  o.text = true;
  quolan::test::startdatapage(o);
  ScreenBuffer before = page();
  int sent = (data[0] >> 1) & 1;

  static uint8_t window[13 * 57 * 2], again[13 * 57 * 2];
  static_assert(sizeof window == size_t(kWindow.height() * kWindow.width() * 2));
  for (size_t i = 1; i < size; ++i) {
    if (data[i] != 0xFF || i + 1 == size) {
      showbyte(data[i], sent);
    } else {
      switch (data[++i]) {
        case 0xFF:
          showbyte(0xFF, sent);
          break;
        case 0:
          if (datawindow::rowsback()) break;
          windowcells(window);
          scrollkey(keys::pgup);
          scrollkey(keys::pgup);
          scrollkey(keys::end);
          windowcells(again);
          check(std::memcmp(window, again, sizeof window) == 0);
          break;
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
          textstamps(textstamps() == Stamps::none ? Stamps::iso : Stamps::none);
          break;
        case 7:
          showevent("line errors: framing 1  parity 0  overrun 0  break 0", clock.now());
          break;
        case 8:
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
          datawindow::rowsback() <= datawindow::rowskept() - kWindow.height());
    check(datawindow::rowskept() <= datawindow::kKeptRows);
    checkoutside(before);
  }
  // The kept rows stay allocated for the next input.
  useterminal(nullptr);
  useclock(&virtualclock);
  return 0;
}
