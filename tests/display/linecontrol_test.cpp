// RTS and DTR toggles with their labels, and the handshake marker.
#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

using namespace layout;

using LineControl = DisplayTest;

// A label shows its line by attribute, 0x1F for on and 0x17 for off, so each step checks the
// peer's line and both labels.
TEST_F(LineControl, TogglesFlipTheLineAndItsLabelOnly) {
  ScriptedPeer& peer = openscripted();
  drawpanel();
  // Parked away from the labels, so the checks at the end catch a toggle that draws and leaves the
  // cursor there.
  setcursor(9, 30);

  togglerts(0);
  settle();
  EXPECT_EQ(app.rtsstate, 1);
  EXPECT_TRUE(peer.rts());
  EXPECT_FALSE(peer.dtr());
  EXPECT_TRUE(attrs(kLineRow, kRtsCol, 3, 0x1F));
  EXPECT_TRUE(attrs(kLineRow, kDtrCol, 3, 0x17));

  toggledtr(0);
  settle();
  EXPECT_TRUE(peer.dtr());
  EXPECT_TRUE(attrs(kLineRow, kDtrCol, 3, 0x1F));
  EXPECT_TRUE(attrs(kLineRow, kRtsCol, 3, 0x1F));

  togglerts(0);
  settle();
  EXPECT_EQ(app.rtsstate, 0);
  EXPECT_FALSE(peer.rts());
  EXPECT_TRUE(attrs(kLineRow, kRtsCol, 3, 0x17));
  EXPECT_EQ(cursor().row, 9);
  EXPECT_EQ(cursor().col, 30);
}

// No port is opened here, so the state and label must change without a device behind them.
TEST_F(LineControl, ToggleOfAClosedPortStillFlipsTheState) {
  drawpanel();
  toggledtr(1);
  EXPECT_EQ(app.dtrstate, 1);
  EXPECT_TRUE(attrs(kLineRow, kDtrCol, 3, 0x1F));
}

TEST_F(LineControl, HandshakeMarkerMovesDsrCdCtsDsr) {
  for (bool colour : {true, false}) {
    start(colour);
    drawpanel();
    setcursor(20, 50);
    // The fourth entry repeats the first, which proves the cycle 2, 3, 1 wraps round.
    const int cols[] = {kDsrMarker, kCdMarker, kCtsMarker, kDsrMarker};
    const int lines[] = {2, 3, 1, 2};
    for (int i = 0; i < 4; ++i) {
      nexthandshake();
      EXPECT_EQ(app.handshakeline, lines[i]);
      // Scanning the whole span catches an old star that was not put back to the border character
      // 0xC4.
      for (int c = kMarkerFrom; c < kMarkerFrom + kMarkerCells; ++c) {
        EXPECT_EQ(ch(kMarkerRow, c), c == cols[i] ? '*' : 0xC4) << "step " << i << " col " << c;
        EXPECT_EQ(attr(kMarkerRow, c),
                  c == cols[i] ? (colour ? 0x1A : 0x07) : (colour ? 0x19 : 0x0F));
      }
      EXPECT_EQ(ch(kMarkerRow, kInputBox.left), 0xC0);
      EXPECT_EQ(ch(kMarkerRow, kInputBox.right), 0xD9);
      EXPECT_EQ(cursor().row, 20);
      EXPECT_EQ(cursor().col, 50);
    }
  }
}

}  // namespace
}  // namespace quolan::test
