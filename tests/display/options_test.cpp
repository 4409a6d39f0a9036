// The options editor on the panel's settings line, in virtual time, with
// the port on a scripted device: field moves, wrapping, take and forget,
// help, the held port, and the line the main loop sets afterwards.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "serial/rates.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "support/fixture.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"

namespace quolan::test {
namespace {

using namespace keys;
using namespace layout;

// Values run baud, data bits, parity, stop bits, while asiopen and sersetline take parity and stop
// bits before data bits, so the two orders must not be mixed. The defaulted comparison lets
// EXPECT_EQ check all four at once.
struct Settings {
  int baud, databits, parity, stopbits;
  bool operator==(const Settings&) const = default;
};

// GoogleTest finds this operator when a comparison fails, so the message reads like 2400,7,1,2
// instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Settings& s) {
  return o << s.baud << "," << s.databits << "," << s.parity << "," << s.stopbits;
}

// The settings line's four fields as they should read for `s`; the rate
// from the cell left of its field, which a six-digit rate takes.
std::string shown(const Settings& s) {
  // Indexed by the stored parity, which must be 0 to 4. The names are padded to five cells because
  // the screen text is compared blank for blank.
  static const char* const kParity[] = {"   No", "  Odd", " Even", "Space", " Mark"};
  char b[32];
  // {2400, 7, 1, 2} gives "  2400|7|  Odd|2". This holds for rates below a million; larger ones
  // are drawn in thousands and have a test of their own.
  std::snprintf(b, sizeof b, "%6d|%d|%s|%d", s.baud, s.databits, kParity[s.parity], s.stopbits);
  return b;
}

// The F3 entry of the menu, marked while the editor is open.
constexpr int kEntryRow = menurow(3);

// Runs the editor directly on an open port, without the main loop. What the loop does after the
// editor, a test must do itself.
class OptionsEditor : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    serreset();
    serusevirtualtime(true);
    peer_ = &sermapscripted(0);
    set({1200, 8, 0, 1});
    // The port opens with the same values that set() put into app. A failure here ends SetUp, and
    // GoogleTest then skips the test body.
    ASSERT_EQ(asiopen(0, 3, 4000, 500, 1200, 0, 1, 8, 0, 0), 0);
    drawpanel();
    drawmenu();
    setcursor(kDataWindow.top, kDataWindow.left);
  }
  // The port is reset first, so that it lets go of the virtual clock before the base fixture is
  // taken down.
  void TearDown() override {
    serreset();
    serusevirtualtime(false);
    ScreenTest::TearDown();
  }
  // Changes app alone: the screen keeps its old text until showoptions(), and the line its old
  // settings until sersetline().
  void set(const Settings& s) {
    app.baud = s.baud;
    app.databits = int16_t(s.databits);
    app.parity = int16_t(s.parity);
    app.stopbits = int16_t(s.stopbits);
  }
  Settings settings() { return {app.baud, app.databits, app.parity, app.stopbits}; }
  // The four fields as the settings line shows them.
  std::string fields() {
    std::string s;
    // Reads one cell more than the field, starting left of it, to match the six places shown()
    // gives the rate.
    s = row(kSettingsRow, kBaud.col - 1, kBaud.width + 1);
    for (const Field& f : {kData, kParity, kStop}) s += "|" + row(kSettingsRow, f.col, f.width);
    return s;
  }
  // The whole script is queued before the editor starts, as optionsdialog() returns only once a
  // key closes it. So the script must end in such a key: ESC, F10, or Enter or Down in the stop
  // bits field.
  void run(const std::vector<KeyCode>& script, int64_t gap = 0) {
    for (KeyCode k : script) term_.key(k, gap);
    optionsdialog();
    // A key left over means the editor closed earlier than the script expected.
    EXPECT_EQ(term_.pending(), 0u) << "keys left over";
  }

  // Not owned. It refers to the device mapped in SetUp, so a test that calls serreset() and maps
  // again must use the new reference.
  ScriptedPeer* peer_ = nullptr;
  TempDir dir_;
};

