// Timestamps: the forms of a line's time, the text view's lines that start
// with it (from the kit's arrival of their first byte, not from when they
// were drawn), the events as rows of their own, and the prefix key's t.
#include "display/timestamps.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "support/datapage.h"

namespace quolan::test {
namespace {

using namespace layout;

constexpr const Rect& kWindow = kDataWindow;

// 2027-01-01 23:10:05.123 UTC.
constexpr int64_t kWall = 1798845005LL * kSec + 123 * kMs;
int64_t fixedwall() { return kWall; }

// Local time as the test says: UTC, or another zone, for the test's length.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

class StampTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    usewallclock(fixedwall);
  }
  void TearDown() override {
    usewallclock(nullptr);
    giveviewoptions(ViewOptions{});
    resetdataview();
    DisplayTest::TearDown();
  }
  // The panel drawn afresh with the text reading and these stamps.
  void begin(Stamps stamps, bool text = true) {
    ViewOptions o;
    o.text = text;
    o.stamps = stamps;
    startdatapage(o);
  }
  void show(const std::string& bytes, int sent = 0) {
    for (unsigned char b : bytes) showbyte(b, sent);
  }
};

TEST_F(StampTest, EachFormReadsAsItsName) {
  const Zone utc("UTC");
  struct Case {
    Stamps form;
    int64_t after;  // since the clock's start
    const char* text;
  };
  const Case cases[] = {
      {Stamps::time, 0, "23:10:05.123"},
      {Stamps::time, 877 * kMs, "23:10:06.000"},
      {Stamps::iso, 0, "2027-01-01T23:10:05.123+00:00"},
      {Stamps::start, 12034 * kMs, "12.034"},
      {Stamps::start, 3 * 3600 * kSec, "10800.000"},
      {Stamps::delta, 250 * kMs, "+0.250"},
  };
  for (const Case& c : cases) {
    StampClock sc;
    sc.origin = clock_.now();
    char out[kStampSize];
    // The delta counts from a line at the start.
    if (c.form == Stamps::delta) stamptext(c.form, clock_.now(), sc, out);
    const size_t n = stamptext(c.form, clock_.now() + c.after, sc, out);
    EXPECT_EQ(std::string(out, n), c.text);
  }
}

TEST_F(StampTest, LocalTimeCarriesItsOffsetAndTimesNeverGoBack) {
  const Zone india("<+0530>-5:30");
  StampClock sc;
  char out[kStampSize];
  const size_t n = stamptext(Stamps::iso, clock_.now(), sc, out);
  EXPECT_EQ(std::string(out, n), "2027-01-02T04:40:05.123+05:30");
  EXPECT_EQ(std::string(out, stamptext(Stamps::time, clock_.now() + kSec, sc, out)),
            "04:40:06.123");
  // A line whose byte came before the line above it: no negative delta.
  StampClock d;
  stamptext(Stamps::delta, clock_.now(), d, out);
  EXPECT_EQ(std::string(out, stamptext(Stamps::delta, clock_.now() - kSec, d, out)), "+0.000");
  EXPECT_EQ(stamptext(Stamps::none, clock_.now(), d, out), 0u);
}

TEST_F(StampTest, EveryLineStartsWithItsTimeAndTheDeltaCountsFromTheLineBefore) {
  begin(Stamps::delta);
  show("U-Boot 2023.01\r\n");
  clock_.advance(250 * kMs);
  show("DRAM:  512 MiB\n");  // a bare LF ends a line as CR LF does
  clock_.advance(1500 * kMs);
  show("=> ");  // a prompt, no line end yet
  const std::vector<std::string> want = {"+0.000 U-Boot 2023.01", "+0.250 DRAM:  512 MiB",
                                         "+1.500 =>"};
  EXPECT_EQ(windowrows(), want);
  EXPECT_TRUE(attrs(kWindow.top, kWindow.left, 6, app.statusattr));
  EXPECT_EQ(attr(kWindow.top, kWindow.left + 7), app.inverseattr);
}

TEST_F(StampTest, TheLineIsReadAfterItsStamp) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;
  };
  const std::string k60(60, 'w');
  const Case cases[] = {
      {"CR goes back to the text, not over the time", "10%\r20%\r100%\r\n", {"12.000 100%"}},
      {"BS stops at the text", "ab\b\b\b\bX", {"12.000 Xb"}},
      {"a TAB counts from the text", "\tx\r\n12\tx", {"12.000         x", "12.000 12      x"}},
      {"an empty line has its time", "a\r\n\r\n\nb", {"12.000 a", "12.000", "12.000", "12.000 b"}},
      {"LF CR is one line break", "a\n\rb\n\r", {"12.000 a", "12.000 b"}},
      {"a line wider than the window goes on without a time",
       k60 + "\r\nz",
       {"12.000 " + k60.substr(0, 50), k60.substr(50), "12.000 z"}},
      {"escape sequences before the text", "\x1b[32mok\x1b[0m\r\n", {"12.000 ok"}},
  };
  for (const Case& c : cases) {
    begin(Stamps::start);
    clock_.advance(12 * kSec);
    show(c.bytes);
    EXPECT_EQ(windowrows(), c.rows) << c.what;
  }
}

