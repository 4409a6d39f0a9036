// The data window: the text of a value in each view mode, the attribute of
// its direction, wrapping by character and scrolling.
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"

namespace quolan::test {
namespace {

class DataView : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    drawpanel();
    drawmenu();
    app.datarow = 9;
    app.datacol = 20;
  }
  // The text a value leaves at the start of an empty window.
  std::string shown(int value, int sent = 0) {
    scrollup(0, app.windowattr, 9, 20, 21, 76);
    app.datarow = 9;
    app.datacol = 20;
    showbyte(value, sent);
    std::string s = row(9, 20, 57);
    return s.substr(0, s.find_last_not_of(' ') + 1);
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
    const char* want[] = {c.ascii, c.decimal, c.hex, c.binary};
    for (int mode = 0; mode < 4; ++mode) {
      app.viewmode = ViewMode(mode);
      EXPECT_EQ(shown(c.value), want[mode]) << "value " << c.value << " mode " << mode;
    }
  }
}

TEST_F(DataView, ReceivedAndSentDifferByAttributeOnly) {
  for (bool colour : {true, false}) {
    start(colour);
    drawpanel();
    app.datarow = 9;
    app.datacol = 20;
    showbyte('a', 1);
    showbyte('a', 0);
    EXPECT_EQ(row(9, 20, 3), "aa ");
    EXPECT_EQ(attr(9, 20), colour ? 0x0F : 0x07);
    EXPECT_EQ(attr(9, 21), 0x70);
    EXPECT_EQ(attr(9, 22), 0x0F);
    EXPECT_EQ(app.datacol, 22);
  }
}

TEST_F(DataView, NoSeparatorBetweenValuesAndControlsAreGlyphs) {
  app.viewmode = 1;
  showbyte(65, 0);
  showbyte(66, 1);
  EXPECT_EQ(row(9, 20, 4), "6566");
  app.viewmode = 0;
  for (int b : {13, 10, 7, 8}) showbyte(b, 0);
  EXPECT_EQ(row(9, 24, 5), "\x0D\x0A\x07\x08 ");
  EXPECT_EQ(app.datarow, 9);
  EXPECT_EQ(app.datacol, 28);
}

TEST_F(DataView, NulInAsciiLeavesTheCursor) {
  showbyte('x', 0);
  const int16_t col = app.datacol;
  showbyte(0, 0);
  EXPECT_EQ(app.datacol, col);
  EXPECT_EQ(ch(9, col), ' ');
}

TEST_F(DataView, WrapsAfterColumn76AndTheCursorStaysOnTheLastCell) {
  for (int i = 0; i < 57; ++i) showbyte('a' + i % 26, 0);
  EXPECT_EQ(app.datarow, 10);
  EXPECT_EQ(app.datacol, 20);
  EXPECT_EQ(ch(9, 76), 'a' + 56 % 26);
  EXPECT_EQ(ch(9, 77), 0xB1);  // the frame is untouched
  EXPECT_EQ(cursor().row, 9);
  EXPECT_EQ(cursor().col, 76);
}

TEST_F(DataView, BinarySplitsOverTwoRows) {
  app.viewmode = 3;
  app.datarow = 12;
  app.datacol = 72;
  showbyte(0x41, 0);
  EXPECT_EQ(row(12, 72, 5), "01000");
  EXPECT_EQ(row(13, 20, 4), "001 ");
  EXPECT_EQ(app.datarow, 13);
  EXPECT_EQ(app.datacol, 23);
}

TEST_F(DataView, The57thCharacterOfRow21ScrollsAtOnce) {
  // Fill every row with its own letter.
  for (int r = 0; r < 13; ++r)
    for (int i = 0; i < 57; ++i) showbyte(r == 12 && i == 56 ? '!' : 'A' + r, 0);
  // The last cell of row 21 was written and the window has moved up: the
  // bottom row is blank, waiting.
  EXPECT_EQ(app.datarow, 21);
  EXPECT_EQ(app.datacol, 20);
  EXPECT_EQ(row(9, 20, 57), std::string(57, 'B'));
  EXPECT_EQ(row(20, 20, 57), std::string(56, 'M') + "!");
  EXPECT_EQ(row(21, 20, 57), std::string(57, ' '));
  EXPECT_TRUE(attrs(21, 20, 57, 0x0F));
  EXPECT_EQ(ch(21, 19), 0xB1);
  EXPECT_EQ(ch(21, 77), 0xB1);
  showbyte('z', 1);
  EXPECT_EQ(ch(21, 20), 'z');
  EXPECT_EQ(app.datacol, 21);
}

TEST_F(DataView, F6CyclesTheModesAndTheMenuEntryComesBack) {
  const std::string before = row(17, 0, 18);
  std::vector<int> beforeattrs;
  for (int c = 0; c < 18; ++c) beforeattrs.push_back(attr(17, c));
  const char* names[] = {"-Decimal", "-Hex    ", "-Binary ", "-ASCII  "};
  for (int i = 0; i < 4; ++i) {
    setcursor(14, 44);
    nextview();
    EXPECT_EQ(app.viewmode, (i + 1) % 4);
    EXPECT_EQ(row(17, 5, 8), names[i]);
    EXPECT_TRUE(attrs(17, 6, 7, 0x1F));
    EXPECT_EQ(cursor().row, 14);
    EXPECT_EQ(cursor().col, 44);
  }
  EXPECT_EQ(row(17, 0, 18), before);
  for (int c = 0; c < 18; ++c) EXPECT_EQ(attr(17, c), beforeattrs[size_t(c)]) << c;
}

}  // namespace
}  // namespace quolan::test