// One script with the settings before and after it. For example, from 1200,8,0,1 the keys down,
// right, down, down, left, F10 turn 8 data bits into 7, pass parity, and wrap 1 stop bit round to
// 2, which gives 1200,7,0,2.
struct Case {
  const char* what;
  Settings before;
  std::vector<KeyCode> keys;
  Settings after;
};

// clang-format off
const Case kCases[] = {
    {"Right steps the baud up", {1200, 8, 0, 1}, {right, f10}, {2400, 8, 0, 1}},
    {"Left on 150 wraps to 921600", {150, 8, 0, 1}, {left, f10}, {921600, 8, 0, 1}},
    {"Right on 921600 wraps to 150", {921600, 8, 0, 1}, {right, f10}, {150, 8, 0, 1}},
    {"Right on 19200 steps to 38400", {19200, 8, 0, 1}, {right, f10}, {38400, 8, 0, 1}},
    {"Right on 57600 steps to 115200", {57600, 8, 0, 1}, {right, f10}, {115200, 8, 0, 1}},
    {"a rate given on the command line is the first choice, kept by F10",
     {74880, 8, 0, 1}, {f10}, {74880, 8, 0, 1}},
    {"a rate of the command line comes round after 921600", {74880, 8, 0, 1}, {left, f10}, {921600, 8, 0, 1}},
    {"a rate of the command line is kept by ESC after changes", {250000, 8, 0, 1}, {right, right, esc},
     {250000, 8, 0, 1}},
    {"data bits of the command line are the first choice", {1200, 5, 0, 1}, {down, right, right, f10},
     {1200, 8, 0, 1}},
    {"data bits of the command line are kept by ESC", {1200, 6, 0, 1}, {down, right, esc}, {1200, 6, 0, 1}},
    {"two choices wrap both ways", {1200, 8, 0, 1}, {down, right, down, down, left, f10}, {1200, 7, 0, 2}},
    {"two steps come back", {1200, 7, 0, 2}, {down, right, right, f10}, {1200, 7, 0, 2}},
    {"Up in the baud field stays there", {1200, 8, 0, 1}, {up, up, right, f10}, {2400, 8, 0, 1}},
    {"Enter moves to the next field", {1200, 8, 0, 1}, {enter, enter, right, f10}, {1200, 8, 1, 1}},
    {"Up moves back a field", {1200, 8, 0, 1}, {down, down, up, left, f10}, {1200, 7, 0, 1}},
    {"Enter in the stop bits field takes", {1200, 8, 0, 1}, {down, down, down, right, enter}, {1200, 8, 0, 2}},
    {"Down in the stop bits field takes", {1200, 8, 0, 1}, {right, down, down, down, right, down}, {2400, 8, 0, 2}},
    {"F10 in the baud field takes the choices made in the others",
     {1200, 8, 0, 1}, {down, right, down, right, down, right, up, up, up, f10}, {1200, 7, 1, 2}},
    {"ESC after changes forgets them", {9600, 7, 2, 2}, {right, down, right, down, left, down, right, esc}, {9600, 7, 2, 2}},
    {"Space stores 3", {1200, 8, 0, 1}, {down, down, right, right, right, f10}, {1200, 8, 3, 1}},
    {"Mark stores 4", {1200, 8, 0, 1}, {down, down, left, f10}, {1200, 8, 4, 1}},
    {"letters, digits and other keys do nothing",
     {1200, 8, 0, 1}, {'a', 'Z', '7', ' ', home, end, ins, del, f2, f5, f9, alth, ctrlhome, backspace, right, f10},
     {2400, 8, 0, 1}},
};
// clang-format on

TEST_F(OptionsEditor, KeysMoveChooseTakeAndForget) {
  // The cases share one fixture and one open port; set() overwrites all four values, so nothing
  // carries over from the case before.
  for (const Case& c : kCases) {
    set(c.before);
    showoptions();
    run(c.keys);
    // Both app and the screen are checked, since a choice could be stored without being redrawn,
    // or forgotten while its text stays.
    EXPECT_EQ(settings(), c.after) << c.what;
    EXPECT_EQ(fields(), shown(c.after)) << c.what;
  }
}

