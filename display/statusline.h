// Row 24 while no dialog or help page is open: which device the port is,
// its rate where row 3 shows it only in thousands, its state when it is
// not simply open, the line's errors once there are any, and with the text
// reading on, "text" (in the ASCII view) and how far back the window is.
#pragma once

#include <cstdint>
#include <string>

struct StatusFacts {
  int port = 0;      // 0 for COM1
  std::string spec;  // as the port map gives it: "loop", a path, "cable:NAME", ...
  long baud = 0;
  int state = 0;       // SER_PORTOPEN, SER_UNPLUGGED, SER_BACK, SER_INUSE; -1 not open
  bool inuse = false;  // not open because another program holds it
  uint32_t framing = 0, parity = 0, overrun = 0, breaks = 0;
  bool text = false;  // the ASCII view read as a terminal would
  int rowsback = 0, rowskept = 0;
  std::string tracefailed;  // why the trace file could not be written; "" fine
};

// One run of the row in the label attribute or the value attribute.
struct StatusPiece {
  std::string text;
  bool value;
};

// The row's text, at most 79 columns from column 1 (a long device name
// loses its middle), as pieces in order.
std::string statustext(const StatusFacts& f);
void statuspieces(const StatusFacts& f, StatusPiece (&out)[8], int& count);

// Draw the row for the current port if its text changed (`force`: the
// row was blanked or drawn over, say by a dialog). The port's open result
// tells a port another program holds from one that is merely not open.
void showstatusline(bool force = false);
void noteopenresult(int result);
