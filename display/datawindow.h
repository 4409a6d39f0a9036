// The data window's cells and the data cursor (app.datarow, app.datacol),
// shared by the four view modes and the text reading, and the rows the
// window keeps for reading back with the text option.
#pragma once

namespace datawindow {

// Rows kept, the window's own 13 included.
constexpr int kKeptRows = 10'000;

// Keep rows from now on, or keep none. Either way the window is taken to
// be blank and shows the live end.
void keeprows(bool on);

// One cell at the data cursor in `attr`. While the window shows the live
// end it goes on the page too, and the cursor is put on it.
void put(int ch, int attr);

// The data cursor to the first column of the next row; past the bottom row
// the window scrolls up one row (a row kept, and a blank one at the bottom).
void newline();

// The page's cursor onto the data cursor, while the window is live.
void placecursor();

// A character the text reading wrote in the last column leaves its wrap
// pending until the next character, as a terminal does: a line exactly as
// wide as the window, then CR LF, is one row.
extern bool wrappending;
// A pending wrap made now, before the next character goes in.
inline void endpendingwrap() {
  if (!wrappending) return;
  wrappending = false;
  newline();
}

// Rows kept so far, and how many rows above the live end the window shows.
int rowskept();
int rowsback();

// Show `rows` rows further back (negative: towards the live end), within
// what is kept. false when the window did not move.
bool scrollback(int rows);

}  // namespace datawindow