TEST_F(OptionsEditor, ASixDigitRateTakesTheCellLeftOfItsFieldAndGivesItBack) {
  const int borrowed = kBaud.col - 1;
  set({115200, 8, 0, 1});
  showoptions();
  EXPECT_EQ(row(kSettingsRow, borrowed, 6), "115200");
  EXPECT_TRUE(attrs(kSettingsRow, borrowed, 6, app.valueattr));
  std::vector<std::string> seen;
  std::vector<bool> clear;
  // The hook runs as a key is taken and before the editor acts on it, so each entry shows the
  // result of the keys before. The first is therefore still 115200, and the last, seen at F10, is
  // 57600.
  term_.onkey = [&](KeyCode) {
    seen.push_back(row(kSettingsRow, borrowed, 6));
    clear.push_back(attrs(kSettingsRow, borrowed, 1, app.clearattr));
  };
  run({left, right, left, f10});
  EXPECT_EQ(seen, (std::vector<std::string>{"115200", " 57600", "115200", " 57600"}));
  // True where the borrowed cell has its clear attribute back, which is whenever the five-digit
  // 57600 is showing.
  EXPECT_EQ(clear, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(fields(), " 57600|8|   No|1");
  EXPECT_TRUE(attrs(kSettingsRow, borrowed, 1, app.clearattr));
  EXPECT_TRUE(attrs(kSettingsRow, kBaud.col, kBaud.width, app.valueattr));
}

TEST_F(OptionsEditor, RatesOfAMillionAndMoreReadInThousands) {
  for (int rate : {1500000, 4000000, 1000000}) {
    set({115200, 8, 0, 1});
    // Drawing 115200 first fills the borrowed cell, so the second draw has to clear it and not
    // merely find it blank.
    showoptions();
    set({rate, 8, 0, 1});
    showoptions();
    char expect[16];
    // 1500000 becomes " 1500k": the leading blank is the borrowed cell, and the other five
    // characters fill the field.
    std::snprintf(expect, sizeof expect, " %4dk", rate / 1000);
    EXPECT_EQ(row(kSettingsRow, kBaud.col - 1, 6), expect);
    EXPECT_TRUE(attrs(kSettingsRow, kBaud.col - 1, 1, app.clearattr)) << rate;
  }
}

TEST_F(OptionsEditor, WhileOpenTheMenuEntryIsMarkedTheLegendShownAndTheCursorLeftOfTheField) {
  std::vector<std::string> seen;
  std::vector<int> cursorcols;
  bool marked = true, legend = true;
  const std::string kLegend =
      "F1 -help  \x11--\x10 -change value  \x18\x19 -next field  ESC -forget it  \x11\xC4\xD9"
      " -next  F10-OK";
  // The escapes make the literal look longer than it is. The row is read back as 79 cells, so an
  // edited legend must keep that length or change it there too.
  ASSERT_EQ(kLegend.size(), 79u);
  term_.onkey = [&](KeyCode) {
    seen.push_back(fields());
    // A cursor on another row is recorded as -1, so it fails the column comparison below.
    cursorcols.push_back(cursor().row == kSettingsRow ? cursor().col : -1);
    // Once false, it stays false, so one bad key is enough to fail. It would also stay true if the
    // hook never ran; the eight entries expected in seen rule that out.
    marked = marked && row(kEntryRow, kMenuEntryCol, 8) == "-Options" &&
             attrs(kEntryRow, kMenuEntryCol, 8, app.labelattr);
    legend = legend && row(kLegendRow, kLegendCol, 79) == kLegend &&
             attrs(kLegendRow, kLegendCol, 79, app.labelattr);
  };
  run({right, down, right, down, right, down, right, esc});
  EXPECT_TRUE(marked);
  EXPECT_TRUE(legend);
  // Each choice shows as it is made, in the value attribute.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"  1200|8|   No|1", "  2400|8|   No|1", "  2400|8|   No|1",
                                      "  2400|7|   No|1", "  2400|7|   No|1", "  2400|7|  Odd|1",
                                      "  2400|7|  Odd|1", "  2400|7|  Odd|2"}));
  // The cursor stands just left of the field.
  const int b = kBaud.col - 1, d = kData.col - 1, p = kParity.col - 1, s = kStop.col - 1;
  // Two keys are taken in each field, the one that changes the value and the one that leaves it,
  // so each column comes twice.
  EXPECT_EQ(cursorcols, (std::vector<int>{b, b, d, d, p, p, s, s}));
  // Leaving puts back the old values, the entry, the blank legend row and the cursor.
  EXPECT_EQ(fields(), "  1200|8|   No|1");
  EXPECT_TRUE(attrs(kSettingsRow, kBaud.col, kBaud.width, app.valueattr) &&
              attrs(kSettingsRow, kParity.col, kParity.width, app.valueattr));
  EXPECT_EQ(row(kEntryRow, kMenuEntryCol, 8), "-Options");
  EXPECT_TRUE(attrs(kEntryRow, kMenuEntryCol, 8, app.valueattr));
  EXPECT_EQ(row(kLegendRow), std::string(kPageWidth, ' '));
  EXPECT_TRUE(attrs(kLegendRow, 0, kPageWidth, app.clearattr));
  // SetUp put the cursor here, so this shows that the editor restores the position it found.
  EXPECT_EQ(cursor().row, kDataWindow.top);
  EXPECT_EQ(cursor().col, kDataWindow.left);
}

