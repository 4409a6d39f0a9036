// Text from outside the program (a path, a device's name, a word typed,
// a name from the far end) made safe to print or trace: whatever it holds,
// it can neither drive a terminal nor fake a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quolan {

// The length of the well-formed UTF-8 character at `p`, at most `left`
// bytes long, with its code point in `cp`; 0 where the bytes there form
// none (an overlong form, a surrogate, a code point past U+10FFFF, a cut).
int utf8char(const unsigned char* p, size_t left, uint32_t& cp);
// The same in a zero-ended text: the zero is no continuation byte, so the
// look never passes it.
inline int utf8char(const unsigned char* p, uint32_t& cp) { return utf8char(p, 4, cp); }

// The value of a hex digit (either case), or -1 for anything else.
constexpr int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C0, DEL and C1: what a terminal acts on instead of showing.
constexpr bool iscontrol(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// `text` as it is printed: printable UTF-8 kept as it is (é stays é); each
// C0 control, DEL and C1 control written as \xNN of its code point (U+009B
// as \x9b), and so is every byte that is no UTF-8 (a lone 0x9b, read as CSI
// by an 8-bit terminal). What it gives is left as it is by a second call.
std::string shownname(std::string_view text);

// `text` as shownname() shows it, in double quotes, with '\' and '"'
// escaped as well: a word echoed in an error, which reads back unambiguously.
std::string quotedword(std::string_view text);

}  // namespace quolan
