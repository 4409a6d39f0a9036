// The text reading's parse: a stream of bytes read as a terminal reads it,
// its escape sequences taken out and its UTF-8 put together. The data
// window draws what it finds (textreader.cpp) and the log writes it
// (log.cpp); each is a sink with these procedures, found by overload:
//   textascii(sink, b)         printable ASCII, 0x20 to 0x7E: most of what comes
//   textbyte(sink, b)          a byte that is no character: a C0 control with no
//                              act of its own (NUL and BEL among them), DEL, a
//                              byte of no well-formed UTF-8 sequence
//   textchar(sink, c, bytes, n)  a well-formed UTF-8 character from U+0080 on
//   textcontrol(sink, c)       BS, TAB, LF or CR
// SGR's foreground colour is left in the reader's `colour`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "include/quolan.h"

// One direction's reading: sent and received bytes share the data cursor,
// but a sequence one side began is finished by that side's next bytes.
struct TextReader {
  uint8_t state = 0;
  uint8_t need = 0;        // UTF-8 continuation bytes still to come
  uint8_t have = 0;        // bytes of the UTF-8 sequence so far
  uint8_t lo = 0, hi = 0;  // the range the next continuation byte must be in
  uint8_t bytes[4] = {};
  char32_t codepoint = 0;
  uint16_t length = 0;      // bytes of the escape sequence so far
  bool privatecsi = false;  // a marker or intermediate byte: not SGR
  uint8_t params = 0;
  uint16_t param[16] = {};
  int16_t colour = -1;  // the foreground SGR gave, IBM order; -1 none
};

enum class TextControl : uint8_t { backspace, tab, linefeed, carriagereturn };

namespace textparse {

enum State : uint8_t { ground, utf8, escape, escapeinter, csi, string, stringescape };

// A sequence that runs on this long is nobody's: what follows is read.
constexpr uint16_t kMaxEscape = 64;
// A title or link (OSC) may be long; a lost end must not swallow the log.
constexpr uint16_t kMaxString = 512;

// What a C0 control byte does.
enum Control : uint8_t { other, backspace, tab, linefeed, carriagereturn, startescape };
constexpr auto kControls = [] {
  std::array<Control, 32> t{};
  t[0x08] = backspace;
  t[0x09] = tab;
  t[0x0A] = linefeed;
  t[0x0D] = carriagereturn;
  t[0x1B] = startescape;
  return t;
}();
constexpr TextControl kActs[] = {TextControl::backspace, TextControl::backspace, TextControl::tab,
                                 TextControl::linefeed, TextControl::carriagereturn};

// SGR's colour numbers (ANSI order) as IBM attribute colours.
constexpr uint8_t kAnsiToIbm[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline void sgr(TextReader& r) {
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

inline void startutf8(TextReader& r, uint8_t b) {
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

template <class Sink>
void readground(TextReader& r, uint8_t b, Sink& s) {
  if (b >= 0x20 && b < 0x7F) {
    textascii(s, b);
  } else if (b >= 0xC2 && b <= 0xF4) {
    startutf8(r, b);
  } else if (b >= 0x20) {
    textbyte(s, b);
  } else {
    const Control c = kControls[b];
    if (c == startescape) {
      r.state = escape;
      r.length = 1;
    } else if (c == other) {
      textbyte(s, b);
    } else {
      textcontrol(s, kActs[c]);
    }
  }
}

// A sequence that broke off gives its bytes as no character.
template <class Sink>
void malformed(TextReader& r, Sink& s) {
  r.state = ground;
  for (int i = 0; i < r.have; ++i) textbyte(s, r.bytes[i]);
  r.have = 0;
}

template <class Sink>
void readutf8(TextReader& r, uint8_t b, Sink& s) {
  if (b < r.lo || b > r.hi) {
    malformed(r, s);
    readground(r, b, s);
    return;
  }
  r.bytes[r.have++] = b;
  r.codepoint = r.codepoint << 6 | (b & 0x3F);
  r.lo = 0x80;
  r.hi = 0xBF;
  if (--r.need) return;
  r.state = ground;
  const int n = r.have;
  r.have = 0;
  textchar(s, r.codepoint, r.bytes, n);
}

// A byte that cannot go on the sequence ends it and is read afresh.
template <class Sink>
void abandon(TextReader& r, uint8_t b, Sink& s) {
  r.state = ground;
  if (b != 0x18 && b != 0x1A) readground(r, b, s);  // CAN and SUB only cancel
}

template <class Sink>
void readescape(TextReader& r, uint8_t b, Sink& s) {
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
  abandon(r, b, s);
}

template <class Sink>
void readcsi(TextReader& r, uint8_t b, Sink& s) {
  if (++r.length > kMaxEscape) {
    abandon(r, b, s);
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
    abandon(r, b, s);
  }
}

template <class Sink>
void readstring(TextReader& r, uint8_t b, Sink& s) {
  if (++r.length > kMaxString) {
    abandon(r, b, s);
    return;
  }
  if (r.state == stringescape) {
    if (b == '\\') {
      r.state = ground;
      return;
    }
    r.state = escape;  // an ESC that ends the string and begins another
    r.length = 1;
    readescape(r, b, s);
    return;
  }
  if (b == 0x07 || b == 0x18 || b == 0x1A)
    r.state = ground;
  else if (b == 0x1B)
    r.state = stringescape;
}

// Kept out of parsetext, so that the common byte pays for none of it.
template <class Sink>
[[gnu::noinline]] void readsequence(TextReader& r, uint8_t b, Sink& s) {
  switch (r.state) {
    case ground:
      readground(r, b, s);
      break;
    case utf8:
      readutf8(r, b, s);
      break;
    case escape:
    case escapeinter:
      readescape(r, b, s);
      break;
    case csi:
      readcsi(r, b, s);
      break;
    default:
      readstring(r, b, s);
      break;
  }
}

}  // namespace textparse

// Read one byte into `sink`.
template <class Sink>
inline void parsetext(TextReader& r, uint8_t b, Sink& sink) {
  if (r.state == textparse::ground && b >= 0x20 && b < 0x7F)
    textascii(sink, b);  // most of what arrives
  else
    textparse::readsequence(r, b, sink);
}

// The reader is between characters and sequences: the next printable
// ASCII bytes are text as they stand.
inline bool textatground(const TextReader& r) { return r.state == textparse::ground; }
