// The panel at the terminal's size, and the zoomed data window: the page is
// made the terminal's size and drawn anew from the state, the data window
// laid out anew at its new width, nothing that it shows or keeps lost.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/datawindow.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/statusline.h"
#include "display/textreader.h"
#include "screen/screen.h"

namespace {

struct LeftPanel {
  // The panel's rows that are not drawn from the state: the message row and
  // the file row, as they were when the panel was last left, and which files
  // were open then.
  std::vector<uint8_t> messagecells, filecells;
  bool sendwasopen = false, capturewasopen = false;
};
LeftPanel left;

void takerow(int row, std::vector<uint8_t>& cells) {
  cells.resize(size_t(layout::now().cols) * 2);
  readcells(row, 0, layout::now().cols, cells.data());
}

void putrow(int row, const std::vector<uint8_t>& cells) {
  writecells(row, 0, std::min(int(cells.size() / 2), layout::now().cols), cells.data());
}

void usegeometry(const layout::Geometry& g) {
  resizepage(g.rows, g.cols);
  layout::current = g;
}

layout::Geometry terminalgeometry(bool zoom) {
  int rows, cols;
  terminalsize(rows, cols);
  return layout::geometry(rows, cols, zoom);
}

void relayout(const layout::Geometry& g) {
  tolive();
  if (!layout::now().zoom) {
    takerow(layout::kMessageRow, left.messagecells);
    takerow(layout::now().filerow, left.filecells);
    left.sendwasopen = app.sendfile != nullptr;
    left.capturewasopen = app.capturefile != nullptr;
  }
  datawindow::lift();
  usegeometry(g);
  if (g.zoom) {
    clearscreen();
    sparerow(g.spare);
    const layout::Rect& w = g.datawindow;
    scrollup(0, app.windowattr, w.top, w.left, w.bottom, w.right);
  } else {
    drawpanel();
    drawmenu();
    drawmarker();
    showview();
    putrow(layout::kMessageRow, left.messagecells);
    putrow(g.filerow, left.filecells);
    // A send file that ended while the window was zoomed leaves its half.
    if (left.sendwasopen && !app.sendfile)
      clearfileline(layout::kNameWidth, layout::kSendHalf.from, layout::kSendHalf.fieldcol);
    if (left.capturewasopen && !app.capturefile)
      clearfileline(layout::kNameWidth, layout::kCaptureHalf.from, layout::kCaptureHalf.fieldcol);
  }
  datawindow::land(windowfacts().text);
  textrefit();
  datawindow::placecursor();
  showstatusline(windowfacts(), true);
}

}  // namespace

void startpage() { usegeometry(terminalgeometry(false)); }

void fitpage() {
  const layout::Geometry g = terminalgeometry(layout::now().zoom);
  if (!(g == layout::now())) relayout(g);
}

void togglezoom() { relayout(terminalgeometry(!layout::now().zoom)); }

void unzoom() {
  if (layout::now().zoom) togglezoom();
}
