// The modem output lines RTS and DTR, their indicators, and the choice of
// the input line that paces a send file.
#include "display/display.h"
#include "serial/serial.h"
#include "screen/screen.h"

namespace {

// Flip a wanted line state and redraw its label before the kit is told, so
// the label is true whatever the kit answers.
void flipline(int16_t& state, int col, const char* label) {
  int16_t row, c;
  getcursor(row, c);
  if (state) {
    putstring(app.textattr, 5, col, label);
    state = 0;
  } else {
    putstring(app.valueattr, 5, col, label);
    state = 1;
  }
  setcursor(row, c);
}

constexpr int kMarkerCols[] = {57, 62, 67};  // CTS, DSR, CD

}  // namespace

int togglerts(int port) {
  int16_t row, col;
  getcursor(row, col);
  flipline(app.rtsstate, 20, "RTS");
  sersetrts(port, app.rtsstate);
  setcursor(row, col);
  return 0;
}

int toggledtr(int port) {
  int16_t row, col;
  getcursor(row, col);
  flipline(app.dtrstate, 25, "DTR");
  sersetdtr(port, app.dtrstate);
  setcursor(row, col);
  return 0;
}

int nexthandshake() {
  int16_t row, col;
  getcursor(row, col);
  app.handshakeline = app.handshakeline == 3 ? 1 : HandshakeLine(app.handshakeline + 1);
  setcursor(6, 56);
  putcells(app.statusattr, 196, 12);
  const int i = app.handshakeline >= 1 && app.handshakeline <= 3 ? app.handshakeline - 1 : 0;
  setcursor(6, kMarkerCols[i]);
  putcells(app.labelattr, '*', 1);
  setcursor(row, col);
  return 0;
}
