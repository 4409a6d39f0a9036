// The text reading of the ASCII view, the rows the window keeps, sent bytes
// hidden, and the plain views left exactly as they were.
#include <cstdio>
#include <string>
#include <vector>

#include "display/datawindow.h"
#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "display/statusline.h"
#include "display/textreader.h"
#include "support/datapage.h"

namespace quolan::test {
namespace {

using namespace layout;

// The expected rows below rest on this window being 57 columns wide and 13 rows high; another size
// changes nearly every scrolling and wrapping number.
constexpr const Rect& kWindow = kDataWindow;

// The status line from its "text" on (what comes before names the port).
std::string fromtext(const std::string& row) {
  // Searches with the two blanks that part the fields and then skips them. A row without the field
  // gives an empty string, which no expected text equals.
  const size_t at = row.find("  text");
  return at == std::string::npos ? "" : trimmed(row.substr(at + 2));
}

// A boot log as a board prints it: CR LF lines, a UTF-8 line, a coloured
// line, and a prompt that waits at the end without a line break.
std::string bootlog(int lines) {
  // Read as text this makes lines + 3 rows: the numbered ones, the UTF-8 line, the coloured line
  // and the prompt. bootlog(40) is thus 43 rows, the number behind the scrolling tests.
  std::string out;
  for (int i = 0; i < lines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "boot %02d: ok\r\n", i);
    out += line;
  }
  // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
  // the C would become part of it.
  out +=
      "temp 23.5\xC2\xB0"
      "C \xE2\x9C\x93\r\n";
  out += "\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n";
  out += "> ";
  return out;
}

class TextView : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    begin(true);
  }
  // The view options and the data view outlive the fixture, so they are put back before the base
  // class tears down; otherwise the next test would start with these.
  void TearDown() override {
    giveviewoptions(ViewOptions{});
    resetdataview();
    DisplayTest::TearDown();
  }
  // The panel drawn afresh with these options, as the display starts.
  void begin(bool text, bool hidesent = false, bool colour = true) {
    // Hands the options straight to startdatapage. Tests that run the main loop use
    // giveviewoptions instead, since commdisplay starts the page itself.
    start(colour);
    ViewOptions o;
    o.text = text;
    o.hidesent = hidesent;
    startdatapage(o);
  }
  // Feeds one byte at a time; sent is 0 for received bytes and 1 for typed ones. A sequence may be
  // split over several calls, as the reader keeps its place between them. The unsigned char keeps
  // bytes from 0x80 up from turning negative.
  void show(const std::string& bytes, int sent = 0) {
    for (unsigned char b : bytes) showbyte(b, sent);
  }
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> rows;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class TextReading : public TextView, public ::testing::WithParamInterface<ReadCase> {};

// The column is checked as well as the text: after a full row it must stay on the last column,
// with the wrap pending, and not step outside the window.
TEST_P(TextReading, BytesReadAsATerminalWould) {
  const ReadCase& c = GetParam();
  show(c.bytes);
  EXPECT_EQ(windowrows(), c.rows);
  EXPECT_GE(app.datacol, kWindow.left);
  EXPECT_LE(app.datacol, kWindow.right);
}

// Exactly one window row, so the byte after it decides whether the row wraps, ends or is
// corrected.
const std::string k57(57, 'w');

