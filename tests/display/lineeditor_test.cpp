// Line mode: the line's editing keys, the lines sent kept for Up and Down,
// and in the display a line sent whole with its ending only at Enter.
#include "display/lineeditor.h"

#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "display/typing.h"

namespace quolan::test {
namespace {

using namespace layout;

// Goes through unsigned char so that a byte such as 0xB0 becomes key 0xB0; a plain char may be
// signed and would give a negative value.
std::vector<KeyCode> text(const std::string& s) {
  std::vector<KeyCode> k;
  for (unsigned char c : s) k.push_back(c);
  return k;
}

// Takes the left side by value and extends that copy, so the case table can chain typed text and
// special keys in one expression.
std::vector<KeyCode> operator+(std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case starts from a fresh LineEdit, and every key has to answer edited, even one that
// changes nothing, such as Backspace on an empty line.
TEST(LineEditor, EditingKeys) {
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;
    std::string line;
    size_t pos;
  };
  // pos is the cursor's index in the line. "ATGMR" leaves it at 5, three Lefts bring it to 2, and
  // the "+" inserted there moves it to 3.
  const Case cases[] = {
      {"typed", text("AT+GMR"), "AT+GMR", 6},
      {"Left and a character insert",
       text("ATGMR") + std::vector<KeyCode>{keys::left, keys::left, keys::left} + text("+"),
       "AT+GMR", 3},
      {"Home, End, Right",
       text("bc") + std::vector<KeyCode>{keys::home} + text("a") +
           std::vector<KeyCode>{keys::end, keys::right} + text("d"),
       "abcd", 4},
      {"Backspace at the start does nothing", {keys::backspace}, "", 0},
      {"Backspace and the other Backspace",
       text("abcd") + std::vector<KeyCode>{keys::backspace, keys::ctrlbackspace}, "ab", 2},
      {"Del under the cursor, and at the end nothing",
       text("abc") + std::vector<KeyCode>{keys::home, keys::del, keys::end, keys::del}, "bc", 2},
      {"Left stops at the start", text("a") + std::vector<KeyCode>{keys::left, keys::left}, "a", 0},
      {"ESC clears it", text("abc") + std::vector<KeyCode>{keys::esc}, "", 0},
      {"code page 437 characters", {0x82, 0xB0}, "\x82\xB0", 2},
  };
  for (const Case& c : cases) {
    LineEdit e;
    for (KeyCode k : c.keys) EXPECT_EQ(editline(e, k), LineKey::edited) << c.what;
    EXPECT_EQ(e.text, c.line) << c.what;
    EXPECT_EQ(e.pos, c.pos) << c.what;
  }
}

// Enter answers send even on an empty line. Codes below the blank, such as 0x03, are not taken as
// text, while 0x82 in the cases above is.
TEST(LineEditor, EnterSendsAndOtherKeysAreNotItsOwn) {
  LineEdit e;
  EXPECT_EQ(editline(e, keys::enter), LineKey::send);
  for (KeyCode k : {KeyCode(0x03), KeyCode(0x09), keys::f1, keys::pgup, keys::ins, keys::linemode})
    EXPECT_EQ(editline(e, k), LineKey::notmine) << k;
}

TEST(LineEditor, TheLineStopsAtItsLength) {
  LineEdit e;
  // Five characters more than fit: the surplus is dropped and the line keeps its length.
  for (size_t i = 0; i < kLineLength + 5; ++i) editline(e, 'x');
  EXPECT_EQ(e.text.size(), kLineLength);
}

// The second "two" directly after the first and the empty line are not kept, so five calls of
// linesent leave three entries.
TEST(LineEditor, UpAndDownWalkTheLinesSentAndComeBackToTheNewOne) {
  LineEdit e;
  for (const char* l : {"one", "two", "two", "", "three"}) {
    e.text = l;
    linesent(e);
  }
  EXPECT_EQ(e.sent, (std::vector<std::string>{"one", "two", "three"}));
  // Text not yet sent when the walk begins: Up must put it aside, because Down past the newest
  // sent line has to bring it back.
  e.text = "new";
  e.pos = 3;
  // Both ends hold: a further Up stays on "one", a further Down on "new". The cursor goes to the
  // end of whatever is shown.
  const struct {
    KeyCode key;
    const char* shown;
  } steps[] = {{keys::up, "three"}, {keys::up, "two"},   {keys::up, "one"},
               {keys::up, "one"},   {keys::down, "two"}, {keys::down, "three"},
               {keys::down, "new"}, {keys::down, "new"}};
  for (const auto& s : steps) {
    editline(e, s.key);
    EXPECT_EQ(e.text, s.shown);
    EXPECT_EQ(e.pos, e.text.size());
  }
}

TEST(LineEditor, TheLast100LinesAreKept) {
  LineEdit e;
  for (int i = 0; i < 150; ++i) {
    e.text = "line " + std::to_string(i);
    linesent(e);
  }
  ASSERT_EQ(e.sent.size(), kLinesKept);
  EXPECT_EQ(e.sent.front(), "line 50");
  EXPECT_EQ(e.sent.back(), "line 149");
}

class LineMode : public PrefixDisplayTest {
 protected:
  // The typing options outlive a test. Without this reset the CR LF set in one test would reach
  // the next, and those that expect a bare CR would fail.
  void TearDown() override {
    givetypingoptions(TypingOptions{});
    PrefixDisplayTest::TearDown();
  }
};

TEST_F(LineMode, ALineIsSentWithItsEndingOnlyAtEnterAndUpRecallsIt) {
  ScriptedPeer& peer = sermapscripted(0);
  TypingOptions o;
  o.enter = LineEnding::crlf;
  givetypingoptions(o);
  std::string before, edited, recalled, after;
  std::string windowrow;
  term_.text("\x14l", 50 * kMs).text("AT+GMR");
  // The hook sees Enter before the display acts on it, so the peer must still have received
  // nothing. The "|" makes before non-empty even then, which keeps the second Enter from
  // overwriting it.
  term_.onkey = [&](KeyCode k) {
    if (k == keys::enter && before.empty()) {
      before = peer.received() + "|";
      edited = row(kLegendRow);
    }
  };
  term_.key(keys::enter, 50 * kMs).key(keys::up, 50 * kMs);
  // Falls between Up, at about 150 ms, and the second Enter, 400 ms after it, so the recalled line
  // is still on the row.
  timeline_.at(later(400 * kMs), [&] { recalled = row(kLegendRow); });
  term_.key(keys::enter, 400 * kMs).key(keys::f6, 100 * kMs);
  term_.text("\x14l", 100 * kMs);
  timeline_.at(later(1200 * kMs), [&] { after = row(kLegendRow); });
  term_.key(keys::f10, 1000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(before, "|") << "nothing goes before Enter";
  EXPECT_EQ(edited.substr(0, 14), " Line: AT+GMR ");
  EXPECT_EQ(recalled.substr(0, 14), " Line: AT+GMR ");
  EXPECT_EQ(peer.received(), "AT+GMR\r\nAT+GMR\r\n");
  // Shown as sent, in the ASCII view.
  EXPECT_EQ(row(kDataWindow.top, kDataWindow.left, 6), "AT+GMR");
  EXPECT_TRUE(attrs(kDataWindow.top, kDataWindow.left, 6, 0x0F));
  // F6 still changes the view; the prefix key's l again gives row 24 back.
  EXPECT_EQ(app.viewmode, 1);
  EXPECT_NE(after.find("COM1"), std::string::npos) << after;
  EXPECT_FALSE(linemodeon());
}

// A line for a port that could not be opened goes to the kit as one run,
// which refuses it a byte at a time: each byte is shown as typed, in order.
TEST_F(LineMode, ALineForAPortNotOpenIsShownByteByByte) {
  sermap(0, "/nonexistent/ttyQ");
  app.portcount = 1;
  term_.text("\x14l", 50 * kMs).text("abc", 50 * kMs).key(keys::enter, 50 * kMs);
  term_.key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(row(kDataWindow.top, kDataWindow.left, 3), "abc");
  // The refused bytes must not stay queued as typed either.
  EXPECT_EQ(typedwaiting(), 0u);
}

// The line is the terminal's last row at any size, and a zoomed window
// keeps its zoom: the line needs no panel.
TEST_F(LineMode, TheLineIsTheLastRowOfALargerTerminalZoomedOrNot) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.setsize(40, 120);
  std::string panelrow, zoomedrow;
  bool zoomed = false;
  term_.text("\x14l", 50 * kMs).text("AT");
  term_.key(keys::zoom, 50 * kMs).text("I").key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  // Setting the hook after the keys are scripted is fine: they are played only once commdisplay
  // runs.
  term_.onkey = [&](KeyCode k) {
    // Row 39 is the last of 40, counted from 0. It is read before the zoom takes effect; "I" is
    // typed after it, so "ATI" shows that the unfinished line survives the switch.
    if (k == keys::zoom) panelrow = row(39);
    if (k == keys::enter) {
      zoomedrow = row(39);
      zoomed = layout::now().zoom;
    }
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(panelrow.substr(0, 10), " Line: AT ");
  EXPECT_EQ(zoomedrow.substr(0, 11), " Line: ATI ");
  EXPECT_TRUE(zoomed);
  EXPECT_EQ(peer.received(), "ATI\r");
}

TEST_F(LineMode, ControlKeysGoAtOnceAndKeysWithoutAByteSendNothing) {
  ScriptedPeer& peer = sermapscripted(0);
  // 0x03 goes out past the pending "ls", which is never sent because no Enter follows. Ins and F11
  // have no byte to send.
  term_.text("\x14l", 50 * kMs).text("ls").key(0x03).key(keys::ins).key(0x8500);  // F11
  term_.key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), "\x03");
}

TEST_F(LineMode, TheCursorStandsOnTheLineWhileBytesArrive) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.text("\x14l", 50 * kMs).text("abc");
  timeline_.at(later(200 * kMs), [&] { peer.send("hello"); });
  int row24 = -1, col = -1;
  std::string window;
  // Read while line mode is still on: after the peer's bytes at 200 ms and before F10 ends the
  // display.
  timeline_.at(later(400 * kMs), [&] {
    row24 = cursor().row;
    col = cursor().col;
    window = row(kDataWindow.top, kDataWindow.left, 5);
  });
  term_.key(keys::f10, 500 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(window, "hello");
  EXPECT_EQ(row24, kLegendRow);
  // The label " Line: " takes 7 columns and "abc" 3 more, so the cursor stands at column 10.
  EXPECT_EQ(col, 7 + 3);
}

}  // namespace
}  // namespace quolan::test
