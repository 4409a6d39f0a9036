// The text reading of the ASCII view: a stream of bytes read as a terminal
// reads it (line breaks, backspace, tabs, UTF-8, escape sequences not
// drawn) and drawn into the data window at the data cursor.
#pragma once

#include <cstdint>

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

// The glyph of a character code page 437 lacks.
constexpr uint8_t kStandIn = 0xFE;

// Read one byte; what it draws is in `attr`, its foreground coloured by SGR
// on a colour screen.
void readtext(TextReader& reader, uint8_t byte, int attr);
