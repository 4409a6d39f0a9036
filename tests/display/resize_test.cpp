// The display at the terminal's size: the panel at 80x24 and larger, a
// change of size while it runs (with a dialog or a help page open too), the
// data window laid out anew at its new width, and the zoomed window.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "display/datawindow.h"
#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "support/datapage.h"

namespace quolan::test {
namespace {

using namespace layout;

// CR LF lines as a board's log has them; line `wide` is 100 characters.
std::string lines(int from, int to, int wide = -1) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %03d", i);
    out += line;
    if (i == wide) out += std::string(92, '=');
    out += "\r\n";
  }
  return out;
}

class Resize : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
    writefile("QUOLAN.DEF", std::string("\0\0\x00\x4B\x08\0\x01\0\0\0", 10));  // 19200
  }
  void TearDown() override {
    giveviewoptions(ViewOptions{});
    resetdataview();
    DisplayTest::TearDown();
  }
  void options(bool text) {
    ViewOptions o;
    o.text = text;
    giveviewoptions(o);
  }
  std::string status() { return trimmed(row(now().legendrow)); }
  bool pagesize(int rows, int cols) { return page().rows == rows && page().cols == cols; }
};

// The fixed parts of the panel: rows 0 to 7 and the menu box, as cells.
std::vector<uint8_t> fixedparts() {
  std::vector<uint8_t> cells;
  for (int r = 0; r < 8; ++r) {
    uint8_t row[kPageWidth * 2];
    readcells(r, 0, kPageWidth, row);
    cells.insert(cells.end(), row, row + sizeof row);
  }
  for (int r = kMenuBox.top; r <= kMenuBox.bottom; ++r) {
    uint8_t row[kMenuBox.width() * 2];
    readcells(r, kMenuBox.left, kMenuBox.width(), row);
    cells.insert(cells.end(), row, row + sizeof row);
  }
  return cells;
}

struct SizeCase {
  int rows, cols;
  int pagerows;  // the page: 25 rows at least
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.cols << "x" << c.rows; }

class PanelAtSize : public Resize, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PanelAtSize, FixedPartsKeepTheirPlacesTheWindowGrowsTheLastRowsAreTheDialogs) {
  const SizeCase& c = GetParam();
  sermapscripted(0);
  // The panel at 80x25 first, as the reference.
  std::vector<uint8_t> reference;
  term_.key(keys::f10, 50 * kMs);
  timeline_.at(later(30 * kMs), [&] { reference = fixedparts(); });
  ASSERT_EQ(commdisplay(), 0);

  start(true);
  term_.setsize(c.rows, c.cols);
  sermapscripted(0);
  term_.key(keys::f7, 50 * kMs).key(keys::esc, 50 * kMs).key(keys::f10, 50 * kMs);
  std::string caption, legend;
  term_.onkey = [&](KeyCode k) {
    if (k != keys::esc) return;
    caption = row(c.pagerows - 2, kSendHalf.captioncol, 10);
    legend = row(c.pagerows - 1, kLegendCol, 8);
  };
  timeline_.at(later(30 * kMs), [&] {
    EXPECT_TRUE(pagesize(c.pagerows, c.cols));
    EXPECT_EQ(page().spare, kSpareRow);
    EXPECT_EQ(row(kSpareRow), std::string(size_t(c.cols), ' '));
    EXPECT_TRUE(fixedparts() == reference);
    // The window's frame of shading: a margin of two columns at the
    // right, the dialog rows under it.
    const Rect frame = now().datawindow.around();
    EXPECT_EQ(frame.right, c.cols - 3);
    EXPECT_EQ(frame.bottom, c.pagerows - 3);
    EXPECT_EQ(row(frame.bottom, frame.left, frame.width()),
              std::string(size_t(frame.width()), '\xB1'));
    EXPECT_EQ(ch(frame.top + 1, frame.right), 0xB1);
    EXPECT_TRUE(attrs(frame.top + 1, frame.left + 1, frame.width() - 2, app.windowattr));
    // Before the first key the row names the way out as well.
    EXPECT_EQ(status(), " COM1 scripted  F10 quits");
  });
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(caption, "Send File:");
  EXPECT_EQ(legend, "F1 -help");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PanelAtSize,
                         ::testing::Values(SizeCase{24, 80, 25}, SizeCase{25, 80, 25},
                                           SizeCase{40, 120, 40}, SizeCase{60, 200, 60}));

