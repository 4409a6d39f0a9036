// Where everything stands on the Communication Display's page: the panel,
// the menu, the data window and the rows the dialogs and messages take.
// Rows and columns count from (0, 0) at the top left of the page. The
// panel's own page is 80x25; on a larger terminal the page is the
// terminal's size, the data window grows to fill it and the two dialog rows
// are its last two (Geometry, computed once per size); everything else keeps
// its place.
#pragma once

namespace layout {

// A rectangle of cells, its edges included.
struct Rect {
  int top, left, bottom, right;
  constexpr int width() const { return right - left + 1; }
  constexpr int height() const { return bottom - top + 1; }
  // The ring of cells just outside it.
  constexpr Rect around() const { return {top - 1, left - 1, bottom + 1, right + 1}; }
  constexpr bool operator==(const Rect&) const = default;
};

struct Cell {
  int row, col;
};

// The panel's own page: every place below fits in it.
constexpr int kPageWidth = 80, kPageRows = 25;

// Row 2 is blank on the panel and in its dialogs: a terminal one row short
// of the page (80x24) leaves it out.
constexpr int kSpareRow = 2;

// Row 0: the messages, and the question before a capture file is replaced.
constexpr int kMessageRow = 0;
constexpr int kAnswerCol = 68;  // the letter that answers the question

constexpr Cell kBanner{1, 24};
constexpr Cell kTitle{7, 31};

// The settings row: the port, then the line settings, each value followed
// by its label.
constexpr int kSettingsRow = 3;
constexpr int kPortLabelCol = 6, kPortCol = 12, kPortCountCol = 17, kOptionsLabelCol = 23;
struct Field {
  int col, width, labelcol;
};
constexpr Field kBaud{32, 5, 38}, kData{44, 1, 46}, kParity{52, 5, 58}, kStop{67, 1, 69};

// The line row: RTS and DTR in boxes of their own, then the input lines in
// one box whose bottom edge carries the handshake marker.
constexpr int kLineRow = 5;
constexpr int kSendStatusCol = 6;
constexpr Rect kRtsBox{4, 19, 6, 23}, kDtrBox{4, 24, 6, 28};
constexpr int kRtsCol = kRtsBox.left + 1, kDtrCol = kDtrBox.left + 1;
constexpr int kReceiveCol = 45;
constexpr Rect kInputBox{4, 55, 6, 72};
constexpr int kCtsCol = 56, kDsrCol = 61, kCdCol = 66, kRiCol = 70;
// The marker stands under the second letter of its line's label; moving it
// draws the edge again from beside the box's corner up to the last marker.
constexpr int kMarkerRow = kInputBox.bottom;
constexpr int kCtsMarker = kCtsCol + 1, kDsrMarker = kDsrCol + 1, kCdMarker = kCdCol + 1;
constexpr int kMarkerFrom = kInputBox.left + 1, kMarkerCells = kCdMarker - kMarkerFrom + 1;

// The function-key menu: a box with its title over a rule, then one entry
// a row from F1 to F10, each key right before its entry.
constexpr Rect kMenuBox{8, 0, 22, 17};
constexpr Cell kMenuTitle{10, 7};
constexpr int kMenuRuleRow = 11;
constexpr int kMenuEntryCol = 5;
// The row of the entry of function key F`fkey`.
constexpr int menurow(int fkey) { return kMenuRuleRow + fkey; }
// The view mode is named in the F6 entry, after its dash.
constexpr Cell kViewName{menurow(6), kMenuEntryCol + 1};

// The file row: the capture dialog in its left half, the send dialog in its
// right, each a caption and a name field. The file row and the legend row
// under it are the page's last two.
constexpr int kHalfWidth = 40;
constexpr int kNameWidth = 25;
struct FileHalf {
  int from, captioncol, fieldcol;
};
constexpr FileHalf kCaptureHalf{0, 1, 15}, kSendHalf{kHalfWidth, 40, 52};

// The legend of a dialog's keys, blank while none is open; the status line
// while none is.
constexpr int kLegendCol = 1;

// What depends on the terminal's size.
struct Geometry {
  int rows, cols;   // the page
  int spare;        // the row a terminal one row shorter leaves out; -1 none
  Rect datawindow;  // inside its frame on the panel; alone when zoomed
  int filerow;      // -1 when zoomed
  int legendrow;    // the last row
  bool zoom;        // the data window alone over the whole terminal
  constexpr bool operator==(const Geometry&) const = default;
};

// The page for a terminal of `rows` x `cols` (at least 80x24). The panel's
// page is 25 rows at least (a 24-row terminal leaves out its spare row);
// its data window reaches to the row above the two dialog rows and keeps
// the right margin it has at 80 columns. Zoomed, the page is the
// terminal's size: the window over all of it but the last row, the status
// line's.
constexpr Geometry geometry(int rows, int cols, bool zoom) {
  cols = cols < kPageWidth ? kPageWidth : cols;
  if (zoom) {
    rows = rows < kPageRows - 1 ? kPageRows - 1 : rows;
    return {rows, cols, -1, {0, 0, rows - 2, cols - 1}, -1, rows - 1, true};
  }
  rows = rows < kPageRows ? kPageRows : rows;
  return {rows, cols, kSpareRow, {9, 20, rows - 4, cols - 4}, rows - 2, rows - 1, false};
}

// The panel at its own size.
inline constexpr Geometry kOwnSize = geometry(kPageRows, kPageWidth, false);
// The data window and the dialog rows at the panel's own size (80x25).
constexpr Rect kDataWindow = kOwnSize.datawindow;
constexpr int kFileRow = kOwnSize.filerow;
constexpr int kLegendRow = kOwnSize.legendrow;
static_assert(kDataWindow.top == 9 && kDataWindow.left == 20 && kDataWindow.bottom == 21 &&
              kDataWindow.right == 76 && kFileRow == 23 && kLegendRow == 24);
static_assert(kDataWindow.around().bottom <= kFileRow - 1 && kMenuBox.bottom <= kFileRow - 1);

// The geometry in use: the page is drawn to it. Set only where the page is
// made the terminal's size (display/resize.cpp); 80x25 until then.
inline Geometry current = kOwnSize;
inline const Geometry& now() { return current; }
// The dialog rows are the page's last two, whatever the terminal's size.
inline int filerow() { return now().filerow; }
inline int legendrow() { return now().legendrow; }
inline int pagewidth() { return now().cols; }

}  // namespace layout
