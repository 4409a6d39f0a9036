// What typed keys send: the Enter key's line ending, and bytes shown as
// sent as they go out.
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
    DisplayTest::TearDown();
  }
  std::string window(int r) {
    std::string s = row(r, kDataWindow.left, kDataWindow.width());
    return s.substr(0, s.find_last_not_of(' ') + 1);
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
    EXPECT_EQ(window(kDataWindow.top), c.hex);
    serclose(0);
  }
}

}  // namespace
}  // namespace quolan::test
