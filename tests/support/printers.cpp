/*
 * Turns line settings, error counts, rectangles, enumerators and whole screen pages into text on a
 * stream. Enumerators go through printenum, which uses the enumerator's number as an index into a
 * table of names, so each table must keep the order of its enum's values. Structs are written
 * field by field, and a Geometry passes its data window on to the Rect overload. The overloads sit
 * in the namespaces of their types, because GoogleTest finds PrintTo by argument-dependent lookup.
 */
#include "support/printers.h"

#include <iterator>
#include <ostream>
#include <string>

#include "app/cmdline.h"
#include "base/programend.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/lineeditor.h"
#include "display/protocols.h"
#include "screen/mirror.h"
#include "screen/platform.h"
#include "serial/devices/telnet.h"
#include "serial/devices/uart.h"
#include "serial/line/device.h"

namespace {

// An enumerator by its name, or by its number where the list lacks it.
template <class E, size_t N>
void printenum(const char* type, const char* const (&names)[N], E e, std::ostream* os) {
  // The cast to an unsigned type lets one comparison guard both ends, as a negative value turns
  // into a huge one. With LineError's four names, 2 prints LineError::parity and 7 prints
  // LineError(7).
  const auto n = static_cast<size_t>(e);
  if (n < N) {
    *os << type << "::" << names[n];
  } else {
    *os << type << "(" << n << ")";
  }
}

}  // namespace

namespace quolan {

void PrintTo(const LineConfig& l, std::ostream* os) {
  *os << "{baud " << l.baud << ", databits " << l.databits << ", parity " << l.parity
      << ", stopbits " << l.stopbits << "}";
}

void PrintTo(const LineErrors& e, std::ostream* os) {
  *os << "{framing " << e.framing << ", parity " << e.parity << ", overrun " << e.overrun
      << ", breaks " << e.breaks << "}";
}

void PrintTo(const CellRun& r, std::ostream* os) {
  *os << "{row " << r.row << ", col " << r.col << ", count " << r.count << "}";
}

void PrintTo(LineError e, std::ostream* os) {
  static const char* const kNames[] = {"none", "framing", "parity", "brk"};
  printenum("LineError", kNames, e, os);
}

void PrintTo(Stop s, std::ostream* os) {
  static const char* const kNames[] = {"none", "interrupt", "terminate", "hangup"};
  printenum("Stop", kNames, s, os);
}

void PrintTo(Mode m, std::ostream* os) {
  static const char* const kNames[] = {"display", "transfer", "help", "version", "listports"};
  printenum("Mode", kNames, m, os);
}

namespace telnet {
void PrintTo(OptionState s, std::ostream* os) {
  static const char* const kNames[] = {"no", "yes", "wantno", "wantyes"};
  printenum("OptionState", kNames, s, os);
}
}  // namespace telnet

}  // namespace quolan

namespace layout {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{top " << r.top << ", left " << r.left << ", bottom " << r.bottom << ", right " << r.right
      << "}";
}

void PrintTo(const Geometry& g, std::ostream* os) {
  *os << "{rows " << g.rows << ", cols " << g.cols << ", spare " << g.spare << ", datawindow ";
  PrintTo(g.datawindow, os);
  *os << ", filerow " << g.filerow << ", legendrow " << g.legendrow << ", zoom "
      << (g.zoom ? "true" : "false") << "}";
}

}  // namespace layout

// The page's size, then each row but the blank ones (spaces or NULs in the
// first cell's attribute): its characters (a byte outside printable ASCII
// as '.') and its attributes, run by run.
void PrintTo(const ScreenBuffer& page, std::ostream* os) {
  *os << page.rows << "x" << page.cols << " page, spare row " << page.spare;
  // A cell takes two bytes, character then attribute, so 25 rows of 80 columns need 4000. With any
  // other size the cells are not read, since an index could run past the buffer.
  if (page.size() != size_t(page.rows) * size_t(page.cols) * 2) {
    *os << ", " << page.size() << " bytes";
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  // A page of no rows or columns passes the size check with no bytes at all, hence the test before
  // bytes[1] is read.
  const uint8_t plain = page.bytes.empty() ? 0 : page.bytes[1];
  for (int r = 0; r < page.rows; ++r) {
    std::string text, attrs;
    bool blank = true;
    // No step here: the inner loop moves c on by a whole run, and by at least one cell, since a
    // was read at c itself.
    for (int c = 0; c < page.cols;) {
      const uint8_t a = page.cell(r, c)[1];
      int n = 0;
      for (; c < page.cols && page.cell(r, c)[1] == a; ++c, ++n) {
        const uint8_t ch = page.cell(r, c)[0];
        text += ch >= 0x20 && ch < 0x7f ? char(ch) : '.';
        // A space in another attribute also makes the row worth printing, so a stray coloured bar
        // shows up.
        if ((ch != ' ' && ch != 0) || a != plain) blank = false;
      }
      attrs += attrs.empty() ? "" : " ";
      // Five cells of attribute 0x1F come out as "1F*5".
      attrs += std::string{kHex[a >> 4], kHex[a & 15]} + "*" + std::to_string(n);
    }
    if (!blank) *os << "\n  row " << r << " |" << text << "| " << attrs;
  }
}

void PrintTo(LineKey k, std::ostream* os) {
  static const char* const kNames[] = {"edited", "send", "notmine"};
  printenum("LineKey", kNames, k, os);
}

void PrintTo(Protocol p, std::ostream* os) {
  static const char* const kNames[] = {"xmodem", "ymodem", "zmodem"};
  printenum("Protocol", kNames, p, os);
}

void PrintTo(Stamps s, std::ostream* os) {
  static const char* const kNames[] = {"none", "time", "delta", "start", "iso"};
  printenum("Stamps", kNames, s, os);
}

void PrintTo(LineEnding e, std::ostream* os) {
  static const char* const kNames[] = {"cr", "lf", "crlf"};
  printenum("LineEnding", kNames, e, os);
}
