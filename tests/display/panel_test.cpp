// The panel cell for cell: every character and attribute of the drawn page
// against the layout, in colour and in monochrome.
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"

namespace quolan::test {
namespace {

// Attributes by role, colour then monochrome.
struct Role {
  uint8_t colour, mono;
};
constexpr Role kClear{0x17, 0x07}, kText{0x17, 0x07}, kLabel{0x1A, 0x07}, kValue{0x1F, 0x0F},
    kStatus{0x19, 0x0F}, kWindow{0x0F, 0x0F};

// The page as the layout says it must be.
class ExpectedPage {
 public:
  explicit ExpectedPage(bool colour) : colour_(colour) { fill(0, 0, 24, 79, kClear); }
  void fill(int top, int left, int bottom, int right, Role r, char ch = ' ') {
    for (int row = top; row <= bottom; ++row)
      for (int col = left; col <= right; ++col) set(row, col, ch, r);
  }
  void text(int row, int col, const std::string& s, Role r) {
    for (size_t i = 0; i < s.size(); ++i) set(row, col + int(i), s[i], r);
  }
  // Characters only: the cells keep the attribute they hold.
  void glyphs(int row, int col, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) ch_[row][col + i] = uint8_t(s[i]);
  }
  void box(int top, int left, int bottom, int right, Role r) {
    fill(top, left, bottom, right, r);
    const std::string across(size_t(right - left - 1), '\xC4');
    glyphs(top, left, "\xDA" + across + "\xBF");
    for (int row = top + 1; row < bottom; ++row) {
      glyphs(row, left, "\xB3");
      glyphs(row, right, "\xB3");
    }
    glyphs(bottom, left, "\xC0" + across + "\xD9");
  }
  // Every row that differs, as expected/got text and attribute lines.
  std::string differences(int top = 0, int bottom = 24) const {
    std::string out;
    for (int row = top; row <= bottom; ++row) {
      std::string want, got, wantattr, gotattr;
      bool same = true;
      for (int col = 0; col < kCols; ++col) {
        want += char(ch_[row][col]);
        got += char(page().ch(row, col));
        char a[4], b[4];
        snprintf(a, sizeof a, "%02X ", attr_[row][col]);
        snprintf(b, sizeof b, "%02X ", page().attr(row, col));
        wantattr += a;
        gotattr += b;
        if (ch_[row][col] != page().ch(row, col) || attr_[row][col] != page().attr(row, col))
          same = false;
      }
      if (!same)
        out += "row " + std::to_string(row) + "\n want [" + want + "]\n  got [" + got +
               "]\n want " + wantattr + "\n  got " + gotattr + "\n";
    }
    return out;
  }