// CR moves without erasing, so "12345", CR, "ab" leaves "ab345". A TAB after one character goes to
// column 8, hence seven blanks. In the last case ESC, "[" and 62 of the 70 digits, 64 bytes in
// all, are swallowed before the reader gives up; the other eight digits and the z are drawn. The
// BEL and NUL case needs its explicit length, or the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    TextView, TextReading,
    ::testing::Values(
        ReadCase{"CR LF is one break", "ab\r\ncd", {"ab", "cd"}},
        ReadCase{"LF CR is one break", "ab\n\rcd", {"ab", "cd"}},
        ReadCase{"a lone LF ends the line", "ab\ncd", {"ab", "cd"}},
        ReadCase{"two CR LF leave an empty row", "ab\r\n\r\ncd", {"ab", "", "cd"}},
        ReadCase{"CR returns over the line", "12345\rab", {"ab345"}},
        ReadCase{"BS steps back one cell", "abc\bX", {"abX"}},
        ReadCase{"BS stops at the first column", "\b\bab", {"ab"}},
        ReadCase{"TAB to the next multiple of 8", "a\tb\tc", {"a       b       c"}},
        ReadCase{"TAB stops at the last column",
                 std::string(56, '-') + "\tx",
                 {std::string(56, '-') + "x"}},
        ReadCase{"BEL and NUL are not drawn", std::string("a\x07\0b", 4), {"ab"}},
        ReadCase{"other controls are their glyphs", "\x01\x7F\x1A", {"\x01\x7F\x1A"}},
        ReadCase{"UTF-8 as code page 437",
                 "23.5\xC2\xB0"
                 "C \xC3\xA9",
                 {"23.5\xF8"
                  "C \x82"}},
        ReadCase{"a character 437 lacks is one stand-in",
                 "ok \xE2\x9C\x93 \xF0\x9F\x98\x80!",
                 {"ok \xFE \xFE!"}},
        ReadCase{"combining marks and selectors take no cell",
                 "e\xCC\x81 \xE2\x9C\x93\xEF\xB8\x8F.",
                 {"e \xFE."}},
        ReadCase{"a broken sequence shows its bytes", "\xC3(\xE2\x82x", {"\xC3(\xE2\x82x"}},
        ReadCase{"overlong forms and surrogates are malformed",
                 "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80",
                 {"\xC0\xAF\xE0\x80\xAF\xED\xA0\x80"}},
        ReadCase{"a lone continuation byte is its glyph", "\x80\xBF", {"\x80\xBF"}},
        ReadCase{"CSI sequences are not drawn",
                 "\x1b[0;32mI (312) wifi\x1b[0m \x1b[2K\x1b[?25l.",
                 {"I (312) wifi ."}},
        ReadCase{"OSC ends at BEL or ST",
                 "\x1b]0;title\x07"
                 "a\x1b]8;;http://x\x1b\\b\x1b]8;;\x1b\\c",
                 {"abc"}},
        ReadCase{"two-byte and charset escapes",
                 "\x1b=\x1b>\x1b(B\x1b"
                 "7ok",
                 {"ok"}},
        ReadCase{"a control breaks off an escape and acts", "\x1b[1\r\nx", {"", "x"}},
        ReadCase{"ESC inside a sequence starts another", "\x1b[3\x1b[mok", {"ok"}},
        ReadCase{"a line as wide as the window and CR LF is one row", k57 + "\r\nx", {k57, "x"}},
        ReadCase{"one more character wraps", k57 + "y", {k57, "y"}},
        ReadCase{"BS undoes a pending wrap", k57 + "\bZ", {std::string(56, 'w') + "Z"}},
        ReadCase{"a sequence that never ends is drawn after its limit",
                 "\x1b[" + std::string(70, '1') + "z",
                 {std::string(8, '1') + "z"}}));