TEST_F(Resize, AResizeDrawsThePanelAnewWithWhatItShowedKept) {
  ScriptedPeer& peer = sermapscripted(0);
  timeline_.at(later(10 * kMs), [&] { peer.send(lines(1, 5)); });
  // A capture file (its name on the file row; RTS and DTR on after the
  // dialog) and CTS risen.
  term_.key(keys::f8, 100 * kMs).text("cap.bin").key(keys::enter);
  timeline_.at(later(200 * kMs), [&] { peer.setcts(true); });
  term_.resize(40, 120, 200 * kMs).key(keys::f9, 100 * kMs).key(keys::f10, 100 * kMs);
  std::string settings80, lines80, filerow80;
  std::vector<std::string> window120;
  std::string settings120, lines120, filerow120, status120;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::resize) {
      settings80 = row(kSettingsRow, 0, 80);
      lines80 = row(kLineRow, 0, 80);
      filerow80 = row(kFileRow, 0, 80);
    } else if (k == keys::f9) {
      window120 = windowrows();
      settings120 = row(kSettingsRow);
      lines120 = row(kLineRow);
      filerow120 = row(38);
      status120 = status();
      EXPECT_EQ(attr(kLineRow, kRtsCol), app.valueattr);
      EXPECT_EQ(attr(kLineRow, kCtsCol), app.valueattr);
    }
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(trimmed(filerow80), " Save in File: CAP.BIN");
  EXPECT_EQ(settings120, settings80 + std::string(40, ' '));
  EXPECT_EQ(lines120, lines80 + std::string(40, ' '));
  EXPECT_EQ(filerow120, filerow80 + std::string(40, ' '));
  EXPECT_EQ(status120, " COM1 scripted");
  // The plain view shows CR and LF as glyphs: the stream on one row of 97.
  ASSERT_EQ(window120.size(), 1u);
  EXPECT_EQ(window120[0].substr(0, 8), "line 001");
  EXPECT_EQ(window120[0].size(), 50u);
  // F9 after the resize moves the marker on the redrawn box.
  EXPECT_EQ(ch(kMarkerRow, kCdMarker), '*');
}

TEST_F(Resize, TheTextViewLaysItsKeptLinesOutAtTheNewWidth) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  timeline_.at(later(10 * kMs), [&] { peer.send(lines(1, 40, 38)); });
  term_.resize(50, 160, 1000 * kMs).key(keys::pgup, 50 * kMs);
  term_.resize(25, 80, 50 * kMs).key(keys::f10, 50 * kMs);
  std::vector<std::string> wide, back, narrow;
  std::string backstatus;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::pgup) wide = windowrows();
    if (k == keys::resize && page().cols == 160) {
      back = windowrows();
      backstatus = status();
    }
    if (k == keys::f10) narrow = windowrows();
  };
  EXPECT_EQ(commdisplay(), 0);
  // At 160 columns the window is 137 wide and 38 high: the 100-character
  // line is one row; the window ends with the stream (and the empty row of
  // the data cursor), the three rows above it kept.
  ASSERT_EQ(wide.size(), 37u);
  EXPECT_EQ(wide[0], "line 004");
  EXPECT_EQ(wide[34], "line 038" + std::string(92, '='));
  EXPECT_EQ(wide[35], "line 039");
  EXPECT_EQ(wide[36], "line 040");
  // PgUp there went back as far as was kept.
  ASSERT_EQ(back.size(), 38u);
  EXPECT_EQ(back[0], "line 001");
  EXPECT_NE(backstatus.find("3 of 41 rows back"), std::string::npos) << backstatus;
  // At 57 columns the line is two rows again, and the resize went live.
  ASSERT_EQ(narrow.size(), 12u);
  EXPECT_EQ(narrow[0], "line 030");
  EXPECT_EQ(narrow[8], "line 038" + std::string(49, '='));
  EXPECT_EQ(narrow[9], std::string(43, '='));
  EXPECT_EQ(narrow[10], "line 039");
  EXPECT_EQ(narrow[11], "line 040");
  EXPECT_EQ(datawindow::rowsback(), 0);
}

