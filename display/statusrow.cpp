// Row 24 while no dialog is open: how the data window reads and where it
// stands. The dialogs draw their legends there and blank it when they
// close; the main loop draws this again after each of them.
#include <cstdio>

#include "display/datawindow.h"
#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace {

constexpr int kBackCol = layout::kLegendCol + 6;  // after "text" and two blanks

}  // namespace

void showstatusrow() {
  if (!viewoptions().text) return;
  blankcells(layout::kLegendRow, 0, layout::kPageWidth);
  if (app.viewmode == 0) putstring(app.valueattr, layout::kLegendRow, layout::kLegendCol, "text");
  const int back = datawindow::rowsback();
  if (!back) return;
  char line[layout::kPageWidth];
  std::snprintf(line, sizeof line, "%d of %d rows back   PgUp PgDn -scroll   End -live", back,
                datawindow::rowskept());
  putstring(app.labelattr, layout::kLegendRow, kBackCol, line);
}
