// Hex input: a field on row 24 whose bytes go out as typed bytes do.
#include "display/hexinput.h"

#include <cstdio>
#include <string>

#include "base/text.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/typing.h"
#include "screen/screen.h"

namespace {

using layout::legendrow, layout::pagewidth;

constexpr int kLabelCol = layout::kLegendCol;
constexpr int kFieldCol = kLabelCol + 5;
// Room for 28 bytes typed without blanks, or 19 with a blank between each pair.
constexpr int kFieldWidth = 56;
constexpr int kLegendCol = kFieldCol + kFieldWidth + 1;
constexpr char kLabel[] = "Hex:";
constexpr char kLegend[] = "\x11\xC4\xD9 -send  ESC -no";

void drawfield() {
  blankcells(legendrow(), 0, pagewidth());
  putstring(app.labelattr, legendrow(), kLabelCol, kLabel);
  setcursor(legendrow(), kFieldCol);
  putcells(app.inverseattr, ' ', kFieldWidth);
  putstring(app.labelattr, legendrow(), kLegendCol, kLegend);
}

// Row 0 says what is wrong and the field shows where.
void showbad(const char* text, size_t bad) {
  char message[80];
  // parsehex() stops either at a character that is no hex digit or at a digit left without its
  // partner, so a valid digit at `bad` can only mean the second case.
  if (quolan::hexdigit(text[bad]) >= 0)
    std::snprintf(message, sizeof message, "A lone hex digit at column %zu: nothing was sent",
                  bad + 1);
  else
    std::snprintf(message, sizeof message, "Not a hex digit at column %zu: nothing was sent",
                  bad + 1);
  blankcells(layout::kMessageRow, 0, pagewidth());
  putstring(app.windowattr, layout::kMessageRow, 0, message);
  // Only this digit stands out, not one marked before.
  setcursor(legendrow(), kFieldCol);
  putcells(app.inverseattr, ' ', kFieldWidth);
  putstring(app.inverseattr, legendrow(), kFieldCol, text);
  const char at[2] = {text[bad], 0};
  putstring(app.windowattr, legendrow(), kFieldCol + int(bad), at);
}

}  // namespace

// The high digit waits in `high` (-1 while none does) until its partner comes. Blanks are skipped
// even inside a pair, so "4 1" gives the one byte 0x41.
bool parsehex(const char* text, std::vector<uint8_t>& out, size_t& bad) {
  out.clear();
  int high = -1;
  size_t highat = 0;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] == ' ') continue;
    const int d = quolan::hexdigit(text[i]);
    if (d < 0) {
      bad = i;
      // Pairs before the bad character are already in `out`; dropping them keeps a caller from
      // sending half a line.
      out.clear();
      return false;
    }
    if (high < 0) {
      high = d;
      highat = i;
    } else {
      out.push_back(uint8_t(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) {
    // For "41 5" the 5 at index 3 is still waiting, so `bad` is 3 and showbad() names column 4.
    bad = highat;
    out.clear();
    return false;
  }
  return true;
}

void hexdialog() {
  int16_t row, col;
  getcursor(row, col);
  // Declared outside the loop so that the typed text survives a bad digit or the help and can be
  // corrected.
  char text[kFieldWidth + 1] = "";
  drawfield();
  for (;;) {
    const KeyCode k = editfield(text, legendrow(), kFieldCol, kFieldWidth, "keys.hlp");
    if (k == keys::esc) break;
    if (k == keys::f1) {
      givehelp("keys.hlp");
      continue;
    }
    if (k != keys::enter && k != keys::f10 && k != keys::down) continue;
    std::vector<uint8_t> bytes;
    size_t bad = 0;
    if (!parsehex(text, bytes, bad)) {
      showbad(text, bad);
      continue;
    }
    // Takes away what showbad() may have left on row 0. An empty or blank field also gets here,
    // with no bytes to send.
    blankcells(layout::kMessageRow, 0, pagewidth());
    typebytes(bytes.data(), bytes.size());
    break;
  }
  blankcells(legendrow(), 0, pagewidth());
  setcursor(row, col);
}
