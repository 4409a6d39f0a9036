/*
 * Checks the code page 437 lookups in both directions, along with their ASCII fallbacks. Loops
 * over the code range test uniqueness, the round trip and printability, a table pins chosen
 * glyphs, and the last test asks for characters that have no code.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace quolan {
namespace {

TEST(Cp437, EveryGlyphIsItsOwnAndLeadsBackToItsCode) {
  std::set<char32_t> seen;
  // Starts at 1 because code 0 shows as a space, the glyph of code 0x20 too, and would fail the
  // uniqueness check.
  for (int c = 1; c < 256; ++c) {
    const char32_t g = cp437glyph(uint8_t(c));
    EXPECT_TRUE(seen.insert(g).second) << "code " << c << " shares a glyph";
    EXPECT_EQ(cp437code(g), c) << "code " << c;
  }
  EXPECT_EQ(cp437glyph(0), U' ');
}

TEST(Cp437, BoxArrowAndShadeGlyphs) {
  const struct {
    uint8_t code;
    char32_t glyph;
    char ascii;
  } cases[] = {
      {0xC9, U'╔', '+'}, {0xCD, U'═', '='}, {0xBB, U'╗', '+'}, {0xBA, U'║', '|'},
      {0xC8, U'╚', '+'}, {0xBC, U'╝', '+'}, {0xDA, U'┌', '+'}, {0xC4, U'─', '-'},
      {0xBF, U'┐', '+'}, {0xB3, U'│', '|'}, {0xC0, U'└', '+'}, {0xD9, U'┘', '+'},
      {0x10, U'►', '>'}, {0x11, U'◄', '<'}, {0x18, U'↑', '^'}, {0x19, U'↓', 'v'},
      {0xB1, U'▒', '#'}, {0xDB, U'█', '#'}, {0x82, U'é', 'e'}, {0xFF, U'\u00A0', ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437glyph(c.code), c.glyph) << int(c.code);
    EXPECT_EQ(cp437ascii(c.code), c.ascii) << int(c.code);
  }
}

TEST(Cp437, AsciiStandInsArePrintableAndAsciiIsItself) {
  for (int c = 0; c < 256; ++c) {
    const char a = cp437ascii(uint8_t(c));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "code " << c;
    if (c >= 0x20 && c < 0x7F) {
      EXPECT_EQ(a, char(c));
      EXPECT_EQ(cp437glyph(uint8_t(c)), char32_t(c));
    }
  }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoCode) {
  EXPECT_EQ(cp437code(U'€'), -1);
  // Cut down to one byte, U+0100 would read as 0, so the lookup has to compare the whole
  // character.
  EXPECT_EQ(cp437code(U'\u0100'), -1);
  EXPECT_EQ(cp437code(0x10FFFF), -1);
}

}  // namespace
}  // namespace quolan
