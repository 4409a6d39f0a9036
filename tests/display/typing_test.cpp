// What typed keys send: the Enter key's line ending, a paste longer than
// the transmit ring sent whole, the pauses of --char-delay and --line-delay
// for keys and the send file, and the bound of what may wait.
#include "display/typing.h"

#include <string>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

using namespace layout;

class Typing : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
  }
  void TearDown() override {
    givetypingoptions(TypingOptions{});
    givelinesettings(GivenLine{});
    DisplayTest::TearDown();
  }
  // The display on a scripted device at `baud`, with these pauses.
  ScriptedPeer& startat(long baud, int chardelay = 0, int linedelay = 0) {
    GivenLine g;
    g.baud = int32_t(baud);
    givelinesettings(g);
    TypingOptions o;
    o.chardelay = chardelay;
    o.linedelay = linedelay;
    givetypingoptions(o);
    return sermapscripted(0);
  }
};

TEST_F(Typing, EnterSendsTheEndingGivenAndShowsEachByte) {
  struct Case {
    LineEnding enter;
    std::string sent, hex;
  };
  const Case cases[] = {
      {LineEnding::cr, "a\r", "610D"},
      {LineEnding::lf, "a\n", "610A"},
      {LineEnding::crlf, "a\r\n", "610D0A"},
  };
  for (const Case& c : cases) {
    start(true);
    intempdir();
    ScriptedPeer& peer = sermapscripted(0);
    TypingOptions o;
    o.enter = c.enter;
    givetypingoptions(o);
    term_.key(keys::f6).key(keys::f6).key('a').key(keys::enter).key(keys::f10, 100 * kMs);
    EXPECT_EQ(commdisplay(), 0);
    EXPECT_EQ(peer.received(), c.sent);
    EXPECT_EQ(window(0), c.hex);
    serclose(0);
  }
}

TEST_F(Typing, APasteLongerThanTheTransmitRingIsSentWhole) {
  ScriptedPeer& peer = startat(115200);
  std::string paste;
  for (int i = 0; i < 3000; ++i) paste += char('a' + i % 26);
  term_.text(paste).key(keys::f10, 1000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), paste);
  EXPECT_EQ(typedwaiting(), 0u);
}

// At 9600 baud a paste beyond the transmit ring fills it and the rest waits
// for room, taken a run at a time as the ring empties: on a device the kit
// fills through its ring and on one it writes to itself (a pty's kind),
// every byte reaches the line in order and the window shows each as sent.
TEST_F(Typing, APasteBeyondTheRingReachesTheLineInOrderAndIsShownWhole) {
  std::string paste;
  for (int i = 0; i < 600; ++i) paste += char('!' + i % 90);
  for (const bool direct : {false, true}) {
    start(true);
    intempdir();
    ScriptedPeer& peer = startat(9600);
    if (direct) peer.setdirect(true, false);
    term_.text(paste).key(keys::f10, 2000 * kMs);
    EXPECT_EQ(commdisplay(), 0);
    EXPECT_EQ(peer.received(), paste) << (direct ? "direct" : "through the ring");
    EXPECT_EQ(windowstream(), paste);
    const int last = int(paste.size()) - 1;
    const int lastrow = kDataWindow.top + last / kDataWindow.width();
    const int lastcol = kDataWindow.left + last % kDataWindow.width();
    EXPECT_TRUE(attrs(kDataWindow.top, kDataWindow.left, kDataWindow.width(), app.sentattr));
    EXPECT_TRUE(attrs(lastrow, kDataWindow.left, lastcol - kDataWindow.left + 1, app.sentattr));
    serclose(0);
  }
}

// Typed or pasted bytes for a device that has gone away are not sent and
// not shown as sent; none of them stays waiting.
TEST_F(Typing, APasteForADeviceThatIsGoneIsNeitherSentNorShown) {
  ScriptedPeer& peer = startat(115200);
  peer.atpath("ttyX");
  timeline_.at(later(100 * kMs), [&] { peer.hangup(); });
  term_.key('g', 500 * kMs).text(std::string(699, 'g')).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);
  EXPECT_EQ(peer.received(), "");
  EXPECT_EQ(window(0), "");
  EXPECT_EQ(typedwaiting(), 0u);
}

