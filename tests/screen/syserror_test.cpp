/*
 * Checks the report that syserror draws on row 0 and the single key press it then waits for. The
 * fixture fills the row with known characters and attributes and parks the cursor, so a test can
 * tell the cells the report wrote from those it left. Keys are queued before the call, and the
 * number still pending afterwards shows how many it took.
 */
#include "support/fixture.h"

namespace quolan::test {
namespace {

class SysError : public ScreenTest {
 protected:
  // Row 0 in inverse video with a marker in column 14, which the report
  // must leave alone, and dots where no text of the report belongs.
  void SetUp() override {
    ScreenTest::SetUp();
    setcursor(0, 0);
    putcells(0x70, '.', 80);
    putstring(0x4E, 0, 14, "Q");
    // Parked away from row 0, so that finding it at 9, 41 after the call shows the report put it
    // back.
    setcursor(9, 41);
  }
};

TEST_F(SysError, MallocReportShowsItsThreeTextsAndWaitsForOneKey) {
  term_.key('a', 1'000'000).key('b', 1'000'000);
  syserror(6, "givehelp()");
  EXPECT_EQ(row(0, 0, 14), " System error ");
  EXPECT_TRUE(attrs(0, 0, 14, app.messageattr));
  EXPECT_EQ(ch(0, 14), 'Q');
  EXPECT_EQ(attr(0, 14), 0x4E);
  // Name and place by console output: in the attribute the cells had.
  EXPECT_EQ(row(0, 15, 19), "**Malloc givehelp()");
  EXPECT_TRUE(attrs(0, 15, 19, 0x70));
  // The name takes 9 cells and the place 10, so the dots start at 15 + 19 = 34 and run through
  // column 57.
  EXPECT_EQ(row(0, 34, 24), std::string(24, '.'));
  EXPECT_EQ(row(0, 58, 21), " Press any key to end");
  EXPECT_TRUE(attrs(0, 58, 21, app.messageattr));
  EXPECT_EQ(row(0, 79, 1), ".");
  EXPECT_EQ(term_.pending(), 1u);
  EXPECT_EQ(cursor().row, 9);
  EXPECT_EQ(cursor().col, 41);
}

TEST_F(SysError, EachCodeNamesItsOperation) {
  const char* names[] = {"**Open ", "**Read ",   "**Write ", "**Close ",
                         "**Seek ", "**Malloc ", "**Free "};
  for (int code = 1; code <= 7; ++code) {
    start(true);
    term_.key(keys::esc);
    syserror(code, "f()");
    const std::string expected = std::string(names[code - 1]) + "f()";
    EXPECT_EQ(row(0, 15, int(expected.size())), expected) << code;
    EXPECT_EQ(ch(0, 15 + int(expected.size())), ' ') << code;
  }
}

TEST_F(SysError, CodesWithoutANameShowOnlyTheFixedTexts) {
  for (int code : {0, 8, -1, 0x7FFF}) {
    SetUp();
    term_.key(keys::enter);
    syserror(code, "givehelp()");
    EXPECT_EQ(row(0, 0, 14), " System error ") << code;
    EXPECT_EQ(row(0, 14, 44), "Q" + std::string(43, '.')) << code;
    EXPECT_EQ(row(0, 58, 21), " Press any key to end") << code;
    EXPECT_EQ(term_.pending(), 0u);
  }
}

TEST_F(SysError, AnyKeyEndsTheWait) {
  for (KeyCode k : {keys::esc, keys::f1, keys::f10, keys::alth, KeyCode('x'), keys::enter}) {
    SetUp();
    term_.key(k).key('z');
    syserror(6, "givehelp()");
    EXPECT_EQ(term_.pending(), 1u) << k;
    EXPECT_EQ(cursor().row, 9);
  }
}

}  // namespace
}  // namespace quolan::test
