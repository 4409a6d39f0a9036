// The panel cell for cell: every character and attribute of the drawn page
// against the layout, in colour and in monochrome.
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

using namespace layout;

// Attributes by role, colour then monochrome.
struct Role {
  // An attribute byte holds the background in its high half and the foreground in its low half:
  // 0x17 is light grey on blue.
  uint8_t colour, mono;
};
// In monochrome the clear, text and label roles share 0x07, and the other three share 0x0F. A
// mix-up within such a group shows only in the colour run, which is why the full page is compared
// in both.
constexpr Role kClear{0x17, 0x07}, kText{0x17, 0x07}, kLabel{0x1A, 0x07}, kValue{0x1F, 0x0F},
    kStatus{0x19, 0x0F}, kWindow{0x0F, 0x0F};

// The page as the layout says it must be.
class ExpectedPage {
 public:
  // The two arrays have no initial values, so the constructor fills every cell before anything is
  // drawn over it.
  explicit ExpectedPage(bool colour) : colour_(colour) { fill(0, 0, 24, 79, kClear); }
  // Both ends are included, so 0, 0, 24, 79 covers the whole page.
  void fill(int top, int left, int bottom, int right, Role r, char ch = ' ') {
    for (int row = top; row <= bottom; ++row)
      for (int col = left; col <= right; ++col) set(row, col, ch, r);
  }
  // Replaces character and attribute together, so a later call wins over an earlier one. Callers
  // keep `s` within its row.
  void text(int row, int col, const std::string& s, Role r) {
    for (size_t i = 0; i < s.size(); ++i) set(row, col + int(i), s[i], r);
  }
  // Characters only: the cells keep the attribute they hold.
  void glyphs(int row, int col, const std::string& s) {
    // The cast turns line-drawing bytes above 0x7F into 0 to 255 even where char is signed.
    for (size_t i = 0; i < s.size(); ++i) ch_[row][col + i] = uint8_t(s[i]);
  }
  // Blanks the inside as well as drawing the border, so a box has to come before the text that
  // stands in it.
  void box(const Rect& b, Role r) {
    fill(b.top, b.left, b.bottom, b.right, r);
    // The two corners are added separately, so the rectangle must be at least two cells wide.
    const std::string across(size_t(b.width() - 2), '\xC4');
    glyphs(b.top, b.left, "\xDA" + across + "\xBF");
    // The corner rows are left out here; the side strokes would overwrite the corners.
    for (int row = b.top + 1; row < b.bottom; ++row) {
      glyphs(row, b.left, "\xB3");
      glyphs(row, b.right, "\xB3");
    }
    glyphs(b.bottom, b.left, "\xC0" + across + "\xD9");
  }
  // Every row that differs, as expected/got text and attribute lines.
  std::string differences(int top = 0, int bottom = 24) const {
    // Stays empty when the pages agree. Tests compare it with "", and a failure then prints every
    // differing row by itself.
    std::string out;
    for (int row = top; row <= bottom; ++row) {
      std::string want, got, wantattr, gotattr;
      bool same = true;
      for (int col = 0; col < kCols; ++col) {
        want += char(ch_[row][col]);
        got += char(page().ch(row, col));
        // Two hex digits, a blank and the closing NUL fill the four bytes exactly.
        char a[4], b[4];
        snprintf(a, sizeof a, "%02X ", attr_[row][col]);
        snprintf(b, sizeof b, "%02X ", page().attr(row, col));
        wantattr += a;
        gotattr += b;
        // Works on the raw bytes of both pages; the strings are built only for the message.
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
  // Later calls draw over earlier ones, so the order runs from areas to what stands in them. Tests
  // that expect another state take this page and write over the few cells that differ.
  ExpectedPage e(colour);
  e.text(kBanner.row, kBanner.col, " QUOLAN - a serial line monitor ", kLabel);
  const Rect& w = kDataWindow;
  e.fill(w.top, w.left, w.bottom, w.right, kWindow);
  // One cell further out than the window on each side. Drawn as characters only, the frame keeps
  // the clear attribute of the page and not that of the window.
  const Rect frame = w.around();
  e.glyphs(frame.top, frame.left, std::string(size_t(frame.width()), '\xB1'));
  e.glyphs(frame.bottom, frame.left, std::string(size_t(frame.width()), '\xB1'));
  for (int row = w.top; row <= w.bottom; ++row) {
    e.glyphs(row, frame.left, "\xB1");
    e.glyphs(row, frame.right, "\xB1");
  }
  e.text(kTitle.row, kTitle.col, "Communication Display", kLabel);

  e.text(kSettingsRow, kPortLabelCol, "Port:", kLabel);
  e.glyphs(kSettingsRow, kPortCountCol, "of 2");
  e.text(kSettingsRow, kPortCol, "COM1", kValue);
  e.text(kSettingsRow, kOptionsLabelCol, "Options:", kLabel);
  e.text(kSettingsRow, kBaud.labelcol, "Baud,", kText);
  e.text(kSettingsRow, kData.labelcol, "Data,", kText);
  e.text(kSettingsRow, kParity.labelcol, "Parity,", kText);
  e.text(kSettingsRow, kStop.labelcol, "Stop", kText);
  // Rates are aligned to the right in their five cells, so four digits need a leading blank.
  e.text(kSettingsRow, kBaud.col, " 1200", kValue);
  e.text(kSettingsRow, kData.col, "8", kValue);
  e.text(kSettingsRow, kParity.col, "   No", kValue);
  e.text(kSettingsRow, kStop.col, "1", kValue);

  e.text(kLineRow, kSendStatusCol, "Send Status:", kLabel);
  // The box is drawn in the value attribute, and the name then goes over its inside in the text
  // attribute, which is how a line that is off looks.
  e.box(kRtsBox, kValue);
  e.text(kLineRow, kRtsCol, "RTS", kText);
  e.box(kDtrBox, kValue);
  e.text(kLineRow, kDtrCol, "DTR", kText);
  e.text(kLineRow, kReceiveCol, "(receive)", kStatus);
  // One box holds all four input lines, so it has to come before their names.
  e.box(kInputBox, kStatus);
  e.text(kLineRow, kCtsCol, "CTS", kText);
  e.text(kLineRow, kDsrCol, "DSR", kText);
  e.text(kLineRow, kCdCol, "CD", kText);
  e.text(kLineRow, kRiCol, "RI", kText);

  e.box(kMenuBox, kValue);
  // Joins the rule to the box by replacing its side strokes with tees. Only the characters change,
  // so the box keeps its attribute.
  e.glyphs(kMenuRuleRow, kMenuBox.left,
           "\xC3" + std::string(size_t(kMenuBox.width() - 2), '\xC4') + "\xB4");
  e.text(kMenuTitle.row, kMenuTitle.col, "MENU", kLabel);
  const char* entries[] = {"-Help",  "-Port", "-Options", "-RTS",         "-DTR",
                           "-ASCII", "-Send", "-Capture", "-Handshaking", "-Quit"};
  for (int fkey = 1; fkey <= 10; ++fkey) {
    // Each key stands right before its entry.
    const std::string key = "F" + std::to_string(fkey);
    // Aligned to the right against the entry: F1 starts two cells before it, F10 three.
    e.text(menurow(fkey), kMenuEntryCol - int(key.size()), key, kLabel);
    e.text(menurow(fkey), kMenuEntryCol, entries[fkey - 1], kValue);
  }
  return e;
}

// settings() sets up just what startpanel() describes. Tests that want something else change `app`
// after calling it and before drawing.
class Panel : public DisplayTest {
 protected:
  void settings() {
    // Two mapped ports give the "of 2" on the settings line.
    mapports({"loop", "loop"});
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
    // An arbitrary position; drawpanel() has to leave the cursor there. It is checked before
    // drawmenu() runs, so the result speaks for the panel alone.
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
    // Set before the first drawing, so the drawing itself must look at the states, with no poll to
    // correct it afterwards.
    app.rtsstate = 1;
    app.dsrstate = 1;
    app.ristate = -6;  // a failure code counts as on
    drawpanel();
    drawmenu();
    // Starts from the page with every line off, so the comparison also proves that CTS, CD and the
    // two boxes did not change.
    ExpectedPage e = startpanel(colour);
    e.text(kLineRow, kRtsCol, "RTS", kValue);
    e.text(kLineRow, kDsrCol, "DSR", kValue);
    e.text(kLineRow, kRiCol, "RI", kValue);
    EXPECT_EQ(e.differences(), "") << (colour ? "colour" : "mono");
  }
}

TEST_F(Panel, SettingsLineFields) {
  // `port` counts from 0, so 0 reads COM1, and the stored 7 reads COM4. The number after "of"
  // counts mapped ports and is not the highest one: ports 1 and 3 mapped give "COM3 of 2".
  struct Case {
    std::vector<std::string> map;  // COM1.. ("" nothing mapped)
    int16_t port;
    int32_t baud;
    int16_t databits, parity, stopbits;
    const char* row3;  // from the port's label to the end of the row's text
  };
  const Case cases[] = {
      {{"loop", "loop"},
       0,
       1200,
       8,
       0,
       1,
       "Port: COM1 of 2  Options:  1200 Baud, 8 Data,    No Parity,  1 Stop"},
      {{"loop"},
       0,
       150,
       7,
       1,
       2,
       "Port: COM1 of 1  Options:   150 Baud, 7 Data,   Odd Parity,  2 Stop"},
      {{},
       1,
       19200,
       8,
       2,
       1,
       "Port: COM2 of 0  Options: 19200 Baud, 8 Data,  Even Parity,  1 Stop"},
      {{"loop", "", "loop"},
       2,
       9600,
       8,
       3,
       1,
       "Port: COM3 of 2  Options:  9600 Baud, 8 Data, Space Parity,  1 Stop"},
      {{"loop", "loop"},
       7,
       300,
       8,
       4,
       1,
       "Port: COM4 of 2  Options:   300 Baud, 8 Data,  Mark Parity,  1 Stop"},
      {{"", "loop", "", "loop"},
       1,
       115200,
       8,
       0,
       1,
       "Port: COM2 of 2  Options:115200 Baud, 8 Data,    No Parity,  1 Stop"},
      {{"loop", "loop", "loop", "loop"},
       3,
       2000000,
       8,
       0,
       1,
       "Port: COM4 of 4  Options: 2000k Baud, 8 Data,    No Parity,  1 Stop"},
  };
  for (const Case& c : cases) {
    start(true);
    mapports(c.map);
    app.port = c.port;
    app.baud = c.baud;
    app.databits = c.databits;
    app.parity = c.parity;
    app.stopbits = c.stopbits;
    drawpanel();
    // Reads just as many cells as the expected text has, which makes every blank between the
    // fields count. At 115200 the blank after "Options:" is gone, and 2000000 reads 2000k.
    EXPECT_EQ(row(kSettingsRow, kPortLabelCol, int(std::strlen(c.row3))), c.row3);
    EXPECT_TRUE(attrs(kSettingsRow, kParity.col, kParity.width, 0x1F));
  }
}

TEST_F(Panel, UnknownParityLeavesTheFieldAsItWas) {
  settings();
  // Draws a known name first, so there is something in the field to be left alone. The rate is
  // changed together with the parity to show that the rest of the row is still redrawn.
  app.parity = 4;
  drawpanel();
  app.parity = 5;
  app.baud = 2400;
  showoptions();
  EXPECT_EQ(row(kSettingsRow, kBaud.col, kBaud.width), " 2400");
  EXPECT_EQ(row(kSettingsRow, kParity.col, kParity.width), " Mark");
}

TEST_F(Panel, NextPortStepsThroughTheMappedPortsAndWraps) {
  // `from` counts from 0 while the names count from 1.
  struct Case {
    std::vector<std::string> map;  // COM1.. ("" nothing mapped)
    int16_t from;
    std::vector<std::string> shown;  // after each F2 step
  };
  const Case cases[] = {
      {{"loop", "loop"}, 0, {"COM2", "COM1", "COM2"}},
      {{"loop"}, 0, {"COM1", "COM1"}},
      {{"loop", "", "loop"}, 0, {"COM3", "COM1", "COM3"}},
      {{"", "loop"}, 1, {"COM2", "COM2"}},
      {{"", "loop", "", "loop"}, 1, {"COM4", "COM2", "COM4"}},
      {{"loop", "loop", "loop", "loop"}, 0, {"COM2", "COM3", "COM4", "COM1"}},
      // A stored port beyond the map comes back to the first mapped one.
      {{"loop", "loop"}, 3, {"COM1", "COM2"}},
  };
  for (const Case& c : cases) {
    start(true);
    settings();
    mapports(c.map);
    app.port = c.from;
    drawpanel();
    setcursor(12, 34);
    // With only COM2 and COM4 mapped and a start at index 1, the first step skips the gap to COM4,
    // the second wraps to COM2, and the third shows COM4 again. A single mapped port steps to
    // itself.
    for (size_t i = 0; i < c.shown.size(); ++i) {
      nextport();
      EXPECT_EQ(row(kSettingsRow, kPortCol, 4), c.shown[i])
          << testing::PrintToString(c.map) << " step " << i;
    }
    EXPECT_EQ(cursor().row, 12);
    EXPECT_EQ(cursor().col, 34);
  }
}

TEST_F(Panel, ModemPollRedrawsChangedLinesAndNamesTheLast) {
  // The port is opened before settings() maps the ports again. The polls below still follow this
  // device.
  ScriptedPeer& peer = openscripted();
  settings();
  drawpanel();
  setcursor(15, 40);
  // The states agree with the drawn panel, so the first poll reports no change.
  EXPECT_EQ(pollmodem(), 0);

  peer.setdsr(true);
  peer.setri(true);
  settle();
  // The lines number from 1 in the order CTS, DSR, CD, RI. DSR and RI both changed, and the later
  // one, 4, is returned.
  EXPECT_EQ(pollmodem(), 4);
  EXPECT_EQ(app.dsrstate, 1);
  EXPECT_EQ(app.ristate, 1);
  EXPECT_EQ(attr(kLineRow, kDsrCol), 0x1F);
  EXPECT_EQ(attr(kLineRow, kRiCol), 0x1F);
  EXPECT_EQ(attr(kLineRow, kCtsCol), 0x17);
  EXPECT_EQ(cursor().row, 15);
  EXPECT_EQ(cursor().col, 40);

  // No change: nothing is drawn.
  putstring(0x70, kLineRow, kDsrCol, "DSR");
  // The odd attribute written over DSR serves as a marker: a redraw would replace it, so its
  // survival shows that the poll left the name alone.
  EXPECT_EQ(pollmodem(), 0);
  EXPECT_EQ(attr(kLineRow, kDsrCol), 0x70);

  peer.setdsr(false);
  peer.setcd(true);
  settle();
  // DSR went off and CD came on. The last change in line order is CD, so the answer is 3, and both
  // names must be redrawn.
  EXPECT_EQ(pollmodem(), 3);
  EXPECT_EQ(attr(kLineRow, kDsrCol), 0x17);
  EXPECT_EQ(attr(kLineRow, kCdCol), 0x1F);
}

TEST_F(Panel, ModemPollOfAClosedPortShowsEveryLineOn) {
  settings();
  app.port = 1;  // nothing open there
  drawpanel();
  // The failure code differs from the stored 0 on all four lines, so each counts as changed and
  // the last one, RI, gives 4.
  EXPECT_EQ(pollmodem(), 4);
  // The negative code itself is stored as the state and, not being zero, is drawn as on.
  EXPECT_LT(app.ctsstate, 0);
  for (int col : {kCtsCol, kDsrCol, kCdCol, kRiCol}) EXPECT_EQ(attr(kLineRow, col), 0x1F) << col;
}

}  // namespace
}  // namespace quolan::test
