/*
 * Checks how two pages of character cells are compared and how a page is laid on a terminal of
 * another height. The PageDiff tests edit next_ against sent_ and compare the runs pagediff gives,
 * by row, column and count, with expected ones; a last test replays the runs on random pages. The
 * RowMap cases hand rowmap a page height, a spare row and a terminal height, and compare the whole
 * list of rows.
 */
#include "screen/mirror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace quolan {
namespace {

class PageDiff : public ::testing::Test {
 protected:
  // Each cell is two bytes, the character and then its attribute. Both pages start equal, so only
  // a test's own edits can give runs.
  void SetUp() override {
    for (int i = 0; i < kRows * kCols; ++i) {
      sent_.bytes[2 * i] = ' ';
      sent_.bytes[2 * i + 1] = 0x17;
    }
    next_ = sent_;
  }
  std::vector<CellRun> diff() {
    std::vector<CellRun> runs;
    pagediff(sent_, next_, runs);
    return runs;
  }
  ScreenBuffer sent_;
  ScreenBuffer next_;
};

TEST_F(PageDiff, IdenticalPagesGiveNothing) { EXPECT_TRUE(diff().empty()); }

TEST_F(PageDiff, OneChangedCellGivesOneRunOfOne) {
  next_.ch(7, 33) = 'x';
  EXPECT_EQ(diff(), (std::vector<CellRun>{{7, 33, 1}}));
  // Back to equal pages, or the change at row 7 would show as a second run.
  next_ = sent_;
  next_.attr(24, 79) = 0x70;  // the attribute alone counts too
  EXPECT_EQ(diff(), (std::vector<CellRun>{{24, 79, 1}}));
}

TEST_F(PageDiff, FullChangeCoversEveryCell) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) next_.ch(r, c) = 'A' + (r + c) % 26;
  std::vector<CellRun> whole;
  wholepage(next_, whole);
  EXPECT_EQ(diff(), whole);
  EXPECT_EQ(whole.size(), size_t(kRows));
  EXPECT_EQ(whole[0], (CellRun{0, 0, kCols}));
}

TEST_F(PageDiff, NearbyChangesMergeFarOnesDoNot) {
  next_.ch(3, 10) = 'a';
  next_.ch(3, 10 + kMergeGap + 1) = 'b';  // kMergeGap unchanged cells between
  EXPECT_EQ(diff(), (std::vector<CellRun>{{3, 10, kMergeGap + 2}}));
  // The blank makes this cell equal to sent_ again; the 'b' one column on leaves kMergeGap + 1
  // unchanged cells between, one too many to merge.
  next_.ch(3, 10 + kMergeGap + 1) = ' ';
  next_.ch(3, 10 + kMergeGap + 2) = 'b';
  EXPECT_EQ(diff(), (std::vector<CellRun>{{3, 10, 1}, {3, 10 + kMergeGap + 2, 1}}));
}

TEST_F(PageDiff, RunsNeverCrossARow) {
  next_.ch(0, 79) = 'a';
  next_.ch(1, 0) = 'b';
  EXPECT_EQ(diff(), (std::vector<CellRun>{{0, 79, 1}, {1, 0, 1}}));
}

TEST_F(PageDiff, SendingTheRunsGivesTheNewPage) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    const int changes = int(rng() % 60);
    // A byte may be hit twice or get the value it had, and a round may make no change, so only the
    // resulting page is checked, not the number of runs.
    for (int i = 0; i < changes; ++i) next_.bytes[rng() % next_.size()] = uint8_t(rng());
    ScreenBuffer terminal = sent_;
    for (const CellRun& r : diff()) {
      ASSERT_GE(r.count, 1);
      ASSERT_LE(r.col + r.count, kCols);
      for (int c = r.col; c < r.col + r.count; ++c) {
        terminal.ch(r.row, c) = next_.ch(r.row, c);
        terminal.attr(r.row, c) = next_.attr(r.row, c);
      }
    }
    ASSERT_EQ(std::memcmp(terminal.bytes.data(), next_.bytes.data(), terminal.size()), 0)
        << "round " << round;
    // The next round starts from the page just reached, so contents grow more mixed.
    sent_ = next_;
  }
}

// The rows a terminal of another height shows of a page: `want` lists the
// page row at each terminal row (-1 blank).
struct MapCase {
  const char* what;
  int pagerows, spare, termrows;
  std::vector<int> want;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.what; }

class RowMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(RowMap, ShowsEachRowOnceTheDialogRowsAtTheBottom) {
  const MapCase& c = GetParam();
  std::vector<int> shown;
  rowmap(c.pagerows, c.spare, c.termrows, shown);
  EXPECT_EQ(shown, c.want);
}

// Both ends are included: rows(23, 24) is {23, 24}.
std::vector<int> rows(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// From 40 rows to 24, sixteen must go: spare row 2, then 23 to 37, just above the last two.
INSTANTIATE_TEST_SUITE_P(
    Heights, RowMap,
    ::testing::Values(
        MapCase{"the same height: every row at its own place", 25, 2, 25, rows(0, 24)},
        MapCase{"one row short: the spare row left out", 25, 2, 24, rows(0, 1) + rows(3, 24)},
        MapCase{"a help page's spare row, lower down", 25, 21, 24, rows(0, 20) + rows(22, 24)},
        MapCase{"no spare row: the one above the dialog rows", 25, -1, 24,
                rows(0, 21) + rows(23, 24)},
        MapCase{"shorter still: rows above the dialog rows go next", 40, 2, 24,
                rows(0, 1) + rows(3, 22) + rows(38, 39)},
        MapCase{"taller: the dialog rows at the bottom, blank between", 25, 2, 28,
                rows(0, 22) + std::vector<int>(3, -1) + rows(23, 24)}));

}  // namespace
}  // namespace quolan