TEST_F(Resize, HexWrapsAtTheWindowsRightEdge) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.setsize(40, 120);
  term_.key(keys::f6, 10 * kMs).key(keys::f6, 10 * kMs).key(keys::f10, 500 * kMs);
  timeline_.at(later(100 * kMs), [&] { peer.send(std::string(60, 'A')); });
  EXPECT_EQ(commdisplay(), 0);
  // 120 digits in a window 97 wide: the second row starts inside a byte.
  std::string hex;
  for (int i = 0; i < 60; ++i) hex += "41";
  EXPECT_EQ(windowrows(), (std::vector<std::string>{hex.substr(0, 97), hex.substr(97)}));
}

TEST_F(Resize, WhileADialogIsOpenThePageWaitsAndTheDialogWorks) {
  sermapscripted(0);
  term_.key(keys::f8, 10 * kMs).resize(40, 120, 50 * kMs);
  term_.text("new.log", 10 * kMs).key(keys::enter, 10 * kMs).key(keys::f10, 100 * kMs);
  bool waited = false;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::enter) waited = pagesize(25, 80) && row(kFileRow, 1, 13) == "Save in File:";
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_TRUE(waited) << "the dialog kept its page";
  EXPECT_TRUE(pagesize(40, 120));
  EXPECT_EQ(trimmed(row(38, 0, 40)), " Save in File: NEW.LOG");
  EXPECT_EQ(status(), " COM1 scripted");
  EXPECT_TRUE(std::filesystem::exists("NEW.LOG"));
}

TEST_F(Resize, AHelpPageFollowsTheSizeAndThePanelComesBackAtIt) {
  sermapscripted(0);
  writefile("quolan.hlp", "first line of help\r\n");
  term_.key(keys::f1, 10 * kMs).resize(40, 120, 50 * kMs).key('x', 50 * kMs);
  term_.key(keys::f10, 50 * kMs);
  bool helpshown = false;
  term_.onkey = [&](KeyCode k) {
    if (k == 'x')
      helpshown = pagesize(40, 120) && row(0) == "first line of help" + std::string(102, ' ');
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_TRUE(helpshown);
  EXPECT_TRUE(pagesize(40, 120));
  EXPECT_EQ(row(kTitle.row, kTitle.col, 21), "Communication Display");
  EXPECT_EQ(status(), " COM1 scripted");
}

TEST_F(Resize, NothingIsLostAcrossResizes) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  const std::string flood = lines(1, 400);
  app.capturefile = std::fopen("flood.cap", "wb+");
  timeline_.at(later(10 * kMs), [&] { peer.send(flood); });
  // 6 kB at 19200 baud: about 3 s; resizes all the way through.
  const int sizes[][2] = {{50, 160}, {25, 80}, {24, 80}, {60, 200}, {40, 120}, {25, 80}};
  for (const auto& s : sizes) term_.resize(s[0], s[1], 450 * kMs);
  term_.key(keys::f10, 1000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(readfile("flood.cap"), flood);
  const std::vector<std::string> rows = windowrows();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], "line 389");
  EXPECT_EQ(rows[11], "line 400");
}

TEST_F(Resize, APlainViewKeepsWhatItShowsInTheNewWindow) {
  ScriptedPeer& peer = sermapscripted(0);
  const std::string stream(300, 'p');
  timeline_.at(later(10 * kMs), [&] { peer.send(stream); });
  term_.resize(40, 120, 500 * kMs).resize(25, 80, 50 * kMs).key(keys::f10, 50 * kMs);
  std::string wide;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::resize && page().cols == 80) wide = windowstream();
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(wide, stream) << "97 to a row at 120 columns";
  EXPECT_EQ(windowrows().size(), 6u);
  EXPECT_EQ(windowstream(), stream);
  EXPECT_EQ(app.datarow, kDataWindow.top + 5);
  EXPECT_EQ(app.datacol, kDataWindow.left + 300 - 5 * 57);
}

