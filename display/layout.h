// Where everything stands on the Communication Display's page: the panel,
// the menu, the data window and the rows the dialogs and messages take.
// Rows and columns count from (0, 0) at the top left of the 80x25 page.
#pragma once

namespace layout {

// A rectangle of cells, its edges included.
struct Rect {
  int top, left, bottom, right;
  constexpr int width() const { return right - left + 1; }
  constexpr int height() const { return bottom - top + 1; }
  // The ring of cells just outside it.
  constexpr Rect around() const { return {top - 1, left - 1, bottom + 1, right + 1}; }
};

struct Cell {
  int row, col;
};

// What blanks a row blanks all of it.
constexpr int kPageWidth = 80;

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

// The data window, inside a frame of its own.
constexpr Rect kDataWindow{9, 20, 21, 76};

// The file row: the capture dialog in its left half, the send dialog in its
// right, each a caption and a name field.
constexpr int kFileRow = 23;
constexpr int kHalfWidth = 40;
constexpr int kNameWidth = 25;
struct FileHalf {
  int from, captioncol, fieldcol;
};
constexpr FileHalf kCaptureHalf{0, 1, 15}, kSendHalf{kHalfWidth, 40, 52};

// The legend of a dialog's keys, blank while none is open.
constexpr int kLegendRow = 24, kLegendCol = 1;

}  // namespace layout
