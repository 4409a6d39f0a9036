// Bytes read as a terminal reads them, within the data window: CR, LF, BS,
// TAB and BEL act, UTF-8 becomes code page 437, escape sequences are not
// drawn and their colours (SGR) colour the text that follows.
#include "display/textreader.h"

#include <algorithm>
#include <array>

#include "display/datawindow.h"
#include "display/layout.h"
#include "screen/cp437.h"
#include "screen/screen.h"

namespace {

enum State : uint8_t { ground, utf8, escape, escapeinter, csi, string, stringescape };

// A sequence that runs on this long is nobody's: what follows is drawn.
constexpr uint16_t kMaxEscape = 64;
// A title or link (OSC) may be long; a lost end must not swallow the log.
constexpr uint16_t kMaxString = 512;

// What a C0 control byte does; the rest show their glyphs, as in the plain
// view.
enum Control : uint8_t { glyph, nothing, backspace, tab, linefeed, carriagereturn, startescape };
constexpr auto kControls = [] {
  std::array<Control, 32> t{};
  t[0x00] = nothing;
  t[0x07] = nothing;
  t[0x08] = backspace;
  t[0x09] = tab;
  t[0x0A] = linefeed;
  t[0x0D] = carriagereturn;
  t[0x1B] = startescape;
  return t;
}();

// SGR's colour numbers (ANSI order) as IBM attribute colours.
constexpr uint8_t kAnsiToIbm[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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

int cellattr(const TextReader& r, int attr) {
  if (r.colour < 0 || r.colour == ((attr >> 4) & 0x07)) return attr;
  return (attr & 0xF0) | r.colour;
}

inline void draw(int ch, int attr) {
  datawindow::endpendingwrap();
  datawindow::put(ch, attr);
  if (app.datacol < layout::now().datawindow.right)
    ++app.datacol;
  else
    datawindow::wrappending = true;
}

void control(Control c, uint8_t byte, int attr) {
  const layout::Rect& w = layout::now().datawindow;
  switch (c) {
    case glyph:
      draw(byte, attr);
      return;
    case backspace:
      // Pending, the wrap is undone; the cursor is already on the last cell.
      if (datawindow::wrappending)
        datawindow::wrappending = false;
      else if (app.datacol > w.left)
        --app.datacol;
      break;
    case tab:
      if (!datawindow::wrappending) {
        const int next = w.left + ((app.datacol - w.left) / 8 + 1) * 8;
        app.datacol = int16_t(std::min(next, w.right));
      }
      break;
    case linefeed:
      // A lone LF ends a line as a CR LF does, so LF, CR LF and LF CR are
      // each one line break.
      datawindow::wrappending = false;
      datawindow::newline();
      break;
    case carriagereturn:
      datawindow::wrappending = false;
      app.datacol = int16_t(w.left);
      break;
    case nothing:
    case startescape:
      return;
  }
  datawindow::placecursor();
}

void sgr(TextReader& r) {
  if (!app.colorscreen) return;
  if (r.params == 0) r.param[r.params++] = 0;
  for (int i = 0; i < r.params; ++i) {
    const int p = r.param[i];
    if (p == 0 || p == 39) {
      r.colour = -1;
    } else if (p >= 30 && p <= 37) {
      r.colour = kAnsiToIbm[p - 30];
    } else if (p >= 90 && p <= 97) {
      r.colour = int16_t(kAnsiToIbm[p - 90] | 8);
    } else if ((p == 38 || p == 48) && i + 1 < r.params) {
      // 256 colours (5;n) or true colour (2;r;g;b): only the first 16 of
      // the 256, as foreground, have an attribute colour.
      const int kind = r.param[i + 1];
      if (kind == 5 && i + 2 < r.params) {
        const int n = r.param[i + 2];
        if (p == 38 && n < 16) r.colour = int16_t(kAnsiToIbm[n & 7] | (n & 8));
        i += 2;
      } else if (kind == 2) {
        i += 4;
      }
    }
  }
}

void startutf8(TextReader& r, uint8_t b) {
  struct Lead {
    uint8_t first, last, need, lo, hi;
  };
  // The well-formed lead bytes and what the byte after each may be, so
  // overlong forms, surrogates and code points past U+10FFFF are malformed.
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
      {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
      {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
  };
  for (const Lead& l : kLeads)
    if (b >= l.first && b <= l.last) {
      r.state = utf8;
      r.need = l.need;
      r.lo = l.lo;
      r.hi = l.hi;
      r.bytes[0] = b;
      r.have = 1;
      r.codepoint = b & (0x3F >> l.need);
      return;
    }
}

void readground(TextReader& r, uint8_t b, int attr);

// A sequence that broke off shows its bytes as the plain view would.
void malformed(TextReader& r, int attr) {
  r.state = ground;
  for (int i = 0; i < r.have; ++i) draw(r.bytes[i], attr);
  r.have = 0;
}

void readutf8(TextReader& r, uint8_t b, int attr) {
  if (b < r.lo || b > r.hi) {
    malformed(r, attr);
    readground(r, b, attr);
    return;
  }
  r.bytes[r.have++] = b;
  r.codepoint = r.codepoint << 6 | (b & 0x3F);
  r.lo = 0x80;
  r.hi = 0xBF;
  if (--r.need) return;
  r.state = ground;
  r.have = 0;
  if (zerowidth(r.codepoint)) return;
  const int code = quolan::cp437code(r.codepoint);
  draw(code < 0 ? kStandIn : code, attr);
}

void readground(TextReader& r, uint8_t b, int attr) {
  if (b >= 0x20 && b <= 0x7F) {
    draw(b, attr);
  } else if (b >= 0x80) {
    if (b >= 0xC2 && b <= 0xF4) {
      startutf8(r, b);
      return;
    }
    draw(b, attr);
  } else {
    const Control c = kControls[b];
    if (c == startescape) {
      r.state = escape;
      r.length = 1;
      return;
    }
    control(c, b, attr);
  }
}

// A byte that cannot go on the sequence ends it and is read afresh.
void abandon(TextReader& r, uint8_t b, int attr) {
  r.state = ground;
  if (b != 0x18 && b != 0x1A) readground(r, b, attr);  // CAN and SUB only cancel
}

void readescape(TextReader& r, uint8_t b, int attr) {
  ++r.length;
  if (r.state == escape) {
    if (b == '[') {
      r.state = csi;
      r.params = 0;
      r.param[0] = 0;
      r.privatecsi = false;
      return;
    }
    if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
      r.state = string;
      return;
    }
  }
  if (b == 0x1B) {
    r.state = escape;
    r.length = 1;
    return;
  }
  if (b >= 0x20 && b <= 0x2F && r.length < kMaxEscape) {
    r.state = escapeinter;
    return;
  }
  if (b >= 0x30 && b <= 0x7E) {
    r.state = ground;
    return;
  }
  abandon(r, b, attr);
}

void readcsi(TextReader& r, uint8_t b, int attr) {
  if (++r.length > kMaxEscape) {
    abandon(r, b, attr);
    return;
  }
  if (b >= '0' && b <= '9') {
    if (r.params == 0) r.params = 1;
    uint16_t& p = r.param[r.params - 1];
    p = uint16_t(std::min(p * 10 + (b - '0'), 9999));
  } else if (b == ';' || b == ':') {
    if (r.params == 0) r.params = 1;
    if (r.params < 16) r.param[r.params++] = 0;
  } else if ((b >= 0x3C && b <= 0x3F) || (b >= 0x20 && b <= 0x2F)) {
    r.privatecsi = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    r.state = ground;
    if (b == 'm' && !r.privatecsi) sgr(r);
  } else if (b == 0x1B) {
    r.state = escape;
    r.length = 1;
  } else {
    abandon(r, b, attr);
  }
}

void readstring(TextReader& r, uint8_t b, int attr) {
  if (++r.length > kMaxString) {
    abandon(r, b, attr);
    return;
  }
  if (r.state == stringescape) {
    if (b == '\\') {
      r.state = ground;
      return;
    }
    r.state = escape;  // an ESC that ends the string and begins another
    r.length = 1;
    readescape(r, b, attr);
    return;
  }
  if (b == 0x07 || b == 0x18 || b == 0x1A)
    r.state = ground;
  else if (b == 0x1B)
    r.state = stringescape;
}

// Kept out of readtext, so that the common byte pays for none of it.
[[gnu::noinline]] void readsequence(TextReader& r, uint8_t b, int attr) {
  switch (r.state) {
    case ground:
      readground(r, b, attr);
      break;
    case utf8:
      readutf8(r, b, attr);
      break;
    case escape:
    case escapeinter:
      readescape(r, b, attr);
      break;
    case csi:
      readcsi(r, b, attr);
      break;
    default:
      readstring(r, b, attr);
      break;
  }
}

}  // namespace

void readtext(TextReader& r, uint8_t b, int attr) {
  attr = cellattr(r, attr);
  if (r.state == ground && b >= 0x20 && b < 0x7F)
    draw(b, attr);  // most of what arrives
  else
    readsequence(r, b, attr);
}
