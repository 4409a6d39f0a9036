/*
 * Compares the page a terminal shows with the next one and lists the cells to send as runs, or
 * lists each row whole. Separately, it maps page rows onto a terminal of another height. Its three
 * public functions each discard what the caller's vector held and fill it anew.
 */
#include "screen/mirror.h"

#include <algorithm>
#include <cstring>

namespace quolan {

namespace {

bool samecell(const ScreenBuffer& a, const ScreenBuffer& b, int row, int col) {
  return a.ch(row, col) == b.ch(row, col) && a.attr(row, col) == b.attr(row, col);
}

}  // namespace

void pagediff(const ScreenBuffer& sent, const ScreenBuffer& next, std::vector<CellRun>& runs) {
  runs.clear();
  const int cols = next.cols;
  const size_t rowbytes = size_t(cols) * 2;
  for (int row = 0; row < next.rows; ++row) {
    // Most rows are untouched between two refreshes.
    if (std::memcmp(sent.cell(row, 0), next.cell(row, 0), rowbytes) == 0) continue;
    bool open = false;
    int lastchange = 0;
    for (int col = 0; col < cols; ++col) {
      if (samecell(sent, next, row, col)) continue;
      // Up to four unchanged cells are bridged: changes in columns 10 and 15 become one run of 6
      // cells, changes in 10 and 16 two runs.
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

void wholepage(const ScreenBuffer& page, std::vector<CellRun>& runs) {
  runs.clear();
  for (int row = 0; row < page.rows; ++row) runs.push_back({row, 0, page.cols});
}

void rowmap(int pagerows, int spare, int termrows, std::vector<int>& shown) {
  shown.assign(size_t(std::max(termrows, 0)), -1);
  const int bottom = std::min(2, pagerows);  // rows kept at the bottom
  std::vector<bool> out(size_t(pagerows), false);
  // With 25 page rows, spare 5 and 23 terminal rows this is 2: row 5 is left out, then row 22, and
  // rows 23 and 24 land on terminal rows 21 and 22.
  int over = pagerows - termrows;
  if (over > 0 && spare >= 0 && spare < pagerows - bottom) {
    out[size_t(spare)] = true;
    --over;
  }
  for (int r = pagerows - bottom - 1; over > 0 && r >= 0; --r)
    if (!out[size_t(r)]) {
      out[size_t(r)] = true;
      --over;
    }
  int at = 0;
  for (int r = 0; r < pagerows - bottom && at < termrows; ++r)
    if (!out[size_t(r)]) shown[size_t(at++)] = r;
  for (int i = 0; i < bottom; ++i) {
    const int t = termrows - bottom + i;
    if (t >= 0) shown[size_t(t)] = pagerows - bottom + i;
  }
}

}  // namespace quolan