// Only the low half of the attribute follows the colour; the high half stays the direction's
// background. SGR and the attribute number colours differently: red is 31 in SGR but 4 here, blue
// 34 but 1, and a bright colour adds 8, so 91 on grey gives 0x7C.
TEST_F(TextView, SgrColoursTheForegroundWithinTheDirectionsAttribute) {
  show("\x1b[32mg\x1b[31mr\x1b[37mw\x1b[91mR\x1b[38;5;4mb\x1b[0md\x1b[1;4;42mn\x1b[39m.");
  const int top = kWindow.top, left = kWindow.left;
  EXPECT_EQ(window(0), "grwRbdn.");
  EXPECT_EQ(attr(top, left), 0x72);      // green on the received grey
  EXPECT_EQ(attr(top, left + 1), 0x74);  // red
  EXPECT_EQ(attr(top, left + 2), 0x70);  // white on grey would vanish: as received
  EXPECT_EQ(attr(top, left + 3), 0x7C);  // bright red
  EXPECT_EQ(attr(top, left + 4), 0x71);  // 256-colour blue
  EXPECT_EQ(attr(top, left + 5), 0x70);  // reset
  EXPECT_EQ(attr(top, left + 6), 0x70);  // bold, underline and a background change nothing
  // Sent text keeps its own black background; the colour was the received
  // stream's and does not leak into it.
  show("\x1b[36ms", 1);
  // Eight cells are already filled, so the sent s is at left + 8, cyan on its own black, and this
  // x at left + 9. The x is still 0x70: the colour set by the sent stream stays with that stream.
  show("x");
  EXPECT_EQ(attr(top, left + 8), 0x03);
  EXPECT_EQ(attr(top, left + 9), 0x70);
}

// Without colour the sequence is still read and hidden, but the letter keeps the plain received
// attribute.
TEST_F(TextView, MonochromeDropsTheColours) {
  begin(true, false, false);
  show("\x1b[32mg");
  EXPECT_EQ(window(0), "g");
  EXPECT_EQ(attr(kWindow.top, kWindow.left), app.inverseattr);
}

// The two directions share the window but not the reader's state. The received C2 waits while the
// sent a is drawn, and B0 then completes the degree sign. The sent "\x1b[" likewise waits past the
// received b until its own m ends it, so only the c is drawn.
TEST_F(TextView, EachDirectionFinishesItsOwnSequence) {
  show("\xC2");
  show("a", 1);
  show("\xB0");
  show("\x1b[", 1);
  show("b");
  show("mc", 1);
  EXPECT_EQ(window(0),
            "a\xF8"
            "bc");
  EXPECT_EQ(attr(kWindow.top, kWindow.left), app.sentattr);
  EXPECT_EQ(attr(kWindow.top, kWindow.left + 1), app.inverseattr);
}

// Of 43 rows the last 13 show, so the top one is row 30, "boot 30". The cursor rests on the
// prompt's second cell, the last one drawn, and not on the cell after it.
TEST_F(TextView, TheWindowShowsTheLastLinesOfABootLog) {
  show(bootlog(40));
  const std::vector<std::string> rows = windowrows();
  ASSERT_EQ(rows.size(), size_t(kWindow.height()));
  EXPECT_EQ(rows[0], "boot 30: ok");
  EXPECT_EQ(rows[10],
            "temp 23.5\xF8"
            "C \xFE");
  EXPECT_EQ(rows[11], "I (312) wifi: connected");
  EXPECT_EQ(rows[12], ">");
  EXPECT_EQ(cursor().row, kWindow.bottom);
  EXPECT_EQ(cursor().col, kWindow.left + 1);
}

// A page is 12 rows, one less than the window, so the old top row becomes the bottom one. The
// third PgUp would go 36 back but stops at 43 - 13 = 30, and is still taken. From there PgDn
// leaves 18 back, with row 43 - 13 - 18 = 12 on top. Keys that return false are left for the
// caller to handle.
TEST_F(TextView, PgUpPgDnAndEndScrollTheKeptRows) {
  show(bootlog(40));
  const std::vector<std::string> live = windowrows();
  EXPECT_TRUE(scrollkey(keys::pgup));
  EXPECT_EQ(window(0), "boot 18: ok");
  EXPECT_EQ(window(12), "boot 30: ok");
  EXPECT_EQ(datawindow::rowsback(), 12);
  EXPECT_TRUE(scrollkey(keys::pgup));
  EXPECT_TRUE(scrollkey(keys::pgup));
  // 43 rows, the prompt's included: 30 above the live window at most.
  EXPECT_EQ(datawindow::rowskept(), 43);
  EXPECT_EQ(datawindow::rowsback(), 30);
  EXPECT_EQ(window(0), "boot 00: ok");
  EXPECT_TRUE(scrollkey(keys::pgdn));
  EXPECT_EQ(datawindow::rowsback(), 18);
  EXPECT_EQ(window(0), "boot 12: ok");
  EXPECT_TRUE(scrollkey(keys::end));
  EXPECT_EQ(windowrows(), live);
  EXPECT_EQ(datawindow::rowsback(), 0);
  EXPECT_FALSE(scrollkey(keys::up));
  EXPECT_FALSE(scrollkey('a'));
}