TEST_F(OptionsEditor, F1ShowsTheHelpAndTheSameChoiceAfterwards) {
  writefile("options.hlp", "OPTIONS HELP PAGE\r\n");
  // The local vector hides the function shown() within this test.
  std::vector<std::string> top, shown;
  term_.onkey = [&](KeyCode) {
    top.push_back(row(0, 0, 17));
    shown.push_back(fields());
  };
  // Right, F1, a key for the help page, then the same in the parity field.
  run({right, f1, 'q', down, down, left, f1, esc, f10});
  // Index 2 is the moment 'q' is taken, with the help page still up; index 3 is the next key, back
  // in the editor.
  EXPECT_EQ(top[2], "OPTIONS HELP PAGE");
  EXPECT_EQ(shown[3], "  2400|8|   No|1") << "the choice is drawn again after the help";
  EXPECT_EQ(top[7], "OPTIONS HELP PAGE");
  EXPECT_EQ(shown[8], "  2400|8| Mark|1");
  EXPECT_EQ(top[8], std::string(17, ' '));
  // The ESC at index 7 closed only the help page. Had it reached the editor, 2400 and Mark, which
  // is stored as 4, would have been forgotten.
  EXPECT_EQ(settings(), (Settings{2400, 8, 4, 1}));
}

TEST_F(OptionsEditor, ThePortIsHeldWhileOpenAndRunsAgainAfterwards) {
  peer_->send("abc");
  std::vector<int> waiting;
  term_.onkey = [&](KeyCode) { waiting.push_back(serrxcount(0)); };
  // Three bytes at 1200 baud need about 25 ms, so with 100 ms before each key they would all be in
  // the ring by the first key if the port were running.
  run({right, left, esc}, 100 * kMs);
  EXPECT_EQ(waiting, (std::vector<int>{0, 0, 0})) << "nothing is taken in while the editor is open";
  clock_.advance(100 * kMs);
  // All three arrive after the editor closes: holding the port delays the bytes and loses none.
  EXPECT_EQ(serrxcount(0), 3);
}

TEST_F(OptionsEditor, LeavingResumesAPortThatTheHandshakeHadHeld) {
  // Holds the port before the editor opens. The editor does not put that hold back on leaving; it
  // lets the port run.
  togglesuspend(0);
  ASSERT_EQ(app.suspended, 1);
  peer_->send("xy");
  clock_.advance(100 * kMs);
  ASSERT_EQ(serrxcount(0), 0);
  run({esc});
  clock_.advance(100 * kMs);
  EXPECT_EQ(serrxcount(0), 2);
}