// Zoom: the data window alone, the status line with the line's settings and
// modem lines; the same key again, or any key for the panel, brings the
// panel back as it was.
TEST_F(Resize, ZoomShowsTheWindowAloneAndReturnsToThePanelAsItWas) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  term_.setsize(40, 120);
  timeline_.at(later(10 * kMs), [&] { peer.send(lines(1, 3, 2)); });
  term_.key(keys::f4, 200 * kMs).key(keys::zoom, 50 * kMs).key(keys::zoom, 100 * kMs);
  term_.key(keys::f10, 50 * kMs);
  std::vector<uint8_t> panel;
  std::vector<std::string> zoomed;
  std::string zoomstatus;
  bool rtsbright = false, ctsdim = false, windowfull = false;
  term_.onkey = [&](KeyCode k) {
    if (k != keys::zoom) return;
    if (!now().zoom) {
      panel = page().bytes;
      return;
    }
    zoomed = windowrows();
    zoomstatus = status();
    const size_t rts = zoomstatus.find(" RTS"), cts = zoomstatus.find(" CTS");
    rtsbright = rts != std::string::npos && attr(39, int(rts) + 1) == app.valueattr;
    ctsdim = cts != std::string::npos && attr(39, int(cts) + 1) == app.textattr;
    windowfull = now().datawindow == Rect{0, 0, 38, 119} && attrs(38, 0, 120, app.windowattr);
  };
  EXPECT_EQ(commdisplay(), 0);
  ASSERT_EQ(zoomed.size(), 3u);
  EXPECT_EQ(zoomed[1], "line 002" + std::string(92, '=')) << "one row at 120 columns";
  EXPECT_EQ(zoomstatus, " COM1 scripted  19200 8N1  RTS DTR CTS DSR CD RI  text");
  EXPECT_TRUE(rtsbright);
  EXPECT_TRUE(ctsdim);
  EXPECT_TRUE(windowfull);
  EXPECT_FALSE(now().zoom);
  EXPECT_TRUE(page().bytes == panel);
}