// The first line continues the prompt's row, so the two line ends add two rows: 43 become 45. The
// distance back grows by the same two, 12 to 14, which is what holds the view still.
TEST_F(TextView, BytesWhileScrolledBackGoOnArrivingAndTheViewStaysPut) {
  show(bootlog(40));
  scrollkey(keys::pgup);
  const std::vector<std::string> before = windowrows();
  show("late line\r\nmore\r\n");
  EXPECT_EQ(windowrows(), before);
  EXPECT_EQ(datawindow::rowsback(), 14);
  // As the main loop's pass after the bytes.
  showstatusline(windowfacts());
  EXPECT_EQ(fromtext(row(kLegendRow)), "text  14 of 45 rows back   PgUp PgDn -scroll   End -live");
  // Puts the status row right too; no showstatusline call comes between this and the check that
  // the count is gone.
  tolive();
  EXPECT_EQ(window(10), "> late line");
  EXPECT_EQ(window(11), "more");
  EXPECT_EQ(fromtext(row(kLegendRow)), "text");
  EXPECT_EQ(cursor().row, kWindow.bottom);
  EXPECT_EQ(cursor().col, kWindow.left);
}

// The main loop shows what arrived as one run, the window held off the page
// while it scrolls: the page, the kept rows and the cursors end as the same
// bytes leave them one by one.
TEST_F(TextView, ARunShowsWhatItsBytesShowOneByOne) {
  struct Case {
    const char* what;
    bool text;
    ViewMode view;
    bool back;  // scrolled back before the run
  };
  const Case cases[] = {
      {"text", true, 0, false},         {"text, scrolled back", true, 0, true},
      {"plain ASCII", false, 0, false}, {"hex, rows kept", true, 2, false},
      {"binary", false, 3, false},
  };
  // Long enough to scroll the window several times over, with a line that wraps and an escape, a
  // BS and a TAB at the end, so that a run has to carry the cursor and the reader's state through
  // all of them.
  const std::string bytes = bootlog(60) + std::string(300, 'x') + "\r\n\x1b[31mred\b\tend";
  for (const Case& c : cases) {
    ScreenBuffer one;
    CursorState onecursor;
    int16_t onerow = 0, onecol = 0;
    int onekept = 0, oneback = 0;
    // The pass byte by byte must come first: it records the page, cursors and counts which the
    // pass with showrun is then compared with. Both start from a fresh panel holding the same
    // 20-line log.
    for (bool run : {false, true}) {
      begin(c.text);
      app.viewmode = c.view;
      show(bootlog(20));
      if (c.back) scrollkey(keys::pgup);
      if (run)
        showrun(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), 0);
      else
        show(bytes);
      if (!run) {
        one = page();
        onecursor = cursor();
        onerow = app.datarow;
        onecol = app.datacol;
        onekept = datawindow::rowskept();
        oneback = datawindow::rowsback();
        continue;
      }
      EXPECT_TRUE(page() == one) << c.what;
      EXPECT_EQ(cursor().row, onecursor.row) << c.what;
      EXPECT_EQ(cursor().col, onecursor.col) << c.what;
      EXPECT_EQ(app.datarow, onerow) << c.what;
      EXPECT_EQ(app.datacol, onecol) << c.what;
      EXPECT_EQ(datawindow::rowskept(), onekept) << c.what;
      EXPECT_EQ(datawindow::rowsback(), oneback) << c.what;
      tolive();
    }
  }
}

