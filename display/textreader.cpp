// Bytes read as a terminal reads them, within the data window: CR, LF, BS,
// TAB and BEL act, UTF-8 becomes code page 437, escape sequences are not
// drawn and their colours (SGR) colour the text that follows.
#include "display/textreader.h"

#include <algorithm>

#include "display/datawindow.h"
#include "display/layout.h"
#include "display/timestamps.h"
#include "screen/cp437.h"
#include "screen/screen.h"

namespace {

// The data window where the layout has it now: the terminal's size and
// the zoom move it.
inline const layout::Rect& win() { return layout::now().datawindow; }

// Characters that take no cell of their own (combining marks, joiners,
// variation selectors, the byte order mark).
struct Range {
  char32_t first, last;
};
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

bool zerowidth(char32_t c) {
  if (c < kZeroWidth[0].first) return false;
  for (const Range& r : kZeroWidth)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

struct TextLines {
  // The lines, shared by both directions as the data cursor is.
  Stamps stamps = Stamps::none;
  StampClock stampclock;
  // Nothing was drawn on the cursor's row since it began; it began a line
  // (not the rest of a line too wide for the window).
  bool rowempty = true;
  bool linestart = true;
  // An event took the row after a line before the line's end came: that end,
  // with nothing before it, makes no empty row.
  bool broken = false;
  // Where CR and BS stop and TABs count from on this row, in columns from the
  // window's left: after the stamp. `stampcells`: the line's stamp, on its
  // first row.
  int margin = 0;
  int stampcells = 0;
};
TextLines lines;

// One direction's bytes as the reading hands them on.
struct WindowText {
  const TextReader& r;
  int attr;
  bool sent;
};

int cellattr(const TextReader& r, int attr) {
  if (r.colour < 0 || r.colour == ((attr >> 4) & 0x07)) return attr;
  return (attr & 0xF0) | r.colour;
}

// One cell at the data cursor, the cursor moved on (or its wrap pending).
inline void cell(int ch, int attr) {
  datawindow::put(ch, attr);
  if (app.datacol < win().right)
    ++app.datacol;
  else
    datawindow::wrappending = true;
}

void stamp(int64_t t) {
  char text[kStampSize + 1];
  size_t n = stamptext(lines.stamps, t, lines.stampclock, text);
  text[n++] = ' ';
  for (size_t i = 0; i < n; ++i) cell(uint8_t(text[i]), app.statusattr);
  lines.margin = lines.stampcells = app.datacol - win().left;
}

// The first thing on the row: the line's time where it begins a line.
// (A TAB before it moved the cursor on from the stamp's end.)
[[gnu::noinline]] void startrow(const WindowText& w) {
  lines.rowempty = false;
  lines.broken = false;
  if (lines.linestart && lines.stamps != Stamps::none) {
    const int moved = app.datacol - win().left;
    app.datacol = int16_t(win().left);
    stamp(linearrival(w.sent));
    app.datacol = int16_t(std::min(win().left + lines.margin + moved, win().right));
  }
  lines.linestart = false;
}

// A pending wrap, or the row's first cell: kept out of the common byte's way.
[[gnu::noinline]] void beforecell(const WindowText& w) {
  if (datawindow::wrappending) {
    lines.margin = 0;
    datawindow::endpendingwrap();
  }
  if (lines.rowempty) startrow(w);
}

inline void draw(const WindowText& w, int ch) {
  if (datawindow::wrappending | lines.rowempty) [[unlikely]]
    beforecell(w);
  cell(ch, cellattr(w.r, w.attr));
}

void textascii(WindowText& w, uint8_t b) { draw(w, b); }

// NUL and BEL draw nothing; the rest show their glyphs, as in the plain view.
void textbyte(WindowText& w, uint8_t b) {
  if (b != 0x00 && b != 0x07) draw(w, b);
}

void textchar(WindowText& w, char32_t c, const uint8_t*, int) {
  if (zerowidth(c)) return;
  const int code = quolan::cp437code(c);
  draw(w, code < 0 ? kStandIn : code);
}

void textcontrol(WindowText& w, TextControl c) {
  switch (c) {
    case TextControl::backspace:
      // Pending, the wrap is undone; the cursor is already on the last cell.
      if (datawindow::wrappending)
        datawindow::wrappending = false;
      else if (app.datacol > win().left + lines.margin)
        --app.datacol;
      break;
    case TextControl::tab:
      if (!datawindow::wrappending) {
        const int from = win().left + lines.margin;
        const int next = from + ((app.datacol - from) / 8 + 1) * 8;
        app.datacol = int16_t(std::min(next, win().right));
      }
      break;
    case TextControl::linefeed:
      // A lone LF ends a line as a CR LF does, so LF, CR LF and LF CR are
      // each one line break. An empty line has its time too.
      if (lines.rowempty && lines.broken) {
        lines.broken = false;
        break;
      }
      if (lines.rowempty && lines.stamps != Stamps::none) startrow(w);
      datawindow::wrappending = false;
      datawindow::newline();
      lines.rowempty = lines.linestart = true;
      lines.margin = lines.stampcells = 0;
      break;
    case TextControl::carriagereturn:
      datawindow::wrappending = false;
      app.datacol = int16_t(win().left + lines.margin);
      break;
  }
  datawindow::placecursor();
}

[[gnu::noinline]] void readslowly(TextReader& r, uint8_t b, int attr, bool sent) {
  WindowText w{r, attr, sent};
  parsetext(r, b, w);
}

}  // namespace

void readtext(TextReader& r, uint8_t b, int attr, bool sent) {
  // Most of what arrives: printable ASCII in the middle of a row.
  if (textatground(r) && b >= 0x20 && b < 0x7F && !(datawindow::wrappending | lines.rowempty)) {
    cell(b, cellattr(r, attr));
    return;
  }
  readslowly(r, b, attr, sent);
}

void textlines(Stamps s, int64_t origin) {
  lines.stamps = s;
  lines.stampclock = StampClock{};
  lines.stampclock.origin = origin;
  lines.rowempty = lines.linestart = true;
  lines.broken = false;
  lines.margin = lines.stampcells = 0;
}

Stamps textstamps() { return lines.stamps; }
void textstamps(Stamps s) { lines.stamps = s; }

void textmoved() {
  lines.rowempty = lines.linestart = app.datacol == win().left && !datawindow::wrappending;
  lines.margin = lines.stampcells = 0;
}

void textrefit() {
  // The line's first row has its stamp, wherever the line now wraps.
  lines.margin = datawindow::rowbeginsline() ? lines.stampcells : 0;
}

void textevent(const char* text, int attr, int64_t t) {
  lines.broken = lines.broken || !lines.rowempty;  // events one after another break one line
  if (!lines.rowempty || datawindow::wrappending) {
    datawindow::wrappending = false;
    datawindow::newline();
  }
  app.datacol = int16_t(win().left);
  lines.margin = lines.stampcells = 0;
  char line[kStampSize + 4] = "* ";
  size_t n = 2;
  if (lines.stamps != Stamps::none) {
    n += stamptext(lines.stamps, t, lines.stampclock, line + n);
    line[n++] = ' ';
  }
  line[n] = 0;
  for (const char* s : {static_cast<const char*>(line), text})
    for (; *s; ++s) {
      datawindow::endpendingwrap();
      cell(uint8_t(*s), attr);
    }
  datawindow::wrappending = false;
  datawindow::newline();
  lines.rowempty = lines.linestart = true;
  datawindow::placecursor();
}
