// Row 24's status line: what it says of each kind of port and state, that
// it fits the row, and that it is drawn where and when it should be.
#include "display/statusline.h"

#include <gtest/gtest.h>

#include <string>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "serial/serial.h"

namespace quolan::test {
namespace {

// Each case is compared with the whole of what statustext returns, so the two blanks between parts
// count as much as the words. The what string names the case in failures and, through the lambda
// at the end of the list, becomes the test's name.
struct TextCase {
  const char* what;
  StatusFacts facts;
  const char* text;
};
// GoogleTest finds this by the argument's type and prints the case's name instead of the bytes of
// the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class StatusText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatusText, SaysWhatThePortIs) { EXPECT_EQ(statustext(GetParam().facts), GetParam().text); }

// Ports count from 0 here and from 1 on the row: port 0 reads COM1, port 1 COM2. The defaults,
// 9600 baud and an open port, add no words of their own, so a case that keeps them expects just
// the name.
StatusFacts facts(int port, const char* spec, long baud = 9600, int state = SER_PORTOPEN) {
  StatusFacts f;
  f.port = port;
  f.spec = spec;
  f.baud = baud;
  f.state = state;
  return f;
}

// Like the helpers below it, takes the facts by value and hands back the changed copy, so that
// calls nest around facts() inside a case's braces.
StatusFacts withtracefailed(StatusFacts f, const char* why) {
  f.tracefailed = why;
  return f;
}

// The counts are in the order in which the row names them. One count above zero brings out all
// four, zeros included: 3, 0, 1, 2 reads "framing 3  parity 0  overrun 1  break 2".
StatusFacts witherrors(StatusFacts f, uint32_t framing, uint32_t parity, uint32_t overrun,
                       uint32_t breaks) {
  f.framing = framing;
  f.parity = parity;
  f.overrun = overrun;
  f.breaks = breaks;
  return f;
}

StatusFacts denied(StatusFacts f) {
  f.denied = true;
  return f;
}

// The hint is the part that yields: it follows a short name, but is dropped whole when a long name
// and a state need the row.
StatusFacts withhint(StatusFacts f) {
  f.quithint = "F10 or Ctrl-T q quits";
  return f;
}

// Zoomed: the line and the modem lines (RTS DTR CTS DSR CD RI on or off).
StatusFacts zoomed(StatusFacts f, const char* line, bool rts, bool dsr) {
  // Only RTS (index 0) and DSR (index 3) are set. The text carries all six names whether a line is
  // on or off, so both zoomed cases expect the same "RTS DTR CTS DSR CD RI".
  f.line = line;
  f.lines[0] = rts;
  f.lines[3] = dsr;
  return f;
}

// At 96 characters this cannot fit on the row, so every case that uses it makes statustext cut the
// name.
const std::string kLongId =
    "/tmp/lab/by-id/"
    "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001a2b3c4d5e6f7-if00-port0";

// A long name is cut to what the other parts leave of 79 characters. With "COM1 " (5) and "
// unplugged: waiting" (20), 54 remain: 25 from the front, three dots, 26 from the end. The zoomed
// parts leave 21 and the error counts 13, split 9 and 9, then 5 and 5. A change to any fixed
// wording therefore moves the cut in these strings. The rate is added at 1500000 but not at
// 921600.
INSTANTIATE_TEST_SUITE_P(
    Ports, StatusText,
    ::testing::Values(
        TextCase{"a tty", facts(0, "/tmp/lab/pty-a"), "COM1 /tmp/lab/pty-a"},
        TextCase{"the loop plug", facts(0, "loop"), "COM1 loop plug"},
        TextCase{"a cable", facts(1, "cable:lab"), "COM2 cable:lab"},
        TextCase{"a network port", facts(0, "rfc2217://host:2217"), "COM1 rfc2217://host:2217"},
        TextCase{"a rate shown in thousands", facts(0, "loop", 1500000),
                 "COM1 loop plug  1500000 baud"},
        TextCase{"a six-digit rate is on row 3", facts(0, "loop", 921600), "COM1 loop plug"},
        TextCase{"unplugged", facts(0, "/tmp/lab/pty-a", 9600, SER_UNPLUGGED),
                 "COM1 /tmp/lab/pty-a  unplugged: waiting"},
        TextCase{"back", facts(0, "/tmp/lab/pty-a", 9600, SER_BACK), "COM1 /tmp/lab/pty-a  back"},
        TextCase{"held by another", facts(0, "/tmp/lab/pty-a", 9600, SER_INUSE),
                 "COM1 /tmp/lab/pty-a  in use by another program"},
        TextCase{"not open: the user may not", denied(facts(0, "/tmp/lab/pty-a", 9600, -1)),
                 "COM1 /tmp/lab/pty-a  permission denied"},
        TextCase{"the way out at the start", withhint(facts(0, "loop")),
                 "COM1 loop plug  F10 or Ctrl-T q quits"},
        TextCase{"the way out gives way to a long name",
                 withhint(facts(0, kLongId.c_str(), 9600, SER_UNPLUGGED)),
                 "COM1 /tmp/lab/by-id/usb-Silico...001a2b3c4d5e6f7-if00-port0  unplugged: waiting"},
        TextCase{"errors", witherrors(facts(0, "cable:lab"), 3, 0, 1, 2),
                 "COM1 cable:lab  framing 3  parity 0  overrun 1  break 2"},
        TextCase{"a trace file that cannot be written",
                 withtracefailed(facts(0, "cable:lab"), "No space left on device"),
                 "COM1 cable:lab  trace not written: No space left on device"},
        TextCase{"a long name loses its middle", facts(0, kLongId.c_str(), 9600, SER_UNPLUGGED),
                 "COM1 /tmp/lab/by-id/usb-Silico...001a2b3c4d5e6f7-if00-port0  unplugged: waiting"},
        TextCase{"zoomed: the line and the modem lines, a rate in full",
                 zoomed(facts(0, "loop", 1500000), "1500000 8N1", true, false),
                 "COM1 loop plug  1500000 8N1  RTS DTR CTS DSR CD RI"},
        TextCase{"zoomed, a long name gives way",
                 zoomed(facts(0, kLongId.c_str(), 9600, SER_UNPLUGGED), "9600 7E2", false, true),
                 "COM1 /tmp/lab/...f00-port0  9600 7E2  RTS DTR CTS DSR CD RI  unplugged: waiting"},
        TextCase{
            "and more of it with errors shown",
            witherrors(facts(0, kLongId.c_str(), 9600, SER_UNPLUGGED), 1, 0, 0, 0),
            "COM1 /tmp/...port0  unplugged: waiting  framing 1  parity 0  overrun 0  break 0"}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a test's name, so "a tty" becomes
      // "a_tty". Two names that differ only in punctuation would collide. The cast keeps a
      // negative char away from isalnum, which is undefined for it.
      std::string s = info.param.what;
      for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

// The worst case at once: a name too long, a seven-digit rate, a state, four ten-digit counts and
// a trace failure. Only the length is checked, against the cells from the legend column to the
// page's edge; what gives way is left open.
TEST(StatusTextWidth, NeverPassesTheRow) {
  StatusFacts f = witherrors(facts(3, kLongId.c_str(), 4000000, SER_INUSE), 4294967295u,
                             4294967295u, 4294967295u, 4294967295u);
  f.tracefailed = "No space left on device";
  EXPECT_LE(statustext(f).size(), size_t(layout::kPageWidth - layout::kLegendCol));
}

// Row 24 of a running display: the kit's news alone (no key, no new port,
// no new rate) must bring the row up to date.
struct NewsCase {
  // The change itself is a plain function pointer, so the lambdas in the list must capture nothing
  // and reach the port through the peer they are given.
  const char* what;
  void (*happen)(ScriptedPeer& peer);
  const char* says;
};
void PrintTo(const NewsCase& c, std::ostream* os) { *os << c.what; }

class StatusRowTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
  }
  // Asks for the legend row at each call, so it reads the row of the layout in force at that
  // moment.
  std::string statusrow() { return trimmed(row(layout::now().legendrow, layout::kLegendCol)); }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one DisplayTest already has.
class StatusLineNews : public StatusRowTest, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(StatusLineNews, StatusLineFollowsThePortsNews) {
  const NewsCase& c = GetParam();
  ScriptedPeer& peer = sermapscripted(0);
  peer.atpath("ttyX");
  std::string before, after;
  // Past the way out's first seconds, whose end redraws the row anyway.
  timeline_.at(later(12000 * kMs), [&] {
    // The row is read before the change in the same step, so the check on before shows that the
    // words were not there already and that the news brought them.
    before = statusrow();
    c.happen(peer);
  });
  timeline_.at(later(13000 * kMs), [&] { after = statusrow(); });
  // F10 ends commdisplay a second after the last reading. No key comes before it, so no keypress
  // can be what redrew the row.
  term_.key(keys::f10, 14000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(before.find(c.says), std::string::npos) << before;
  EXPECT_NE(after.find(c.says), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Running, StatusLineNews,
                         ::testing::Values(NewsCase{"unplugged",
                                                    [](ScriptedPeer& p) { p.hangup(); },
                                                    "unplugged: waiting"},
                                           NewsCase{"line errors",
                                                    [](ScriptedPeer& p) {
                                                      p.adderrors({2, 0, 0, 0});
                                                      p.send("x");
                                                    },
                                                    "framing 2  parity 0"},
                                           NewsCase{"back, held in words of its own",
                                                    [](ScriptedPeer& p) {
                                                      // The refusal is set while the port is away, so the
                                                      // reopening after plugin() meets it. Its words
                                                      // differ from the expected ones on purpose: SER_BUSY
                                                      // has to supply "in use by another program".
                                                      p.hangup();
                                                      p.refuseopen("ttyX: kept by the far end",
                                                                   SER_BUSY);
                                                      p.plugin();
                                                    },
                                                    "in use by another program"}));

// Row 24 after the port would not open says why by the kit's cause of it,
// whatever the reason's words.
struct RefusedCase {
  // Words and cause vary separately. The last two cases have telling words but SER_NOCAUSE, and
  // must read "not open"; a status line that searched the words would fail them.
  const char* what;
  const char* words;
  int16_t cause;
  const char* says;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class StatusLineRefused : public StatusRowTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StatusLineRefused, SaysTheCauseOfTheRefusalNotItsWords) {
  const RefusedCase& c = GetParam();
  // The refusal is in place before commdisplay starts, so the first opening fails. The display
  // still runs, shows its row and returns 0 on F10.
  sermapscripted(0).refuseopen(c.words, c.cause);
  std::string status;
  timeline_.at(later(1000 * kMs), [&] { status = statusrow(); });
  term_.key(keys::f10, 2000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  // (The way out may follow.)
  EXPECT_EQ(status.substr(0, status.find("  F10")), std::string("COM1 scripted  ") + c.says);
}

INSTANTIATE_TEST_SUITE_P(
    Opening, StatusLineRefused,
    ::testing::Values(
        RefusedCase{"busy", "COM1: kept by the far end", SER_BUSY, "in use by another program"},
        RefusedCase{"denied", "COM1: not for this user", SER_DENIED, "permission denied"},
        RefusedCase{"busy in words alone", "COM1: in use by another program", SER_NOCAUSE,
                    "not open"},
        RefusedCase{"denied in words alone", "COM1: permission denied", SER_NOCAUSE, "not open"}));

}  // namespace
}  // namespace quolan::test
