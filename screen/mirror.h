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
// when the pages are equal.
void pagediff(const ScreenBuffer& sent, const ScreenBuffer& next, std::vector<CellRun>& runs);

// Every row whole: for a terminal whose picture is lost (resized, cleared).
void wholepage(std::vector<CellRun>& runs);

}  // namespace quolan