TEST_F(OptionsEditor, TakenSettingsReachTheLine) {
  struct Line {
    std::vector<KeyCode> keys;
    long baud;
    int databits, parity, stopbits;
  };
  const Line lines[] = {
      {{right, down, left, down, right, right, right, down, right, f10}, 2400, 7, 3, 2},
      {{left, left, down, down, left, f10}, 300, 8, 4, 1},
      {{right, right, right, down, down, right, right, f10}, 9600, 8, 2, 1},
  };
  // The first row steps 1200 to 2400, 8 data bits to 7, parity from No through Odd and Even to
  // Space (3), and 1 stop bit to 2. The port stays open from row to row, so each sersetline()
  // changes a live line.
  for (const Line& l : lines) {
    set({1200, 8, 0, 1});
    run(l.keys);
    // As the main loop does after the editor.
    EXPECT_EQ(sersetline(0, app.baud, app.parity, app.stopbits, app.databits), 0);
    // Gives the change some virtual time to reach the device before the device is asked about it.
    clock_.advance(10 * kMs);
    EXPECT_EQ(peer_->baud(), l.baud);
    EXPECT_EQ(peer_->databits(), l.databits);
    EXPECT_EQ(peer_->parity(), l.parity);
    EXPECT_EQ(peer_->stopbits(), l.stopbits);
  }
}

// Through the display: F3 in the main loop sets the port with the taken
// values, and F10 keeps them in the defaults file.
TEST_F(OptionsEditor, F3InTheDisplaySetsTheLineAndF10KeepsIt) {
  // Drops the port opened in SetUp, because commdisplay() opens its own. The device is then mapped
  // anew, and app starts from its defaults.
  serreset();
  ScriptedPeer& peer = sermapscripted(0);
  app = AppState{};
  screeninit();
  // The F10 at the end of this line closes the editor; the one queued next ends the display.
  term_.key(f3, 50 * kMs).key(right, 10 * kMs).key(down).key(right).key(f10);
  term_.key(f10, 50 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(peer.baud(), 2400);
  EXPECT_EQ(peer.databits(), 7);
  // The bytes 60 09, low byte first, are 0x0960, or 2400, and 07 is the data bits. The length is
  // given because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(readfile("QUOLAN.DEF"), std::string("\x00\x00\x60\x09\x07\x00\x01\x00\x00\x00", 10));
}

TEST_F(OptionsEditor, AnIndexOutsideItsListIsBroughtBack) {
  static const char* const kTwo[] = {"1", "2"};
  // Indexes count from 1. Each bad one must be brought back to 1, so that Right leads to 2; if 3
  // were cut to 2 instead, Right would wrap round to 1.
  for (int16_t bad : {int16_t(0), int16_t(3), int16_t(-5)}) {
    int16_t index = bad;
    term_.key(right);
    term_.key(enter);
    EXPECT_EQ(choosevalue(kSettingsRow, kStop.col, kTwo, index, 2, "options.hlp"), enter);
    EXPECT_EQ(index, 2);
  }
}

}  // namespace
}  // namespace quolan::test

namespace quolan::test {
namespace {

// The F3 page once stopped at 19200 while the editor offered up to 921600.
TEST(OptionsHelp, ThePageNamesEveryRateTheEditorOffers) {
  // The macro must be a string literal, as it is joined to the file name. The page is read from
  // that directory, not from one a test wrote.
  std::FILE* f = std::fopen(QUOLAN_HELP_SOURCE "/options.hlp", "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
  std::fclose(f);
  // A rate counts only as a whole number: the 600 within 9600 does not show that 600 is named, so
  // the search goes on one character further.
  for (uint32_t rate : offeredrates()) {
    const std::string word = std::to_string(rate);
    bool found = false;
    for (size_t at = text.find(word); at != std::string::npos && !found;
         at = text.find(word, at + 1)) {
      const bool digitbefore = at > 0 && std::isdigit(uint8_t(text[at - 1]));
      // At the very end of the text this index equals the size, where std::string yields a zero
      // character, so a rate that ends the page still counts. The cast keeps bytes above 127 from
      // reaching isdigit as negative values.
      const bool digitafter = std::isdigit(uint8_t(text[at + word.size()]));
      found = !digitbefore && !digitafter;
    }
    EXPECT_TRUE(found) << rate;
  }
}

}  // namespace
}  // namespace quolan::test