TEST_F(TextView, TheWindowKeepsTenThousandRows) {
  const int lines = datawindow::kKeptRows + 50;
  for (int i = 0; i < lines; ++i) show("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(datawindow::rowskept(), datawindow::kKeptRows);
  // Pages up until the distance stops changing. The -1 lets the loop start, as the distance is 0
  // while live. PgUp must be taken on the last round too, when there is nothing left to scroll.
  for (int before = -1; before != datawindow::rowsback();) {
    before = datawindow::rowsback();
    EXPECT_TRUE(scrollkey(keys::pgup));
  }
  EXPECT_EQ(datawindow::rowsback(), datawindow::kKeptRows - kWindow.height());
  // The bottom row waits blank after the last LF: the oldest kept row is
  // the 10,000th from the end counting it.
  EXPECT_EQ(window(0), "line " + std::to_string(lines - datawindow::kKeptRows + 1));
  // At the limit, each new row takes the oldest away and the view moves on.
  show("next\r\n");
  EXPECT_EQ(window(0), "line " + std::to_string(lines - datawindow::kKeptRows + 2));
}

// Mode 0, the ASCII view, is left out because there the option does change the drawing. Each row's
// string gets its 80 attributes appended, so one comparison covers both characters and colours.
TEST_F(TextView, OtherViewsDrawAsWithoutTheOptionAndScrollToo) {
  const std::string bytes = bootlog(20);
  std::vector<std::string> plain[4], text[4];
  for (bool on : {false, true})
    for (int mode = 1; mode < 4; ++mode) {
      begin(on);
      app.viewmode = ViewMode(mode);
      show(bytes);
      show("typed", 1);
      for (int r = 0; r < kWindow.height(); ++r) {
        (on ? text : plain)[mode].push_back(row(kWindow.top + r));
        for (int c = 0; c < 80; ++c)
          (on ? text : plain)[mode].back() += char(attr(kWindow.top + r, c));
      }
    }
  for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(text[mode], plain[mode]) << "mode " << mode;
  EXPECT_TRUE(scrollkey(keys::pgup));
  EXPECT_EQ(datawindow::rowsback(), 12);
}

// The full row leaves a wrap pending. The hex view must carry it out before drawing, or "41" would
// land over the end of the row of w's.
TEST_F(TextView, F6AfterAPendingWrapStartsTheNextRow) {
  show(k57);
  app.viewmode = 2;
  show("A");
  EXPECT_EQ(window(0), k57);
  EXPECT_EQ(window(1), "41");
}

// Hiding sent bytes does not depend on the text reading, which is off here. A hidden byte takes no
// cell and does not move the cursor, so the echo starts in the first column.
TEST_F(TextView, HideSentShowsOnlyWhatComesBack) {
  begin(false, true);
  show("typed", 1);
  show("echo");
  EXPECT_EQ(window(0), "echo");
  app.viewmode = 2;
  show("x", 1);
  EXPECT_EQ(window(0), "echo");
}

// A false from scrollkey leaves the key to the main loop, which then sends it, as the loop test of
// the same keys below shows.
TEST_F(TextView, WithoutTheTextOptionTheStatusLineSaysNoTextAndKeysAreNotTaken) {
  begin(false);
  show(bootlog(40));
  showstatusline(windowfacts(), true);
  EXPECT_EQ(row(kLegendRow).find("text"), std::string::npos) << row(kLegendRow);
  EXPECT_FALSE(scrollkey(keys::pgup));
  EXPECT_FALSE(scrollkey(keys::end));
}

TEST_F(TextView, TheStatusLineSaysTextOnlyInTheAsciiView) {
  showstatusline(windowfacts(), true);
  const size_t at = row(kLegendRow).find("  text");
  ASSERT_NE(at, std::string::npos) << row(kLegendRow);
  // Six cells: the two blanks before the word are drawn in the value attribute as well.
  EXPECT_TRUE(attrs(kLegendRow, int(at), 6, app.valueattr));
  app.viewmode = 2;
  showstatusline(windowfacts(), true);
  EXPECT_EQ(row(kLegendRow).find("text"), std::string::npos);
}

// The main loop with the options: keys, the capture and the echo.
class TextLoop : public TextView {
 protected:
  void SetUp() override {
    TextView::SetUp();
    options(false);
    intempdir();
    // The length is given because the data starts with NUL bytes; without it the string would be
    // empty.
    writefile("QUOLAN.DEF", std::string("\0\0\x00\x4B\x08\0\x01\0\0\0", 10));  // 19200
  }
  // Must be called before commdisplay, which takes up the options when it starts the page.
  void options(bool text, bool hidesent = false) {
    ViewOptions o;
    o.text = text;
    o.hidesent = hidesent;
    giveviewoptions(o);
  }
};

TEST_F(TextLoop, ScrollKeysSendNothingAndAnyOtherKeyReturnsLive) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  timeline_.at(later(10 * kMs), [&] { peer.send(bootlog(40)); });
  term_.key(keys::pgup, 2000 * kMs).key(keys::pgup, 50 * kMs).key(keys::pgdn, 50 * kMs);
  term_.key(keys::end, 50 * kMs).key(keys::pgup, 50 * kMs).key('q', 50 * kMs);
  term_.key(keys::f10, 50 * kMs);
  std::vector<std::string> tops;
  std::vector<std::string> status;
  // Called before the key acts, so each entry shows what the keys before it did: entry 0 is the
  // live window before the first PgUp, and entry 6, taken at F10, shows that q had brought the
  // window back to live.
  term_.onkey = [&](KeyCode) {
    tops.push_back(window(0));
    status.push_back(fromtext(row(kLegendRow)));
  };
  EXPECT_EQ(commdisplay(), 0);
  const std::vector<std::string> wanttops = {"boot 30: ok", "boot 18: ok", "boot 06: ok",
                                             "boot 18: ok", "boot 30: ok", "boot 18: ok",
                                             "boot 30: ok"};
  EXPECT_EQ(tops, wanttops);
  // Until the first key the row also names the way out.
  EXPECT_EQ(status[0], "text  F10 quits");
  EXPECT_EQ(status[2], "text  24 of 43 rows back   PgUp PgDn -scroll   End -live");
  EXPECT_EQ(status[6], "text");
  // The four kinds of scroll presses leave nothing on the line; q both returns the window to live
  // and is sent.
  EXPECT_EQ(peer.received(), "q");
}

