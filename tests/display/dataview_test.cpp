// The data window: the text of a value in each view mode, the attribute of
// its direction, wrapping by character and scrolling.
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

using namespace layout;

// The window these tests draw in. It matches the live layout because the base SetUp calls
// keeprows(false), and window() reads that live layout.
constexpr const Rect& kWindow = kDataWindow;

class DataView : public DisplayTest {
 protected:
  // The base set-up comes first, since the drawing needs its screen. The panel supplies the 0xB1
  // frame cells and the menu supplies the F6 entry that later tests check.
  void SetUp() override {
    DisplayTest::SetUp();
    drawpanel();
    drawmenu();
    app.datarow = kWindow.top;
    app.datacol = kWindow.left;
  }
  // The text a value leaves at the start of an empty window.
  std::string shown(int value, int sent = 0) {
    // A scroll of 0 lines blanks the whole window. Without it, the "01000001" left by one binary
    // case would still show when the next value is NUL in ASCII, which draws nothing.
    scrollup(0, app.windowattr, kWindow.top, kWindow.left, kWindow.bottom, kWindow.right);
    app.datarow = kWindow.top;
    app.datacol = kWindow.left;
    showbyte(value, sent);
    return window(0);
  }
};

TEST_F(DataView, EachModeShowsTheByte) {
  struct Case {
    int value;
    const char* ascii;
    const char* decimal;
    const char* hex;
    const char* binary;
  };
  // Decimal is not padded, while hex has two digits and binary eight. For 0x3B41 the low byte is
  // 0x41, so it shows as 65 does.
  const Case cases[] = {
      {65, "A", "65", "41", "01000001"},
      {0, "", "0", "00", "00000000"},
      {255, "\xFF", "255", "FF", "11111111"},
      {10, "\x0A", "10", "0A", "00001010"},
      // An extended key shows the byte the port was given: its low byte.
      {0x4800, "", "0", "00", "00000000"},
      {0x3B41, "A", "65", "41", "01000001"},
  };
  for (const Case& c : cases) {
    // The order must follow the ViewMode numbers: 0 ASCII, 1 decimal, 2 hex, 3 binary.
    const char* want[] = {c.ascii, c.decimal, c.hex, c.binary};
    for (int mode = 0; mode < 4; ++mode) {
      app.viewmode = ViewMode(mode);
      EXPECT_EQ(shown(c.value), want[mode]) << "value " << c.value << " mode " << mode;
    }
  }
}

TEST_F(DataView, ReceivedAndSentDifferByAttributeOnly) {
  for (bool colour : {true, false}) {
    // The screen is started again for each palette, so the panel and the write position must be
    // set again as well.
    start(colour);
    drawpanel();
    app.datarow = kWindow.top;
    app.datacol = kWindow.left;
    showbyte('a', 1);
    showbyte('a', 0);
    EXPECT_EQ(row(kWindow.top, kWindow.left, 3), "aa ");
    // In colour a sent byte has the same 0x0F as the blank cell after it; only in monochrome does
    // it differ, with 0x07. The received byte is 0x70 in both.
    EXPECT_EQ(attr(kWindow.top, kWindow.left), colour ? 0x0F : 0x07);
    EXPECT_EQ(attr(kWindow.top, kWindow.left + 1), 0x70);
    EXPECT_EQ(attr(kWindow.top, kWindow.left + 2), 0x0F);
    EXPECT_EQ(app.datacol, kWindow.left + 2);
  }
}

TEST_F(DataView, NoSeparatorBetweenValuesAndControlsAreGlyphs) {
  app.viewmode = 1;
  showbyte(65, 0);
  showbyte(66, 1);
  EXPECT_EQ(row(kWindow.top, kWindow.left, 4), "6566");
  app.viewmode = 0;
  for (int b : {13, 10, 7, 8}) showbyte(b, 0);
  // The two decimals took four cells, so the controls start at left + 4. CR, LF, BEL and BS each
  // take one cell and none moves the row.
  EXPECT_EQ(row(kWindow.top, kWindow.left + 4, 5), "\x0D\x0A\x07\x08 ");
  EXPECT_EQ(app.datarow, kWindow.top);
  EXPECT_EQ(app.datacol, kWindow.left + 8);
}

TEST_F(DataView, NulInAsciiLeavesTheCursor) {
  showbyte('x', 0);
  const int16_t col = app.datacol;
  showbyte(0, 0);
  EXPECT_EQ(app.datacol, col);
  EXPECT_EQ(ch(kWindow.top, col), ' ');
}

