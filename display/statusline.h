// Row 24 while no dialog or help page is open: which device the port is,
// its rate where row 3 shows it only in thousands, its state when it is
// not simply open, the line's errors once there are any, and with the text
// reading on, "text" (in the ASCII view) and how far back the window is.
// While the data window is zoomed it also gives, in short, what the
// panel's rows 3 and 5 would: the rate and the line, and the modem lines.
#pragma once

#include <cstdint>
#include <string>

struct StatusFacts {
  int port = 0;      // 0 for COM1
  std::string spec;  // as the port map gives it: "loop", a path, "cable:NAME", ...
  long baud = 0;
  int state = 0;        // SER_PORTOPEN, SER_UNPLUGGED, SER_BACK, SER_INUSE; -1 not open
  std::string where;    // the tty a device named by what it is has now ("ttyUSB1"); "" any other
  bool inuse = false;   // not open because another program holds it
  bool denied = false;  // not open because the user may not open the device
  uint32_t framing = 0, parity = 0, overrun = 0, breaks = 0;
  bool text = false;  // the ASCII view read as a terminal would
  int rowsback = 0, rowskept = 0;
  std::string tracefailed;  // why the trace file could not be written; "" fine
  std::string logfailed;    // why the log could not be written; "" fine
  std::string quithint;     // how to quit, for the first seconds; "" none
  // Zoomed: the rate and the line ("9600 8N1"), and whether each of RTS,
  // DTR, CTS, DSR, CD and RI is on. "" when not zoomed.
  std::string line;
  bool lines[6] = {};
};

// One run of the row in the label attribute or the value attribute (or, a
// modem line that is off, the text attribute).
struct StatusPiece {
  std::string text;
  bool value;
  bool off = false;
};
// Pieces a row has at most: one of each kind, six of the modem lines.
constexpr int kStatusPieces = 16;

// The row's text, at most the page's width less one from column 1 (a long
// device name loses its middle), as pieces in order.
std::string statustext(const StatusFacts& f);
void statuspieces(const StatusFacts& f, StatusPiece (&out)[kStatusPieces], int& count);

// What the row tells of the data window, handed to it by those that keep
// the window: the text reading on, and how far back the window shows.
struct WindowFacts {
  bool text = false;
  int rowsback = 0, rowskept = 0;
};
// The data view's facts now (dataview.cpp).
WindowFacts windowfacts();

// Draw the row for the current port and `window` if its text changed
// (`force`: the row was blanked or drawn over, say by a dialog). The port's
// open result tells a port another program holds from one that is merely
// not open.
void showstatusline(const WindowFacts& window, bool force = false);
void noteopenresult(int result);
// While another has row 24 (the line editor, a transfer's progress) the
// row is not drawn; given back, it is drawn at once, with the window as
// last handed to showstatusline.
void yieldstatusline(bool yielded);

// The way out ("F10 or Ctrl-T q quits") is named on the row from now for the
// first seconds, or until endquithint() (the first key).
void startquithint();
void endquithint();
// How long the loop may sleep, at most `maxns`, so that the hint goes on time.
int64_t quithintwait(int64_t maxns);
