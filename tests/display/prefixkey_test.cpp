// The prefix key (Ctrl-T) on terminals that keep function keys for
// themselves: what each key after it stands for, what row 24 shows while
// it waits, and the way out named at the start.
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "support/fixture.h"

namespace quolan::test {
namespace {

using namespace layout;

// Types keys into a scripted terminal and checks what the prefix key makes of them. The first
// three tests call getkey() directly and compare key codes. The others queue a whole script that
// ends in F10 or the prefix and q, then run commdisplay(), which handles it until that last key
// quits. What the screen showed on the way has to be caught by callbacks on the terminal or the
// timeline, set up before that call.
constexpr KeyCode kCtrlT = 0x14;

// Ctrl-T, then `then`.
std::string ctrlt(const std::string& then) { return "\x14" + then; }

class PrefixKey : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
    setprefixkey(kCtrlT);
  }
  // Reads the buffer handed to onpresent, where row() reads the page. The hint shows up only in
  // the former, so the two must not be swapped. The leading blank survives the trimming, as the
  // expected hint starts with one.
  std::string presentedrow(const ScreenBuffer& p, int r) {
    std::string s;
    for (int c = 0; c < kCols; ++c) s += char(p.ch(r, c));
    return trimmed(s);
  }
};

TEST_F(PrefixKey, TheKeyAfterItStandsForAFunctionKeyACommandOrItsOwnByte) {
  struct Case {
    std::string typed;
    std::vector<KeyCode> got;
  };
  const Case cases[] = {
      {ctrlt("1"), {keys::f1}},
      {ctrlt("3"), {keys::f3}},
      {ctrlt("9"), {keys::f9}},
      {ctrlt("0"), {keys::f10}},
      {ctrlt("q"), {keys::f10}},
      {ctrlt("Q"), {keys::f10}},
      {ctrlt("b"), {keys::sendbreak}},
      {ctrlt("t"), {keys::timestamps}},
      {ctrlt("T"), {keys::timestamps}},
      {ctrlt("?"), {keys::prefixkeys}},
      {ctrlt("l"), {keys::linemode}},
      {ctrlt("H"), {keys::hexinput}},
      {ctrlt("x"), {keys::xmodemsend}},
      {ctrlt("y"), {keys::ymodemsend}},
      {ctrlt("s"), {keys::filesend}},
      {ctrlt("R"), {keys::filereceive}},
      {ctrlt("\x14"), {kCtrlT}},
      // Any other key ends the wait and is gone.
      {ctrlt("ka"), {'a'}},
      {ctrlt(std::string(1, keys::esc) + "a"), {'a'}},
      {"a" + ctrlt("5b"), {'a', keys::f5, 'b'}},
  };
  for (const Case& c : cases) {
    term_.text(c.typed);
    std::vector<KeyCode> got;
    // One call for each key expected, no more, as nothing would be left to read. For Ctrl-T k a
    // that is a single call, which has to swallow the first two bytes and return 'a'.
    for (size_t i = 0; i < c.got.size(); ++i) got.push_back(getkey());
    EXPECT_EQ(got, c.got) << testing::PrintToString(c.typed);
    EXPECT_EQ(term_.pending(), 0u) << testing::PrintToString(c.typed);
  }
}

TEST_F(PrefixKey, InsideAPasteItsByteIsPastedText) {
  // The marks end a wait for the second key, too.
  term_.key(kCtrlT).key(keys::pastebegin).key(kCtrlT).key('q').key(keys::pasteend);
  // The same two keys once the paste has ended: they give F10 again, so the paste left no state
  // behind.
  term_.key(kCtrlT).key('q');
  EXPECT_EQ(getkey(), kCtrlT);
  EXPECT_EQ(getkey(), 'q');
  EXPECT_EQ(getkey(), keys::f10);
}

TEST_F(PrefixKey, NoneTurnsItOffAndCtrlTIsAKeyAgain) {
  setprefixkey(0);
  term_.text("\x14q");
  EXPECT_EQ(getkey(), kCtrlT);
  EXPECT_EQ(getkey(), 'q');
  EXPECT_EQ(prefixkey(), 0);
}