TEST_F(DataView, WrapsAfterTheLastColumnAndTheCursorStaysOnTheLastCell) {
  for (int i = 0; i < kWindow.width(); ++i) showbyte('a' + i % 26, 0);
  // The write position is already on the next row, while the visible cursor, checked below, waits
  // on the last cell written.
  EXPECT_EQ(app.datarow, kWindow.top + 1);
  EXPECT_EQ(app.datacol, kWindow.left);
  EXPECT_EQ(ch(kWindow.top, kWindow.right), 'a' + (kWindow.width() - 1) % 26);
  EXPECT_EQ(ch(kWindow.top, kWindow.right + 1), 0xB1);  // the frame is untouched
  EXPECT_EQ(cursor().row, kWindow.top);
  EXPECT_EQ(cursor().col, kWindow.right);
}

TEST_F(DataView, BinarySplitsOverTwoRows) {
  // Five cells left on a row in the middle of the window.
  const int r = kWindow.top + 3, c = kWindow.right - 4;
  app.viewmode = 3;
  app.datarow = r;
  app.datacol = c;
  showbyte(0x41, 0);
  // Columns right - 4 to right are five cells: 01000001 splits into "01000" and "001", which
  // leaves the write position at left + 3.
  EXPECT_EQ(row(r, c, 5), "01000");
  EXPECT_EQ(row(r + 1, kWindow.left, 4), "001 ");
  EXPECT_EQ(app.datarow, r + 1);
  EXPECT_EQ(app.datacol, kWindow.left + 3);
}

TEST_F(DataView, TheLastCharacterOfTheBottomRowScrollsAtOnce) {
  // Fill every row with its own letter.
  const size_t n = size_t(kWindow.width());
  for (int r = 0; r < kWindow.height(); ++r)
    for (int i = 0; i < kWindow.width(); ++i)
      showbyte(r == kWindow.height() - 1 && i == kWindow.width() - 1 ? '!' : 'A' + r, 0);
  // The last cell of the bottom row was written and the window has moved
  // up: the bottom row is blank, waiting.
  EXPECT_EQ(app.datarow, kWindow.bottom);
  EXPECT_EQ(app.datacol, kWindow.left);
  // The rows were filled with A to M, 13 in all. One scroll drops A, so B is at the top and M,
  // ending in the '!' mark, is one above the bottom.
  EXPECT_EQ(row(kWindow.top, kWindow.left, kWindow.width()), std::string(n, 'B'));
  EXPECT_EQ(row(kWindow.bottom - 1, kWindow.left, kWindow.width()), std::string(n - 1, 'M') + "!");
  EXPECT_EQ(row(kWindow.bottom, kWindow.left, kWindow.width()), std::string(n, ' '));
  EXPECT_TRUE(attrs(kWindow.bottom, kWindow.left, kWindow.width(), 0x0F));
  EXPECT_EQ(ch(kWindow.bottom, kWindow.left - 1), 0xB1);
  EXPECT_EQ(ch(kWindow.bottom, kWindow.right + 1), 0xB1);
  // The scroll has already happened, so this byte lands on the blank bottom row without moving the
  // window again.
  showbyte('z', 1);
  EXPECT_EQ(ch(kWindow.bottom, kWindow.left), 'z');
  EXPECT_EQ(app.datacol, kWindow.left + 1);
}

TEST_F(DataView, F6CyclesTheModesAndTheMenuEntryComesBack) {
  const int entry = menurow(6), across = kMenuBox.width();
  const std::string before = row(entry, 0, across);
  std::vector<int> beforeattrs;
  for (int c = 0; c < across; ++c) beforeattrs.push_back(attr(entry, c));
  // The names are padded to eight characters so that a shorter one must wipe out the longer one
  // before it, as "-Hex" does "-Decimal".
  const char* names[] = {"-Decimal", "-Hex    ", "-Binary ", "-ASCII  "};
  for (int i = 0; i < 4; ++i) {
    // An arbitrary spot outside the menu entry, to show that nextview() puts the cursor back after
    // drawing.
    setcursor(14, 44);
    nextview();
    EXPECT_EQ(app.viewmode, (i + 1) % 4);
    EXPECT_EQ(row(entry, kMenuEntryCol, 8), names[i]);
    EXPECT_TRUE(attrs(kViewName.row, kViewName.col, 7, 0x1F));
    EXPECT_EQ(cursor().row, 14);
    EXPECT_EQ(cursor().col, 44);
  }
  // Four steps lead from mode 0 back to 0, so the entry must match the saved row in text and, cell
  // by cell, in attributes.
  EXPECT_EQ(row(entry, 0, across), before);
  for (int c = 0; c < across; ++c) EXPECT_EQ(attr(entry, c), beforeattrs[size_t(c)]) << c;
}

}  // namespace
}  // namespace quolan::test
