/*
 * Types scripted keys into editfield and checks the key that ended it, the caller's buffer, the
 * field's cells and the cursor column. edit() queues the whole script before the call, so a script
 * has to finish with a key that leaves the field. Edits show on the screen at once, but the buffer
 * changes when Enter, F10 or Down accepts them; blanks are then dropped and the field is
 * rewritten. Later tests cover the message line, the cursor shape, help from within a field and
 * lengths out of range.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "support/fixture.h"

namespace quolan::test {
namespace {

using namespace keys;

constexpr int kRow = 23, kCol = 10;

struct Edited {
  KeyCode key;
  std::string text;    // the caller's buffer afterwards
  std::string screen;  // the field's cells
  // Equals the field length when the cursor stands after the last cell, as it does once a field is
  // accepted.
  int pos;             // cursor column relative to the field
};

class FieldEditor : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The dialogs paint the field before the call.
    setcursor(kRow, kCol);
    // 70 cells from column 10 reach the right edge of the page at column 79.
    putcells(app.inverseattr, ' ', 70);
  }
  Edited edit(const char* initial, std::vector<KeyCode> script, int length = 8) {
    char buf[128];
    // With '#' behind the initial text, a result stored without its terminator would show up as
    // stray '#' characters in Edited::text.
    std::memset(buf, '#', sizeof buf);
    std::strcpy(buf, initial);
    for (KeyCode k : script) term_.key(k);
    const KeyCode k = editfield(buf, kRow, kCol, length, "field.hlp");
    // Editing has to stop at the script's last key; a key that ended the field too early would
    // leave the rest pending.
    EXPECT_EQ(term_.pending(), 0u) << "keys left over";
    return {k, buf, row(kRow, kCol, std::min(length, 70)), cursor().col - kCol};
  }
};

struct Case {
  const char* what;
  const char* initial;
  std::vector<KeyCode> keys;
  KeyCode ended;
  const char* text;
  const char* screen;
  int pos;
};

// Every case ends with ESC (text unchanged, screen as edited) or an
// accepting key (text without blanks, field rewritten).
// clang-format off
const Case kCases[] = {
    {"overwrite replaces", "ABCDE", {right, 'x', esc}, esc, "ABCDE", "AXCDE   ", 2},
    {"Ins opens a gap", "ABCDE", {right, ins, esc}, esc, "ABCDE", "A BCDE  ", 1},
    {"typing fills the gap and opens the next", "ABCDE", {right, ins, 'x', esc}, esc, "ABCDE",
     "AX BCDE ", 2},
    {"the gap blank is dropped on Enter", "ABCDE", {right, ins, 'x', enter}, enter, "AXBCDE",
     "AXBCDE  ", 8},
    {"a full field loses its last character per gap", "ABCDEFGH", {ins, 'x', esc}, esc,
     "ABCDEFGH", "X ABCDEF", 1},
    {"no gap at the last cell", "ABCDEFGH", {end, ins, 'x', esc}, esc, "ABCDEFGH", "ABCDEFGX", 8},
    {"no new gap when typing reaches the last cell", "ABCDEFGH",
     {home, right, right, right, right, right, right, ins, 'x', esc}, esc, "ABCDEFGH", "ABCDEFXG",
     7},
    {"Ins again is overwrite and the gap stays", "ABCDE", {right, ins, ins, 'x', 'y', esc}, esc,
     "ABCDE", "AXYCDE  ", 3},
    {"Backspace deletes left of the cursor", "ABCDE", {right, right, right, backspace, esc}, esc,
     "ABCDE", "ABDE    ", 2},
    {"Backspace at the first cell does nothing", "ABCDE", {backspace, esc}, esc, "ABCDE",
     "ABCDE   ", 0},
    {"Del deletes at the cursor", "ABCDE", {right, right, del, esc}, esc, "ABCDE", "ABDE    ", 2},
    {"Del after the field does nothing", "ABCDE", {end, right, del, esc}, esc, "ABCDE", "ABCDE   ",
     8},
    {"End is the last cell", "ABCDE", {end, esc}, esc, "ABCDE", "ABCDE   ", 7},
    {"typing after the field is ignored but Backspace works", "ABCDEFGH",
     {end, right, right, 'z', backspace, esc}, esc, "ABCDEFGH", "ABCDEFG ", 7},
    {"Left stops at the first cell", "ABCDE", {left, right, left, left, 'q', esc}, esc, "ABCDE",
     "QBCDE   ", 1},
    {"Home goes to the first cell", "ABCDE", {right, right, home, 'q', esc}, esc, "ABCDE",
     "QBCDE   ", 1},
    {"letters are upper-cased, blanks removed", "", {'m', 'y', ' ', 'f', '.', 'c', enter}, enter,
     "MYF.C", "MYF.C   ", 8},
    {"an all-blank field gives an empty text", "   ", {enter}, enter, "", "        ", 8},
    {"Ctrl-Backspace is a character", "", {0x7F, esc}, esc, "", "\x7F       ", 1},
    {"keys of no meaning are ignored", "AB", {0x0001, 0x1F, 0x80, 0x5100, 0x8500, esc}, esc, "AB",
     "AB      ", 0},
    {"Up leaves without accepting", "ABCDE", {'z', up}, up, "ABCDE", "ZBCDE   ", 1},
    {"Down accepts", "A C", {down}, down, "AC", "AC      ", 8},
    {"F10 accepts", "AB", {end, 'z', f10}, f10, "ABZ", "ABZ     ", 8},
    {"F1 leaves with the text unchanged", "AB", {'z', f1}, f1, "AB", "ZB      ", 1},
    {"a longer initial text is cut to the field", "ABCDEFGHIJKL", {enter}, enter, "ABCDEFGH",
     "ABCDEFGH", 8},
};
// clang-format on

TEST_F(FieldEditor, EditingCases) {
  // SetUp runs again so that no case starts from the cells of the one before. As an example, in
  // "typing fills the gap and opens the next" Right goes to cell 1, Ins makes "A BCDE", and x
  // fills the blank and opens another: "AX BCDE" with the cursor at 2.
  for (const Case& c : kCases) {
    SetUp();
    const Edited e = edit(c.initial, c.keys);
    EXPECT_EQ(e.key, c.ended) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
    EXPECT_EQ(e.screen, c.screen) << c.what;
    EXPECT_EQ(e.pos, c.pos) << c.what;
    EXPECT_TRUE(attrs(kRow, kCol, 8, app.inverseattr)) << c.what;
  }
}

TEST_F(FieldEditor, TypingAFileNameWithBlanks) {
  std::vector<KeyCode> script;
  for (char c : std::string("my file.txt")) script.push_back(KeyCode(c));
  script.push_back(enter);
  const Edited e = edit("", script, 25);
  // The typed blank is dropped on Enter, so eleven characters leave ten, and 15 blanks fill the 25
  // cells.
  EXPECT_EQ(e.text, "MYFILE.TXT");
  EXPECT_EQ(e.screen, "MYFILE.TXT" + std::string(15, ' '));
  EXPECT_EQ(e.pos, 25);  // after the rewritten field
}

TEST_F(FieldEditor, LeavingKeysReturnWithTheTextUnchanged) {
  for (KeyCode k :
       {esc, f1, f2, f3, f4, f5, f6, f7, f8, f9, up, ctrlhome, alta, altd, altg, altc}) {
    SetUp();
    putstring(app.labelattr, 0, 0, "a message");
    // The 'z' makes screen and buffer differ, so a leaving key that copied the field back would be
    // noticed.
    const Edited e = edit("ABCDE", {'z', k});
    EXPECT_EQ(e.key, k);
    EXPECT_EQ(e.text, "ABCDE") << k;
    EXPECT_EQ(e.screen, "ZBCDE   ") << k;
    EXPECT_EQ(row(0, 0, 9), "a message") << k;
  }
}

TEST_F(FieldEditor, AcceptingKeysEraseTheMessageLine) {
  for (KeyCode k : {enter, f10, down}) {
    SetUp();
    putstring(app.labelattr, 0, 0, "a message");
    const Edited e = edit("ABCDE", {'z', k});
    EXPECT_EQ(e.key, k);
    EXPECT_EQ(e.text, "ZBCDE");
    EXPECT_EQ(row(0, 0, 9), "         ") << k;
    EXPECT_TRUE(attrs(0, 0, 80, app.clearattr)) << k;
  }
}

TEST_F(FieldEditor, CursorShapeFollowsTheModeFromTheFirstKeyOn) {
  for (bool colour : {true, false}) {
    start(colour);
    cursorshape(7, 1, 2);
    edit("AB", {esc});
    // Not set before the first key.
    EXPECT_EQ(cursor().start, 1);
    EXPECT_EQ(cursor().end, 2);
    edit("AB", {'a', esc});
    EXPECT_FALSE(cursor().hidden);
    EXPECT_EQ(cursor().start, colour ? 5 : 11);
    EXPECT_EQ(cursor().end, colour ? 7 : 13);
    edit("AB", {ins, esc});
    EXPECT_FALSE(cursor().hidden);
    EXPECT_EQ(cursor().start, 3);
    EXPECT_EQ(cursor().end, colour ? 7 : 13);
    // Ins is a toggle: the second one brings the overwrite shape back, even with a gap still open.
    edit("AB", {ins, 'x', ins, esc});
    EXPECT_EQ(cursor().start, colour ? 5 : 11);
  }
}

TEST_F(FieldEditor, AltHShowsHelpAndEditingGoesOn) {
  TempDir dir;
  writefile("field.hlp", "FIELD HELP\r\n");
  // 'a' replaces X, and Ins opens a gap: "A Y". ESC closes the help and not the field, so 'b'
  // still fills the gap and opens the next, "AB Y", and Enter drops the blank to give "ABY". In
  // overwrite mode the result would be "AB".
  term_.key('a').key(ins).key(alth).key(keys::esc, 1'000'000).key('b').key(enter);
  char buf[16] = "XY";
  const KeyCode k = editfield(buf, kRow, kCol, 8, "field.hlp");
  EXPECT_EQ(k, enter);
  EXPECT_STREQ(buf, "ABY");  // insert mode survived the help
  EXPECT_EQ(row(kRow, kCol, 8), "ABY     ");
}

TEST_F(FieldEditor, AltHWithoutAHelpFileShowsTheNoticeAndGoesOn) {
  // The notice takes no key, so 'q' is left for the field.
  const Edited e = edit("AB", {alth, 'q', esc});
  EXPECT_EQ(e.key, esc);
  EXPECT_EQ(e.screen, "QB      ");
  EXPECT_EQ(row(0), std::string(80, ' '));
}

TEST_F(FieldEditor, LengthsBeyondTheWorkCopyAreClampedSafely) {
  const std::string longtext(100, 'L');
  // Length 200 is cut to 63 cells. End goes to cell 62, 'e' replaces the L there, Right steps past
  // the field and 'x' is ignored, which leaves 62 L's and an E.
  std::vector<KeyCode> script = {end, 'e', right, 'x', enter};
  char buf[128];
  std::strcpy(buf, longtext.c_str());
  for (KeyCode k : script) term_.key(k);
  EXPECT_EQ(editfield(buf, kRow, 0, 200, "field.hlp"), enter);
  EXPECT_EQ(std::string(buf), std::string(62, 'L') + "E");
  EXPECT_EQ(row(kRow, 0, 64), std::string(62, 'L') + "E ");

  // A field of no cells takes nothing and returns an empty text.
  for (int length : {0, -5}) {
    std::strcpy(buf, "abc");
    // None of the editing keys may write a cell or move into one here; Enter still accepts, so
    // "abc" is replaced by the empty text.
    term_.key(end).key('x').key(backspace).key(ins).key(del).key(enter);
    EXPECT_EQ(editfield(buf, kRow, kCol, length, "field.hlp"), enter);
    EXPECT_STREQ(buf, "");
  }
}

}  // namespace
}  // namespace quolan::test
