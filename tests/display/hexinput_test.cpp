// Hex input: what the field's text means, and in the display its bytes
// sent as typed bytes, a bad digit shown with nothing sent, ESC forgetting.
#include "display/hexinput.h"

#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

using namespace layout;

TEST(HexInput, TextToBytes) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
    size_t bad;
  };
  const Case cases[] = {
      {"41 54 0d", true, {0x41, 0x54, 0x0D}, 0},
      {"41540D", true, {0x41, 0x54, 0x0D}, 0},
      {"  ff00 7F ", true, {0xFF, 0x00, 0x7F}, 0},
      {"", true, {}, 0},
      {"4 1", true, {0x41}, 0},  // blanks are no separators of bytes
      {"41 5G", false, {}, 4},
      {"41 54 0", false, {}, 6},  // a lone last digit
      {"0x41", false, {}, 1},
      {"41-54", false, {}, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out{1, 2};
    size_t bad = 99;
    EXPECT_EQ(parsehex(c.text, out, bad), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
    if (!c.ok) {
      EXPECT_EQ(bad, c.bad) << c.text;
    }
  }
}

using HexDialog = PrefixDisplayTest;

TEST_F(HexDialog, TheBytesAreSentAndShownAsSent) {
  ScriptedPeer& peer = sermapscripted(0);
  std::string open;
  term_.text("\x14h", 50 * kMs).text("41 54 0d");
  term_.onkey = [&](KeyCode k) {
    if (k == keys::enter) open = row(kLegendRow);
  };
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(open.substr(0, 15), " Hex: 41 54 0D ");
  EXPECT_EQ(peer.received(), "AT\r");
  EXPECT_EQ(row(kDataWindow.top, kDataWindow.left, 2), "AT");
  EXPECT_TRUE(attrs(kDataWindow.top, kDataWindow.left, 3, 0x0F));
  // Row 24 is the status line's again.
  EXPECT_NE(row(kLegendRow).find("COM1"), std::string::npos);
}

TEST_F(HexDialog, ABadDigitIsShownAndNothingSentUntilItIsMended) {
  ScriptedPeer& peer = sermapscripted(0);
  std::string message, field;
  int marked = 0, plain = 0;
  term_.text("\x14h", 50 * kMs).text("41 5G");
  term_.key(keys::enter, 50 * kMs);
  term_.key(keys::backspace, 50 * kMs);
  term_.onkey = [&](KeyCode k) {
    if (k != keys::backspace || !message.empty()) return;
    message = row(kMessageRow);
    field = row(kLegendRow);
    marked = attr(kLegendRow, 6 + 3);
    plain = attr(kLegendRow, 6 + 2);
  };
  // The field was compacted to "415G": mended to "4154".
  term_.key(keys::home, 50 * kMs).key(keys::right).key(keys::right).key(keys::right).key('4');
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(message.substr(0, 49), "Not a hex digit at column 4: nothing was sent    ");
  EXPECT_EQ(field.substr(0, 11), " Hex: 415G ");
  EXPECT_NE(marked, plain);
  EXPECT_EQ(peer.received(), "AT");
}

// On a larger terminal the field is its last row; zoomed, the panel comes
// back first (row 0 is where a bad digit is named).
TEST_F(HexDialog, TheFieldIsTheLastRowOfALargerTerminalAndLeavesTheZoom) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.setsize(40, 120);
  std::string field;
  bool zoomed = true;
  term_.key(keys::zoom, 50 * kMs).text("\x14h", 50 * kMs).text("41 54");
  term_.onkey = [&](KeyCode k) {
    if (k != keys::enter) return;
    field = row(39);
    zoomed = layout::now().zoom;
  };
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(field.substr(0, 12), " Hex: 41 54 ");
  EXPECT_FALSE(zoomed);
  EXPECT_EQ(peer.received(), "AT");
}

TEST_F(HexDialog, EscForgetsIt) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.text("\x14h", 50 * kMs).text("41").key(keys::esc, 50 * kMs);
  term_.text("\x14h", 50 * kMs).key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), "");
}

}  // namespace
}  // namespace quolan::test