// Rows that arrive while the window is back move the count on the row,
// with no key pressed.
TEST_F(TextLoop, RowsArrivingWhileScrolledBackCountOnTheStatusLine) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  timeline_.at(later(10 * kMs), [&] { peer.send(bootlog(40)); });
  term_.key(keys::pgup, 2000 * kMs);
  timeline_.at(later(2500 * kMs), [&] { peer.send("late line\r\nmore\r\n"); });
  std::string status;
  timeline_.at(later(3000 * kMs), [&] { status = fromtext(row(kLegendRow)); });
  // Key delays add up: PgUp comes at 2 s and this at 3.5 s, after the rows arrive at 2.5 s and the
  // status is read at 3 s.
  term_.key(keys::f10, 1500 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(status, "text  14 of 45 rows back   PgUp PgDn -scroll   End -live");
}

TEST_F(TextLoop, ScrollKeysWithoutTheOptionSendTheirLowByte) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.key(keys::pgup).key(keys::pgdn).key(keys::end).key(keys::f10, 50 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  // The low byte of each of these three key codes is zero, so the peer gets three NULs; F10 sends
  // nothing.
  EXPECT_EQ(peer.received(), std::string(3, '\0'));
}

TEST_F(TextLoop, TheCaptureFileGetsTheBytesUnchanged) {
  options(true);
  ScriptedPeer& peer = sermapscripted(0);
  app.capturefile = std::fopen("capture.bin", "wb+");
  // Adds what the text view hides or alters, a title sequence, a broken UTF-8 start and some
  // controls, so a capture taken after the reader would differ.
  const std::string bytes = bootlog(40) + "\x1b]0;t\x07\xC3(\b\t\a";
  timeline_.at(later(10 * kMs), [&] { peer.send(bytes); });
  term_.key(keys::f10, 2000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(readfile("capture.bin"), bytes);
}

TEST_F(TextLoop, HideSentTypedKeysGoOutAndShowOnlyAsTheirEcho) {
  options(false, true);
  ScriptedPeer& peer = sermapscripted(0);
  // The echo arrives at 100 ms, between the typing and F10. Were the typed bytes drawn too, the
  // row would read "hihi".
  term_.text("hi").key(keys::f10, 200 * kMs);
  timeline_.at(later(100 * kMs), [&] { peer.send("hi"); });
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), "hi");
  EXPECT_EQ(window(0), "hi");
  EXPECT_TRUE(attrs(kWindow.top, kWindow.left, 2, app.inverseattr));
}

