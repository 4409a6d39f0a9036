// The IBM PC character set (code page 437) on a Unicode terminal: each code's
// glyph, a plain ASCII stand-in where the glyphs cannot be shown, and typed
// Unicode characters back to their codes.
#pragma once

#include <cstdint>

namespace quolan {

// The Unicode character of the glyph of `code`; the controls' codes have
// glyphs too (0x10 is U+25BA), 0x00 shows blank.
char32_t cp437glyph(uint8_t code);

// An ASCII character that stands in for the glyph: lines as + - | =, blocks
// as #, accented letters as their plain letter.
char cp437ascii(uint8_t code);

// The code whose glyph is `ch`, or -1 when code page 437 has none.
int cp437code(char32_t ch);

}  // namespace quolan
