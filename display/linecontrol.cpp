// The modem output lines RTS and DTR, their indicators, and the choice of
// the input line that paces a send file.
#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

// Flip a wanted line state and redraw its label before the kit is told, so
// the label is true whatever the kit answers. Zoomed, the status line
// shows the lines instead.
void flipline(int port, int16_t& state, int col, const char* label, int16_t (*tell)(int, int)) {
  int16_t row, c;
  getcursor(row, c);
  state = state ? 0 : 1;
  if (!layout::now().zoom)
    putstring(state ? app.valueattr : app.textattr, layout::kLineRow, col, label);
  tell(port, state);
  setcursor(row, c);
}

constexpr int kMarkerCols[] = {layout::kCtsMarker, layout::kDsrMarker, layout::kCdMarker};

}  // namespace

void togglerts(int port) { flipline(port, app.rtsstate, layout::kRtsCol, "RTS", sersetrts); }

void toggledtr(int port) { flipline(port, app.dtrstate, layout::kDtrCol, "DTR", sersetdtr); }

void nexthandshake() {
  app.handshakeline =
      app.handshakeline == modemline::cd ? modemline::cts : HandshakeLine(app.handshakeline + 1);
  drawmarker();
}

void drawmarker() {
  int16_t row, col;
  getcursor(row, col);
  setcursor(layout::kMarkerRow, layout::kMarkerFrom);
  putcells(app.statusattr, 196, layout::kMarkerCells);
  const int i = app.handshakeline >= 1 && app.handshakeline <= 3 ? app.handshakeline - 1 : 0;
  setcursor(layout::kMarkerRow, kMarkerCols[i]);
  putcells(app.labelattr, '*', 1);
  setcursor(row, col);
}
