/*
 * Finds differing cells by comparing whole rows in memory first, then cell by cell only in rows
 * that differ.
 */
#include "screen/mirror.h"

#include <cstring>

namespace quolan {

namespace {

bool samecell(const ScreenBuffer& a, const ScreenBuffer& b, int row, int col) {
  return a.ch(row, col) == b.ch(row, col) && a.attr(row, col) == b.attr(row, col);
}

}  // namespace

void pagediff(const ScreenBuffer& sent, const ScreenBuffer& next, std::vector<CellRun>& runs) {
  runs.clear();
  constexpr size_t kRowBytes = kCols * 2;
  for (int row = 0; row < kRows; ++row) {
    // Most rows are untouched between two refreshes.
    const size_t at = size_t(row) * kRowBytes;
    if (std::memcmp(sent.bytes + at, next.bytes + at, kRowBytes) == 0) continue;
    // Starts false on each row, so a change never extends a run from the row above.
    bool open = false;
    int lastchange = 0;
    for (int col = 0; col < kCols; ++col) {
      if (samecell(sent, next, row, col)) continue;
      // Changes at columns 10 and 15 have 4 cells between them and become one run of 6; 10 and 16
      // make two.
      if (open && col - lastchange - 1 <= kMergeGap) {
        runs.back().count = col - runs.back().col + 1;
      } else {
        runs.push_back({row, col, 1});
        open = true;
      }
      lastchange = col;
    }
  }
}

void wholepage(std::vector<CellRun>& runs) {
  runs.clear();
  // Nothing is compared, so equal pages still give 25 runs.
  for (int row = 0; row < kRows; ++row) runs.push_back({row, 0, kCols});
}

}  // namespace quolan