TEST_F(PrefixKey, Row24ShowsTheKeysWhileItWaitsAndThePageKeepsItsOwn) {
  ScriptedPeer& peer = sermapscripted(0);
  // Each delay counts from the key before: Ctrl-T at 100 ms, k at 600, F10 at 700. The look at the
  // page at 300 ms thus falls inside the wait.
  term_.key(kCtrlT, 100 * kMs).key('k', 500 * kMs).key(keys::f10, 100 * kMs);
  std::vector<std::string> shown;
  std::string ownrow;
  term_.onpresent = [&](const ScreenBuffer& p, const CursorState&) {
    shown.push_back(presentedrow(p, kLegendRow));
  };
  timeline_.at(later(300 * kMs), [&] { ownrow = row(kLegendRow); });
  EXPECT_EQ(commdisplay(), 0);
  const std::string hint = " Ctrl-T: 1-0 F1-F10  q quit  b break  ? keys";
  EXPECT_NE(std::find(shown.begin(), shown.end(), hint), shown.end());
  EXPECT_EQ(shown.back().find("Ctrl-T:"), std::string::npos);
  EXPECT_EQ(ownrow.find("Ctrl-T:"), std::string::npos) << ownrow;
  EXPECT_NE(ownrow.find("COM1"), std::string::npos) << ownrow;
  // The key that ended the wait was not sent.
  EXPECT_EQ(peer.received(), "");
}

TEST_F(PrefixKey, InTheDisplayItQuitsSendsItsByteAndSendsNothingElse) {
  ScriptedPeer& peer = sermapscripted(0);
  // Four steps: a is sent, the doubled prefix sends one 0x14, k is dropped with its prefix, and q
  // quits. The peer gets two bytes.
  term_.text("a" + ctrlt("\x14") + ctrlt("k") + ctrlt("q"), 50 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), "a\x14");
  // As F10: the settings were kept.
  EXPECT_EQ(readfile("QUOLAN.DEF").size(), 10u);
}

TEST_F(PrefixKey, AFunctionKeyThroughItOpensItsDialog) {
  sermapscripted(0);
  std::string legend;
  term_.text(ctrlt("3"), 50 * kMs);
  // Runs as ESC arrives, before the display acts on it, so the dialog is still open when the row
  // is read.
  term_.onkey = [&](KeyCode k) {
    if (k == keys::esc) legend = row(kLegendRow);
  };
  term_.key(keys::esc, 50 * kMs).key(keys::f10, 50 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  // At the ESC the options editor had the row for its keys.
  EXPECT_EQ(legend.find("COM1"), std::string::npos) << legend;
  EXPECT_NE(legend.find("ESC"), std::string::npos) << legend;
}

TEST_F(PrefixKey, ABreakTheDeviceCannotSendSaysWhyOnRow0) {
  sermapscripted(0);
  std::string message;
  term_.text(ctrlt("b"), 50 * kMs);
  term_.key(keys::f10, 100 * kMs);
  term_.onkey = [&](KeyCode k) {
    if (k == keys::f10) message = row(kMessageRow);
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_NE(message.find("break"), std::string::npos) << message;
}

TEST_F(PrefixKey, TheWayOutIsNamedUntilTheFirstKeyOrForTenSeconds) {
  struct Case {
    const char* what;
    int64_t firstkey;  // when the first key comes
    int64_t look;      // when row 24 is read
    bool named;
  };
  const Case cases[] = {
      {"at the start", 20 * kSec, 1 * kSec, true},
      {"after the first key", 2 * kSec, 3 * kSec, false},
      {"after ten seconds without a key", 20 * kSec, 11 * kSec, false},
  };
  for (const Case& c : cases) {
    // Each case runs the display from its start, since the notice belongs to the start; port 0 is
    // closed at the end of a pass so that the next can map it again.
    start(true);
    sermapscripted(0);
    std::string seen;
    const int64_t t0 = clock_.now();
    term_.key('a', c.firstkey).key(keys::f10, 1 * kSec);
    // Counted from t0, not from the first key. In the last case the look at 11 s comes before the
    // first key at 20 s, so only the time limit can have removed the notice.
    timeline_.at(t0 + c.look, [&] { seen = row(kLegendRow); });
    EXPECT_EQ(commdisplay(), 0) << c.what;
    EXPECT_EQ(seen.find("F10 or Ctrl-T q quits") != std::string::npos, c.named)
        << c.what << ": " << seen;
    serclose(0);
  }
}

}  // namespace
}  // namespace quolan::test
