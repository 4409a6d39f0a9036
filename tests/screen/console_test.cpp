/*
 * Checks the page writes, colour schemes, cursor shapes, key polling, tick delays and file-size
 * errors by calling each and reading the result back. The page tests set the cursor, write, and
 * then look at cells of the page in memory, 25 rows by 80 columns, not at terminal output. Both
 * putcells and conputs start at that cursor, but conputs moves it and putcells does not. Delays
 * are measured on the fixture's clock_.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/fixture.h"

namespace quolan::test {
namespace {

using Console = ScreenTest;

TEST_F(Console, WritesKeepTheCellAttributeAndMoveTheCursor) {
  setcursor(3, 10);
  // Leaves the cursor at column 10, so conputs starts on the first blank and replaces two
  // characters; the third blank and all three attributes stay.
  putcells(0x70, ' ', 3);
  conputs("ab");
  EXPECT_EQ(row(3, 10, 3), "ab ");
  EXPECT_TRUE(attrs(3, 10, 3, 0x70));
  EXPECT_EQ(cursor().row, 3);
  EXPECT_EQ(cursor().col, 12);
}

TEST_F(Console, WrapsAtColumn79AndScrollsPastTheLastCell) {
  setcursor(0, 0);
  conputs("top");
  setcursor(24, 78);
  conputs("xyz");
  // "xy" ends row 24, "z" wraps: the page scrolls up one row.
  EXPECT_EQ(row(23, 78, 2), "xy");
  EXPECT_EQ(row(24, 0, 1), "z");
  // The scroll carried "top" off the page; what was the blank row 1 is now row 0.
  EXPECT_EQ(row(0, 0, 3), "   ");
  EXPECT_EQ(cursor().row, 24);
  EXPECT_EQ(cursor().col, 1);
}

TEST_F(Console, ControlsActInsteadOfShowing) {
  setcursor(5, 4);
  // "ab" fills columns 4 and 5, the backspace lets c replace b, the return goes to column 0, the
  // bell takes no cell, and the line feed also goes back to column 0.
  conputs("ab\bc\r\x07z\nq");
  EXPECT_EQ(row(5, 0, 6), "z   ac");
  EXPECT_EQ(row(6, 0, 1), "q");
  EXPECT_EQ(cursor().row, 6);
  EXPECT_EQ(cursor().col, 1);
}

// Unlike conputs, putcells gives 0x0D no effect as a control.
TEST_F(Console, CellWritesShowEveryCodeAsItsGlyph) {
  setcursor(2, 78);
  putcells(0x1F, 0x0D, 3);  // runs on into the next row, cursor stays
  EXPECT_EQ(ch(2, 78), 0x0D);
  EXPECT_EQ(ch(2, 79), 0x0D);
  EXPECT_EQ(ch(3, 0), 0x0D);
  EXPECT_EQ(attr(3, 0), 0x1F);
  EXPECT_EQ(cursor().row, 2);
  EXPECT_EQ(cursor().col, 78);
}

TEST_F(Console, CellsReadBackAndWrittenAgainAsPairsStopAtTheLastCell) {
  setcursor(9, 78);
  putcells(0x70, 'r', 2);
  setcursor(10, 0);
  putcells(0x0F, 's', 1);
  setcursor(4, 4);
  uint8_t cells[6] = {};
  readcells(9, 78, 3, cells);
  const uint8_t want[6] = {'r', 0x70, 'r', 0x70, 's', 0x0F};
  EXPECT_EQ(std::memcmp(cells, want, sizeof cells), 0);
  const uint8_t put[6] = {'a', 0x1F, 'b', 0x4E, 'c', 0x17};
  writecells(24, 78, 3, put);  // two cells left on the page
  EXPECT_EQ(row(24, 78, 2), "ab");
  EXPECT_EQ(attr(24, 79), 0x4E);
  // A start past the last cell or above the page must leave the caller's buffer alone.
  uint8_t untouched[4] = {1, 2, 3, 4};
  readcells(24, 80, 2, untouched);
  readcells(-1, 0, 2, untouched);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(cursor().row, 4);
  EXPECT_EQ(cursor().col, 4);
}

TEST_F(Console, ScrollupBlanksOrMovesTheRectangleOnly) {
  for (int r = 9; r <= 11; ++r) {
    setcursor(r, 20);
    putcells(0x0F, 'a' + r - 9, 3);
  }
  setcursor(0, 0);
  // Only columns 20 and 21 move, so column 22 still reads a, b, c downwards.
  scrollup(1, 0x0F, 9, 20, 11, 21);
  EXPECT_EQ(row(9, 20, 3), "bba");
  EXPECT_EQ(row(10, 20, 3), "ccb");
  EXPECT_EQ(row(11, 20, 3), "  c");
  // A count of zero blanks the whole rectangle in the given attribute.
  scrollup(0, 0x70, 9, 20, 11, 22);
  EXPECT_EQ(row(10, 20, 3), "   ");
  EXPECT_TRUE(attrs(10, 20, 3, 0x70));
  EXPECT_EQ(cursor().row, 0);
}

TEST_F(Console, AttributeSchemesOfColourAndMonochrome) {
  // Both tables follow the order of got below, from textattr to statusattr.
  const int colour[] = {0x17, 0x17, 0x17, 0x1A, 0x1F, 0x70, 0x0F, 0x0F, 0x19};
  const int mono[] = {0x07, 0x07, 0x07, 0x07, 0x0F, 0x70, 0x0F, 0x07, 0x0F};
  for (bool c : {true, false}) {
    start(c);
    const int got[] = {app.textattr,   app.clearattr, app.messageattr,
                       app.labelattr,  app.valueattr, app.inverseattr,
                       app.windowattr, app.sentattr,  app.statusattr};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], (c ? colour : mono)[i]) << i;
    EXPECT_EQ(app.colorscreen, c ? 1 : 0);
  }
}

TEST_F(Console, CursorTypeScalesScanLinesOnColour) {
  // On colour 11 to 13 becomes 5 to 7, yet a start of 3 stays 3 below; monochrome keeps the lines
  // as given.
  cursortype(0, 11, 13);
  EXPECT_EQ(cursor().start, 5);
  EXPECT_EQ(cursor().end, 7);
  cursortype(0, 3, 13);
  EXPECT_EQ(cursor().start, 3);
  EXPECT_FALSE(cursor().hidden);
  start(false);
  cursortype(1, 11, 13);
  EXPECT_EQ(cursor().start, 11);
  EXPECT_EQ(cursor().end, 13);
  EXPECT_TRUE(cursor().hidden);
}

TEST_F(Console, DelayticksWaitsBetweenNMinusOneAndNTicks) {
  for (int n : {1, 2, 18, 36}) {
    const int64_t t0 = clock_.now();
    delayticks(n);
    // Nanoseconds to timer ticks of 1193182/65536, about 18.2 a second. A delay that starts inside
    // a tick loses the part already gone, hence the lower bound of n - 1.
    const double ticks = double(clock_.now() - t0) * 1193182.0 / 65536.0 / 1e9;
    EXPECT_GT(ticks, n - 1) << n;
    EXPECT_LE(ticks, n + 1e-6) << n;
  }
}

TEST_F(Console, PollkeyReturnsZeroAtOnceAndConsumesNothing) {
  EXPECT_EQ(pollkey(), 0);
  // Due only 5 ms later: pollkey must not wait for it, while getkey does.
  term_.key('a', 5'000'000);
  EXPECT_EQ(pollkey(), 0);
  EXPECT_EQ(getkey(), 'a');
  EXPECT_EQ(term_.pending(), 0u);
}

TEST_F(Console, FilesizeOfAMissingFileCarriesTheErrorCode) {
  const int32_t s = filesize("/nonexistent/quolan-test");
  EXPECT_LT(s, 0);
  EXPECT_EQ(s & 0xFFFF, 2);  // ENOENT, as DOS's "file not found"
}

}  // namespace
}  // namespace quolan::test

namespace quolan::test {
namespace {

using Console = ScreenTest;

TEST_F(Console, ACursorOffThePageNeverWritesOutsideIt) {
  const ScreenBuffer before = page();
  setcursor(-3, 5);
  putcells(0x70, 'x', 10);
  EXPECT_TRUE(before == page());
  // Past the page the cursor is held to the last cell, whereas a negative row above wrote nothing.
  setcursor(40, 100);
  conputc('y');
  EXPECT_EQ(ch(23, 79), 'y');  // the last cell, then the page scrolled
}

}  // namespace
}  // namespace quolan::test

namespace quolan::test {
namespace {

TEST(Filesize, AFileOver2GiBIsNegativeNotWrapped) {
  char name[] = "/tmp/quolan-bigXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t(1) << 32) + 5), 0);  // sparse: no disk used
  close(fd);
  // Cut to 32 bits this size would be 5, a believable small file.
  EXPECT_LT(filesize(name), 0);
  unlink(name);
}

// Asked of a FIFO with no writer, filesize answers at once (an open would
// wait for a writer); a directory is no file to send.
TEST(Filesize, AFifoOrADirectoryIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The top bit makes the result negative and the low bits carry the errno value.
  EXPECT_EQ(filesize(fifo.c_str()), int32_t(0x80000000u | EINVAL));
  EXPECT_EQ(filesize(dir.path().c_str()), int32_t(0x80000000u | EISDIR));
}

}  // namespace
}  // namespace quolan::test

namespace quolan::test {
namespace {

// A machine up for more than about two hours overflowed the tick arithmetic:
// delays then never ended and the transfer's call stopped after one DC1.
TEST(Ticks, HoldAtAnyUptime) {
  constexpr int64_t kHour = 3600LL * 1'000'000'000LL;
  // Nanoseconds times 1193182 pass 2^63 at about 7730 s; 2 h 10 min is 7800 s, just beyond.
  for (int64_t ns : {int64_t(0), int64_t(1'000'000'000), 2 * kHour + kHour / 6, 3 * kHour,
                     10 * kHour, 24 * 30 * kHour, 24 * 365 * 10 * kHour}) {
    const int64_t t = tickindex(ns);
    EXPECT_NEAR(double(t), double(ns) * 1193182.0 / 65536.0 / 1e9, 1.0) << ns;
    EXPECT_LE(tickstart(t), ns) << ns;
    EXPECT_GT(tickstart(t + 1), ns) << ns;
    // The start of a tick must count as that tick, not the one before, or a wait for it would end
    // one short.
    EXPECT_EQ(tickindex(tickstart(t + 18)), t + 18) << ns;
  }
}

}  // namespace
}  // namespace quolan::test
