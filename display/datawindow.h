// The data window's cells and the data cursor (app.datarow, app.datacol),
// shared by the four view modes and the text reading, and the rows the
// window keeps for reading back with the text option.
#pragma once

namespace datawindow {

// Rows kept, the window's own included.
constexpr int kKeptRows = 10'000;

// Keep rows from now on, or keep none. Either way the window is taken to
// be where the layout has it, blank, and it shows the live end.
void keeprows(bool on);

// One cell at the data cursor in `attr`. While the window shows the live
// end it goes on the page too, and the cursor is put on it.
void put(int ch, int attr);

// The data cursor to the first column of the next row; past the bottom row
// the window scrolls up one row (a row kept, and a blank one at the bottom).
// `wrapped`: the line goes on in the next row (it was wider than the window).
void newline(bool wrapped = false);

// Whether the data cursor's row begins a line: the line of the row above
// it, in the window or gone from its top, does not go on in it.
bool rowbeginsline();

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
  newline(true);
}

// Between beginrun() and endrun() the window's rows may be held off the
// page once it scrolls (a run of received bytes); endrun() puts them back.
void beginrun();
void endrun();

// Rows kept so far, and how many rows above the live end the window shows.
int rowskept();
int rowsback();

// Show `rows` rows further back (negative: towards the live end), within
// what is kept. false when the window did not move.
bool scrollback(int rows);

// A window of another size: lift() takes what the window shows and keeps
// off the page, at the live end, before the page changes; land() lays it
// out anew, line by line, in the window where the layout now has it, the
// newest rows in the window and the data cursor where its line puts it.
// With `pendingwraps` (the text reading), a line exactly as wide as the
// window leaves its wrap pending, as the text reading does.
void lift();
void land(bool pendingwraps);

}  // namespace datawindow
