// What must be sent to bring a terminal from the page it shows to a new one:
// a pure function of the two pages, so it is tested and measured on pages.
#pragma once

#include <vector>

#include "screen/platform.h"

namespace quolan {

// Cells (row, col) .. (row, col + count - 1), all on one row.
struct CellRun {
  int row;
  int col;
  int count;
  bool operator==(const CellRun&) const = default;
};

// Changes this close together on a row go out as one run: sending the few
// unchanged cells between them costs less than a second cursor move.
constexpr int kMergeGap = 4;

// The runs of cells where `next` differs from `sent`, in page order; none
// when the pages are equal. Both pages are of one size.
void pagediff(const ScreenBuffer& sent, const ScreenBuffer& next, std::vector<CellRun>& runs);

// Every row whole: for a terminal whose picture is lost (resized, cleared).
void wholepage(const ScreenBuffer& page, std::vector<CellRun>& runs);

// Which row of the page each of a terminal's `termrows` rows shows; -1 a
// blank row. A terminal at least as high as the page shows each row at its
// own place, but the page's last two rows (the dialog rows) on its own last
// two. A shorter one leaves out the page's spare row first, then the rows
// right above the last two, upward.
void rowmap(int pagerows, int spare, int termrows, std::vector<int>& shown);

}  // namespace quolan
