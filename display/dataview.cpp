// The data window: every sent and received byte as text in the current view
// mode, one running stream told apart by attribute only.
#include <cstdint>

#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace {

constexpr const char* kViewNames[] = {"ASCII  ", "Decimal", "Hex    ", "Binary "};

// The text of one value, at most 8 characters and the terminating zero.
void rendervalue(int value, char* out) {
  // An extended key arrives as its whole KeyCode; every mode shows the byte
  // the port was given, its low byte, so Hex stays two digits.
  const unsigned b = unsigned(value) & 0xFF;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int n = 0;
  switch (app.viewmode) {
    case 0:
      if (b) out[n++] = char(b);
      break;
    case 1:
      if (b >= 100) out[n++] = char('0' + b / 100);
      if (b >= 10) out[n++] = char('0' + b / 10 % 10);
      out[n++] = char('0' + b % 10);
      break;
    case 2:
      out[n++] = kDigits[b >> 4];
      out[n++] = kDigits[b & 0xF];
      break;
    case 3:
      for (int bit = 7; bit >= 0; --bit) out[n++] = (b >> bit) & 1 ? '1' : '0';
      break;
    default:
      break;
  }
  out[n] = 0;
}

}  // namespace

int showbyte(int value, int sent) {
  char text[10];
  rendervalue(value, text);
  putdata(text, sent);
  return 0;
}

void putdata(const char* text, int sent) {
  const int attr = sent ? app.sentattr : app.inverseattr;
  for (; *text; ++text) {
    setcursor(app.datarow, app.datacol);
    putcells(attr, static_cast<unsigned char>(*text), 1);
    const layout::Rect& w = layout::kDataWindow;
    if (++app.datacol > w.right) {
      app.datacol = w.left;
      if (++app.datarow > w.bottom) {
        scrollup(1, app.windowattr, w.top, w.left, w.bottom, w.right);
        app.datarow = w.bottom;
      }
    }
  }
}

int nextview() {
  app.viewmode = app.viewmode == 3 ? 0 : ViewMode(app.viewmode + 1);
  showview();
  return 0;
}

int showview() {
  if (app.viewmode < 0 || app.viewmode > 3) return 0;
  int16_t row, col;
  getcursor(row, col);
  putstring(app.valueattr, layout::kViewName.row, layout::kViewName.col, kViewNames[app.viewmode]);
  setcursor(row, col);
  return 0;
}
