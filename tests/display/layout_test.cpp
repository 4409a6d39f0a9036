// The panel's geometry at the terminal's size: the page, the row a short
// terminal leaves out, the data window and the dialog rows, for the panel
// and for the zoomed window alone.
#include "display/layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quolan::test {
namespace {

using layout::Geometry;

struct SizeCase {
  int rows, cols;
  bool zoom;
  Geometry want;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.cols << "x" << c.rows << (c.zoom ? " zoomed" : "");
}

class LayoutAtSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LayoutAtSize, PageWindowAndDialogRowsFollowTheTerminal) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(layout::geometry(c.rows, c.cols, c.zoom), c.want);
}

// rows, cols, zoom -> page rows, cols, spare row, data window, file row,
// legend row, zoom.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LayoutAtSize,
    ::testing::Values(
        // The panel's own size: every place as it has always been.
        SizeCase{25, 80, false, {25, 80, 2, {9, 20, 21, 76}, 23, 24, false}},
        // One row short: the same 80x25 page, row 2 left out by the terminal.
        SizeCase{24, 80, false, {25, 80, 2, {9, 20, 21, 76}, 23, 24, false}},
        // Wider only: the window to the right margin, the rows as at 25.
        SizeCase{25, 132, false, {25, 132, 2, {9, 20, 21, 128}, 23, 24, false}},
        SizeCase{40, 120, false, {40, 120, 2, {9, 20, 36, 116}, 38, 39, false}},
        SizeCase{50, 160, false, {50, 160, 2, {9, 20, 46, 156}, 48, 49, false}},
        SizeCase{60, 200, false, {60, 200, 2, {9, 20, 56, 196}, 58, 59, false}},
        // Zoomed the page is the terminal's size, 24 rows too: the window
        // over all of it but the status line.
        SizeCase{24, 80, true, {24, 80, -1, {0, 0, 22, 79}, -1, 23, true}},
        SizeCase{25, 80, true, {25, 80, -1, {0, 0, 23, 79}, -1, 24, true}},
        SizeCase{60, 200, true, {60, 200, -1, {0, 0, 58, 199}, -1, 59, true}}));

}  // namespace
}  // namespace quolan::test