 private:
  void set(int row, int col, char ch, Role r) {
    ch_[row][col] = uint8_t(ch);
    attr_[row][col] = colour_ ? r.colour : r.mono;
  }
  bool colour_;
  uint8_t ch_[kRows][kCols];
  uint8_t attr_[kRows][kCols];
};

// The panel and menu of a run with COM1 of two ports at 1200 8N1, every
// line off.
ExpectedPage startpanel(bool colour) {
  ExpectedPage e(colour);
  e.text(1, 24, " QUOLAN - a serial line monitor ", kLabel);
  e.fill(9, 20, 21, 76, kWindow);
  e.glyphs(8, 19, std::string(59, '\xB1'));
  e.glyphs(22, 19, std::string(59, '\xB1'));
  for (int row = 9; row <= 21; ++row) {
    e.glyphs(row, 19, "\xB1");
    e.glyphs(row, 77, "\xB1");
  }
  e.text(7, 31, "Communication Display", kLabel);

  e.text(3, 6, "Port:", kLabel);
  e.glyphs(3, 17, "of 2");
  e.text(3, 12, "COM1", kValue);
  e.text(3, 23, "Options:", kLabel);
  e.text(3, 38, "Baud,", kText);
  e.text(3, 46, "Data,", kText);
  e.text(3, 58, "Parity,", kText);
  e.text(3, 69, "Stop", kText);
  e.text(3, 32, " 1200", kValue);
  e.text(3, 44, "8", kValue);
  e.text(3, 52, "   No", kValue);
  e.text(3, 67, "1", kValue);

  e.text(5, 6, "Send Status:", kLabel);
  e.box(4, 19, 6, 23, kValue);
  e.text(5, 20, "RTS", kText);
  e.box(4, 24, 6, 28, kValue);
  e.text(5, 25, "DTR", kText);
  e.text(5, 45, "(receive)", kStatus);
  e.box(4, 55, 6, 72, kStatus);
  e.text(5, 56, "CTS", kText);
  e.text(5, 61, "DSR", kText);
  e.text(5, 66, "CD", kText);
  e.text(5, 70, "RI", kText);

  e.box(8, 0, 22, 17, kValue);
  e.glyphs(11, 0, "\xC3" + std::string(16, '\xC4') + "\xB4");
  e.text(10, 7, "MENU", kLabel);
  const char* entries[] = {"-Help", "-Port", "-Options", "-RTS", "-DTR",
                           "-ASCII", "-Send", "-Capture", "-Handshaking"};
  for (int i = 0; i < 9; ++i) {
    e.text(12 + i, 3, "F" + std::to_string(i + 1), kLabel);
    e.text(12 + i, 5, entries[i], kValue);
  }
  e.text(21, 2, "F10", kLabel);
  e.text(21, 5, "-Quit", kValue);
  return e;
}

class Panel : public DisplayTest {
 protected:
  void settings() {
    app.portcount = 1;
    app.port = 0;
    app.baud = 1200;
    app.databits = 8;
    app.stopbits = 1;
    app.parity = 0;
  }
};

TEST_F(Panel, PanelAndMenuMatchTheLayoutInColourAndMonochrome) {
  for (bool colour : {true, false}) {
    start(colour);
    settings();
    setcursor(2, 3);
    drawpanel();
    EXPECT_EQ(cursor().row, 2);
    EXPECT_EQ(cursor().col, 3);
    drawmenu();
    EXPECT_EQ(startpanel(colour).differences(), "") << (colour ? "colour" : "mono");
  }
}

TEST_F(Panel, LinesThatAreOnShowInValueAttributeFromTheFirstDrawing) {
  for (bool colour : {true, false}) {
    start(colour);
    settings();
    app.rtsstate = 1;
    app.dsrstate = 1;
    app.ristate = -6;  // a failure code counts as on
    drawpanel();
    drawmenu();
    ExpectedPage e = startpanel(colour);
    e.text(5, 20, "RTS", kValue);
    e.text(5, 61, "DSR", kValue);
    e.text(5, 70, "RI", kValue);
    EXPECT_EQ(e.differences(), "") << (colour ? "colour" : "mono");
  }
}

TEST_F(Panel, SettingsLineFields) {
  struct Case {
    uint16_t portcount;
    int16_t port, baud, databits, parity, stopbits;
    const char* row3;  // columns 6 to 72
  };
  const Case cases[] = {
      {1, 0, 1200, 8, 0, 1,
       "Port: COM1 of 2  Options:  1200 Baud, 8 Data,    No Parity,  1 Stop"},
      {0, 0, 150, 7, 1, 2,
       "Port: COM1 of 1  Options:   150 Baud, 7 Data,   Odd Parity,  2 Stop"},
      {0xFFFF, 1, 19200, 8, 2, 1,
       "Port: COM2 of 0  Options: 19200 Baud, 8 Data,  Even Parity,  1 Stop"},
      {1, 2, 9600, 8, 3, 1,
       "Port: COM3 of 2  Options:  9600 Baud, 8 Data, Space Parity,  1 Stop"},
      {1, 7, 300, 8, 4, 1,
       "Port: COM4 of 2  Options:   300 Baud, 8 Data,  Mark Parity,  1 Stop"},
  };
  for (const Case& c : cases) {
    start(true);
    app.portcount = c.portcount;
    app.port = c.port;
    app.baud = c.baud;
    app.databits = c.databits;
    app.parity = c.parity;
    app.stopbits = c.stopbits;
    drawpanel();
    EXPECT_EQ(row(3, 6, 67), c.row3);
    EXPECT_TRUE(attrs(3, 52, 5, 0x1F));
  }
}

TEST_F(Panel, UnknownParityLeavesTheFieldAsItWas) {
  settings();
  app.parity = 4;
  drawpanel();
  app.parity = 5;
  app.baud = 2400;
  showoptions();
  EXPECT_EQ(row(3, 32, 5), " 2400");
  EXPECT_EQ(row(3, 52, 5), " Mark");
}

TEST_F(Panel, NextPortWrapsByThePortCount) {
  struct Case {
    uint16_t portcount;
    std::vector<std::string> shown;  // after each F2 step from COM1
  };
  const Case cases[] = {
      {1, {"COM2", "COM1", "COM2"}},
      {0, {"COM1", "COM1"}},
      {0xFFFF, {"COM2", "COM3", "COM4", "COM4", "COM4"}},
  };
  for (const Case& c : cases) {
    start(true);
    settings();
    app.portcount = c.portcount;
    drawpanel();
    setcursor(12, 34);
    for (size_t i = 0; i < c.shown.size(); ++i) {
      nextport();
      EXPECT_EQ(row(3, 12, 4), c.shown[i]) << "portcount " << c.portcount << " step " << i;
    }
    EXPECT_EQ(cursor().row, 12);
    EXPECT_EQ(cursor().col, 34);
    if (c.portcount == 0xFFFF) {
      EXPECT_EQ(app.port, 5);
    }
  }
}

TEST_F(Panel, ModemPollRedrawsChangedLinesAndNamesTheLast) {
  ScriptedPeer& peer = openscripted();
  settings();
  drawpanel();
  setcursor(15, 40);
  EXPECT_EQ(pollmodem(), 0);

  peer.setdsr(true);
  peer.setri(true);
  settle();
  EXPECT_EQ(pollmodem(), 4);
  EXPECT_EQ(app.dsrstate, 1);
  EXPECT_EQ(app.ristate, 1);
  EXPECT_EQ(attr(5, 61), 0x1F);
  EXPECT_EQ(attr(5, 70), 0x1F);
  EXPECT_EQ(attr(5, 56), 0x17);
  EXPECT_EQ(cursor().row, 15);
  EXPECT_EQ(cursor().col, 40);

  // No change: nothing is drawn.
  putstring(0x70, 5, 61, "DSR");
  EXPECT_EQ(pollmodem(), 0);
  EXPECT_EQ(attr(5, 61), 0x70);

  peer.setdsr(false);
  peer.setcd(true);
  settle();
  EXPECT_EQ(pollmodem(), 3);
  EXPECT_EQ(attr(5, 61), 0x17);
  EXPECT_EQ(attr(5, 66), 0x1F);
}

TEST_F(Panel, ModemPollOfAClosedPortShowsEveryLineOn) {
  settings();
  app.port = 1;  // nothing open there
  drawpanel();
  EXPECT_EQ(pollmodem(), 4);
  EXPECT_LT(app.ctsstate, 0);
  for (int col : {56, 61, 66, 70}) EXPECT_EQ(attr(5, col), 0x1F) << col;
}

}  // namespace
}  // namespace quolan::test