TEST_F(TextLoop, DialogLegendsKeepRowTwentyFourAndTheStatusComesBack) {
  options(true);
  sermapscripted(0);
  std::string during;
  term_.key(keys::f8, 10 * kMs).key(keys::esc, 50 * kMs).key(keys::f10, 50 * kMs);
  // At Esc the dialog is still open, as the hook runs before the key acts, so this catches the
  // dialog's legend on the row.
  term_.onkey = [&](KeyCode k) {
    if (k == keys::esc) during = row(kLegendRow);
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(during.substr(0, 12), " F1 -help   ");
  EXPECT_EQ(fromtext(row(kLegendRow)), "text");
}

// Without the options the page is what the plain view has always drawn:
// each byte but NUL one glyph cell, 57 to a row, the window scrolling up.
TEST_F(TextLoop, WithoutTheOptionsTheBootLogDrawsAsEver) {
  ScriptedPeer& peer = sermapscripted(0);
  const std::string bytes = bootlog(40);
  timeline_.at(later(10 * kMs), [&] { peer.send(bytes); });
  term_.key(keys::f10, 2000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  // A second, simple model of the plain view to compare with. CR, LF and ESC count as cells, so
  // the log's 576 bytes make ten full rows and six cells of an eleventh, and the resize below adds
  // the two blank rows.
  std::vector<std::string> model(1);
  for (unsigned char b : bytes) {
    if (!b) continue;
    if (model.back().size() == size_t(kWindow.width())) model.emplace_back();
    model.back().push_back(char(b));
  }
  // A row that is exactly full at the end has already moved the plain view on to the next one;
  // unlike the text view, it holds no wrap back.
  if (model.back().size() == size_t(kWindow.width())) model.emplace_back();
  while (model.size() > size_t(kWindow.height())) model.erase(model.begin());
  model.resize(size_t(kWindow.height()));
  for (int r = 0; r < kWindow.height(); ++r) {
    const std::string& want = model[size_t(r)];
    EXPECT_EQ(row(kWindow.top + r, kWindow.left, kWindow.width()),
              want + std::string(size_t(kWindow.width()) - want.size(), ' '))
        << "row " << r;
    // Cells that hold a byte have the received attribute, and the rest of the row must keep the
    // window's own, so a stray repaint beyond the text fails here.
    EXPECT_TRUE(attrs(kWindow.top + r, kWindow.left, int(want.size()), app.inverseattr))
        << "row " << r;
    EXPECT_TRUE(attrs(kWindow.top + r, kWindow.left + int(want.size()),
                      kWindow.width() - int(want.size()), app.windowattr))
        << "row " << r;
  }
  // The status line names the port and no reading (and, before any key, the way out).
  EXPECT_EQ(trimmed(row(kLegendRow)), " COM1 scripted  F10 quits");
}

}  // namespace
}  // namespace quolan::test
