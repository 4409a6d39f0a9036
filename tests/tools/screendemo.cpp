// A small demo of the screen layer on the real terminal: boxes, the colour
// scheme, a few glyphs, and the KeyCode of every key typed.
#include <cstdio>
#include <string>

#include "screen/curses_terminal.h"
#include "screen/platform.h"
#include "screen/screen.h"

namespace {

// Shared by drawdemo and the key loop in main, so each new key text lands on the placeholder
// inside the lower box, rows 14 to 18.
constexpr int kKeyRow = 16;
constexpr int kKeyCol = 6;

void drawdemo() {
  putstring(app.labelattr, 0, 1, "QUOLAN screen demo");
  drawdoublebox(2, 2, 12, 44);
  putstring(app.labelattr, 4, 5, "Labels look like this");
  putstring(app.valueattr, 6, 5, "Values look like this");
  putstring(app.textattr, 8, 5, "Glyphs:");
  const int glyphs[] = {0x10, 0x11, 0x18, 0x19, 0xB1};
  int col = 13;
  for (int g : glyphs) {
    setcursor(8, col);
    putcells(app.valueattr, g, 1);
    col += 2;
  }
  putstring(app.textattr, 10, 5, "Field:");
  setcursor(10, 12);
  putcells(app.inverseattr, ' ', 12);
  drawbox(14, 2, 18, 44);
  // Drawn after the box because it overwrites part of the top border on row 14.
  putstring(app.labelattr, 14, 4, " Last key ");
  putstring(app.textattr, kKeyRow, kKeyCol, "KEY ----");
  putstring(app.textattr, 22, 2, "Type any key to see its KeyCode (hex).");
  putstring(app.textattr, 23, 2, "q quits; Ctrl-C ends the program (status 130).");
  // The eight characters of "KEY ----" fill columns 6 to 13, so the cursor rests at 14, just past
  // them.
  setcursor(kKeyRow, kKeyCol + 8);
}

}  // namespace

int main() {
  quolan::installsignalhandlers();
  std::string error;
  auto term = quolan::CursesTerminal::open({}, error);
  if (!term) {
    std::fprintf(stderr, "screendemo: %s\n", error.c_str());
    return 2;
  }
  // Only a raw pointer is passed; term keeps ownership and must outlive all screen calls.
  quolan::useterminal(term.get());
  screeninit();
  clearscreen();
  drawdemo();
  for (;;) {
    const KeyCode k = getkey();
    if (k == 'q') quolan::endprogram(0);
    char text[16];
    // Padding to four digits covers the old text: 'a' gives "KEY 0061". Even eight digits need
    // only 13 bytes with the terminator.
    std::snprintf(text, sizeof text, "KEY %04X", unsigned(k));
    putstring(app.valueattr, kKeyRow, kKeyCol, text);
  }
}
