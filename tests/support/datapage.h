// The page as the Communication Display starts it, for tests, fuzzers and
// benchmarks of the data view: the panel and the menu drawn with these view
// options, the data window empty and the cursor at its first cell.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace quolan::test {

inline void startdatapage(const ViewOptions& options) {
  giveviewoptions(options);
  drawpanel();
  drawmenu();
  resetdataview();
  app.datarow = int16_t(layout::kDataWindow.top);
  app.datacol = int16_t(layout::kDataWindow.left);
  setcursor(app.datarow, app.datacol);
}

}  // namespace quolan::test