TEST_F(StampTest, ASentByteStartsItsLineAtTheTimeItIsTyped) {
  begin(Stamps::delta);
  show("login: ");
  clock_.advance(2 * kSec);
  show("root\r\n", 1);
  clock_.advance(kSec);
  show("x", 1);
  const std::vector<std::string> want = {"+0.000 login: root", "+3.000 x"};
  EXPECT_EQ(windowrows(), want);
}

TEST_F(StampTest, AnEventIsARowOfItsOwnMarkedInAnAttributeNoDeviceOutputHas) {
  for (bool colour : {true, false}) {
    start(colour);
    begin(Stamps::delta);
    show("login: ");
    clock_.advance(500 * kMs);
    showevent("unplugged", clock_.now());
    showevent("back 1200 8N1", clock_.now());
    show("\r\nroot\r\n");
    // The line end of the line the events broke makes no empty row.
    const std::vector<std::string> want = {"+0.000 login:", "* +0.500 unplugged",
                                           "* +0.000 back 1200 8N1", "+0.000 root"};
    EXPECT_EQ(windowrows(), want);
    const int event = kWindow.top + 1;
    EXPECT_TRUE(attrs(event, kWindow.left, 18, app.valueattr));
    for (int a : {app.inverseattr, app.sentattr}) EXPECT_NE(app.valueattr, a);
    // Nor can SGR give received text that attribute: it keeps the grey background.
    EXPECT_NE(app.valueattr & 0xF0, app.inverseattr & 0xF0);
  }
  // Without stamps the mark stands alone; an event after an empty row takes it.
  begin(Stamps::none);
  show("a\r\n");
  showevent("back 1200 8N1", clock_.now());
  const std::vector<std::string> want = {"a", "* back 1200 8N1"};
  EXPECT_EQ(windowrows(), want);
  // The plain views show no events.
  begin(Stamps::none, false);
  showevent("unplugged", clock_.now());
  EXPECT_TRUE(windowrows().empty());
}

TEST_F(StampTest, TheLinesTimeIsWhenItsFirstByteCameNotWhenItWasDrawn) {
  intempdir();
  ViewOptions o;
  o.text = true;
  o.stamps = Stamps::delta;
  giveviewoptions(o);
  ScriptedPeer& peer = sermapscripted(0);
  // The capture dialog holds the loop: both lines wait in the ring, and
  // are drawn in the same pass a second later.
  term_.key(keys::f8, 10 * kMs).key(keys::esc, 1500 * kMs).key(keys::f10, 100 * kMs);
  timeline_.at(later(100 * kMs), [&] { peer.send("one\r\n"); });
  timeline_.at(later(600 * kMs), [&] { peer.send("two\r\n"); });
  ASSERT_EQ(commdisplay(), 0);
  EXPECT_EQ(window(0), "+0.000 one");
  EXPECT_EQ(window(1), "+0.500 two");
}

TEST_F(StampTest, ThePrefixKeysTTurnsThemOnAndOffFromTheNextLine) {
  intempdir();
  ViewOptions o;
  o.text = true;
  giveviewoptions(o);
  ScriptedPeer& peer = sermapscripted(0);
  std::vector<std::string> messages;
  term_.key(keys::timestamps, 200 * kMs).key(keys::timestamps, 200 * kMs);
  term_.key(keys::f10, 200 * kMs);
  term_.onkey = [&](KeyCode) { messages.push_back(row(kMessageRow)); };
  timeline_.at(later(100 * kMs), [&] { peer.send("a\r\n"); });
  timeline_.at(later(300 * kMs), [&] { peer.send("b\r\n"); });
  timeline_.at(later(500 * kMs), [&] { peer.send("c\r\n"); });
  ASSERT_EQ(commdisplay(), 0);
  EXPECT_EQ(window(0), "a");
  EXPECT_EQ(window(1).size(), 14u) << window(1);  // "23:10:05.123 b"
  EXPECT_EQ(window(1).substr(12), " b");
  EXPECT_EQ(window(2), "c");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].rfind("Timestamps on", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2].rfind("Timestamps off.", 0), 0u) << messages[2];
}

TEST_F(StampTest, WithoutTheTextReadingTheKeySaysWhatTheyNeed) {
  begin(Stamps::none, false);
  togglestamps();
  EXPECT_EQ(row(kMessageRow).rfind("Timestamps are for the text view", 0), 0u);
  show("a\r\n");
  EXPECT_EQ(ch(kWindow.top, kWindow.left), 'a');
}

}  // namespace
}  // namespace quolan::test