TEST_F(Resize, AFunctionKeyLeavesTheZoomFirst) {
  sermapscripted(0);
  term_.key(keys::zoom, 10 * kMs).key(keys::f6, 50 * kMs).key(keys::f10, 50 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_FALSE(now().zoom);
  EXPECT_EQ(row(kViewName.row, kViewName.col, 7), "Decimal");
  EXPECT_EQ(row(kTitle.row, kTitle.col, 21), "Communication Display");
}

// The panel's line fields are not drawn into the zoomed window: a modem
// line that changes and the flow control's RTS and DTR show on the status
// line.
TEST_F(Resize, WhileZoomedTheLinesChangeOnTheStatusLineOnly) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.key(keys::f4, 10 * kMs).key(keys::f5, 10 * kMs).key(keys::zoom, 10 * kMs);
  term_.key(keys::f10, 4000 * kMs);
  int slow = 1;
  timeline_.at(later(100 * kMs), [&] {
    peer.setcts(true);
    // One slow pass lets the receive ring fill past the hold point: the
    // flow control drops RTS and DTR, and raises them once it drained.
    peer.send(std::string(4000, 'r'));
    clock_.cost = [&]() -> int64_t { return slow-- > 0 ? 2500 * kMs : 20'000; };
  });
  timeline_.at(later(3500 * kMs), [&] { peer.setdsr(true); });
  std::string window, zoomstatus;
  term_.onkey = [&](KeyCode k) {
    if (k != keys::f10) return;
    window = windowstream();
    zoomstatus = status();
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(window.find_first_not_of('r'), std::string::npos) << window;
  EXPECT_EQ(zoomstatus, " COM1 scripted  19200 8N1  RTS DTR CTS DSR CD RI");
  const int at = int(zoomstatus.find(" CTS")) + 1;
  EXPECT_EQ(attr(kLegendRow, at), app.valueattr);
  EXPECT_EQ(attr(kLegendRow, at - 4), app.valueattr) << "DTR back on";
  EXPECT_EQ(attr(kLegendRow, at + 4), app.valueattr) << "DSR on";
  EXPECT_EQ(attr(kLegendRow, at + 8), app.textattr) << "CD off";
}

TEST_F(Resize, ASendFileThatEndsWhileZoomedLeavesItsHalfBlank) {
  sermapscripted(0);
  // About 2.6 s at 19200 baud.
  writefile("a.bin", std::string(5000, 's'));
  term_.key(keys::f7, 10 * kMs).text("a.bin").key(keys::enter).key(keys::zoom, 10 * kMs);
  term_.key(keys::zoom, 4000 * kMs).key(keys::f10, 50 * kMs);
  std::string sending;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::zoom && !now().zoom)
      sending = trimmed(row(kFileRow, kSendHalf.from, kHalfWidth));
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(sending, "Send File:  A.BIN");
  EXPECT_EQ(row(kFileRow, kSendHalf.from, kHalfWidth), std::string(kHalfWidth, ' '));
}

TEST_F(Resize, ACaptureThatFailsWhileZoomedSaysSoOnThePanel) {
  ViewOptions o;
  startdatapage(o);
  app.capturefile = std::fopen("c.bin", "wb+");
  togglezoom();
  ASSERT_TRUE(now().zoom);
  stopcapture(ENOSPC);
  EXPECT_FALSE(now().zoom);
  EXPECT_EQ(trimmed(row(kMessageRow)), "Capture stopped: No space left on device");
  EXPECT_EQ(row(kTitle.row, kTitle.col, 21), "Communication Display");
}

// With -T a line's time stays at its start when the window is laid out
// anew, and CR goes back to after it on the row that has it, to the
// window's left on a row the line goes on in; an event is a row of its own
// at any size, and the log reads the same whatever the window's size.
TEST_F(Resize, ALinesTimeStaysAtItsStartAndCrStopsAfterItAtAnySize) {
  ViewOptions o;
  o.text = true;
  o.stamps = Stamps::delta;
  giveviewoptions(o);
  std::string why;
  ASSERT_TRUE(openlog("log.txt", Stamps::delta, why)) << why;
  ScriptedPeer& peer = sermapscripted(0);
  const std::string p(60, 'p'), w(100, 'w');
  // At 80 columns the line of p wraps; at 160 it is one row again when
  // its CR comes.
  timeline_.at(later(10 * kMs), [&] { peer.send("boot\r\n" + p); });
  timeline_.at(later(300 * kMs), [&] { peer.send("\rQ"); });
  // Zoomed at 160 columns: an event, then a line of 107 cells in one row,
  // which wraps once the zoomed window is 80 wide, before its CR.
  timeline_.at(later(450 * kMs), [&] {
    peer.adderrors({1, 0, 0, 0});
    peer.send("\r\n");
  });
  timeline_.at(later(500 * kMs), [&] { peer.send(w); });
  timeline_.at(later(700 * kMs), [&] { peer.send("\rZ"); });
  term_.resize(40, 160, 200 * kMs).key(keys::zoom, 200 * kMs);
  term_.resize(25, 80, 200 * kMs).key(keys::f10, 200 * kMs);
  std::vector<std::string> wide, narrow;
  bool stampcells = false;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::zoom) wide = windowrows();
    if (k != keys::f10) return;
    narrow = windowrows();
    stampcells = attrs(3, 0, 7, app.statusattr) && attr(4, 0) == app.inverseattr;
  };
  EXPECT_EQ(commdisplay(), 0);
  closelog();
  // A row that starts with its line's time ("+0.000 "), as the text after it.
  const auto after = [](const std::string& r) {
    return r.size() > 7 && r.rfind("+0.", 0) == 0 && r[6] == ' ' ? r.substr(7) : "unstamped " + r;
  };
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(after(wide[0]), "boot");
  EXPECT_EQ(after(wide[1]), "Q" + p.substr(1));
  ASSERT_EQ(narrow.size(), 5u);
  EXPECT_EQ(after(narrow[0]), "boot");
  EXPECT_EQ(after(narrow[1]), "Q" + p.substr(1));
  EXPECT_EQ(narrow[2].rfind("* +", 0), 0u) << narrow[2];
  EXPECT_NE(narrow[2].find(" line errors: framing 1  parity 0"), std::string::npos) << narrow[2];
  EXPECT_EQ(after(narrow[3]), w.substr(0, 73));
  EXPECT_EQ(narrow[4], "Z" + w.substr(0, 26));
  EXPECT_TRUE(stampcells);
  const std::vector<std::string> logged = {
      "# quolan log: COM1 scripted 19200 8N1", "boot", "Q" + p.substr(1),
      "* line errors: framing 1  parity 0  overrun 0  break 0", "Z" + w.substr(1)};
  EXPECT_EQ(loglines("log.txt", false), logged);
}

TEST_F(Resize, At80x24TheZoomedWindowTakesAllTwentyFourRows) {
  sermapscripted(0);
  term_.setsize(24, 80);
  term_.key(keys::zoom, 10 * kMs).key(keys::zoom, 50 * kMs).key(keys::f10, 50 * kMs);
  bool zoomedpage = false;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::zoom && now().zoom)
      zoomedpage = pagesize(24, 80) && now().datawindow == Rect{0, 0, 22, 79} &&
                   status() == " COM1 scripted  19200 8N1  RTS DTR CTS DSR CD RI";
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_TRUE(zoomedpage);
  EXPECT_TRUE(pagesize(25, 80));
}

}  // namespace
}  // namespace quolan::test