TEST_F(Typing, CharDelayPacesTypedBytesAfterEachIsOnTheLine) {
  // 115200 baud: a byte takes 87 us on the line, then its 2 ms pause.
  ScriptedPeer& peer = startat(115200, 2);
  term_.text(std::string(500, 'p')).key(keys::f10, 2000 * kMs);
  size_t at100 = 0, at200 = 0;
  const int64_t t0 = clock_.now();
  timeline_.at(t0 + 100 * kMs, [&] { at100 = peer.received().size(); });
  timeline_.at(t0 + 200 * kMs, [&] { at200 = peer.received().size(); });
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_GE(at100, 45u);
  EXPECT_LE(at100, 51u);
  EXPECT_GE(at200 - at100, 46u);
  EXPECT_LE(at200 - at100, 50u);
}

TEST_F(Typing, LineDelayFollowsEachLineEndAndCrLfIsOne) {
  struct Case {
    LineEnding enter;
    size_t line;  // the bytes of "ab" and its ending
  };
  for (const Case c : {Case{LineEnding::cr, 3}, Case{LineEnding::crlf, 4}}) {
    start(true);
    intempdir();
    ScriptedPeer& peer = startat(115200, 0, 50);
    TypingOptions o = typingoptions();
    o.enter = c.enter;
    givetypingoptions(o);
    term_.text("ab").key(keys::enter).text("cd").key(keys::f10, 500 * kMs);
    std::string at10, at40, at70;
    const int64_t t0 = clock_.now();
    timeline_.at(t0 + 10 * kMs, [&] { at10 = peer.received(); });
    timeline_.at(t0 + 40 * kMs, [&] { at40 = peer.received(); });
    timeline_.at(t0 + 70 * kMs, [&] { at70 = peer.received(); });
    EXPECT_EQ(commdisplay(), 0);
    EXPECT_EQ(at10.size(), c.line);
    EXPECT_EQ(at40.size(), c.line) << "no pause between CR and LF, one after the line";
    EXPECT_EQ(at70.size(), c.line + 2);
    serclose(0);
  }
}

TEST_F(Typing, TheSendFileKeepsThePaceToo) {
  writefile("lines.txt", "one\ntwo\n");
  ScriptedPeer& peer = startat(115200, 1, 30);
  opensendfile("lines.txt", "rb");
  std::string at20;
  timeline_.at(later(20 * kMs), [&] { at20 = peer.received(); });
  term_.key(keys::f10, 200 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(at20, "one\n");
  EXPECT_EQ(peer.received(), "one\ntwo\n");
}

TEST_F(Typing, BeyondTheBoundKeysAreRefusedAndRow0SaysSo) {
  // A pause of a minute holds every key after the first in the queue.
  ScriptedPeer& peer = startat(115200, 60000);
  term_.text(std::string(kTypeAhead + 1, 'q') + "xyz").key(keys::f10, 100 * kMs);
  std::string message;
  term_.onkey = [&](KeyCode k) {
    if (k == keys::f10) message = row(kMessageRow);
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.received(), "q");
  EXPECT_EQ(typedwaiting(), kTypeAhead);
  EXPECT_NE(message.find("65536 typed bytes wait for the line"), std::string::npos) << message;
  forgettyped();
}

TEST_F(Typing, PauseAfterAByte) {
  TypingOptions o;
  o.chardelay = 2;
  o.linedelay = 10;
  struct Case {
    uint8_t byte;
    int next;
    int64_t ms;
  };
  const Case cases[] = {
      {'a', 'b', 2},  {'\n', 'x', 12}, {'\r', '\n', 2},
      {'\r', -1, 12}, {'\r', 'x', 12}, {'\n', '\r', 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pauseafter(c.byte, c.next, o), c.ms * kMs) << int(c.byte) << " " << c.next;
}

}  // namespace
}  // namespace quolan::test
