/*
 * Escapes text one UTF-8 character at a time. utf8char() judges the bytes at each position, and
 * escaped() copies what it accepts and writes controls and malformed bytes as hex. The two public
 * functions differ only in which ASCII characters they add to that.
 */
#include "base/text.h"

namespace quolan {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void hexbyte(std::string& out, uint32_t b) {
  out += "\\x";
  out.push_back(kHex[(b >> 4) & 15]);
  out.push_back(kHex[b & 15]);
}

// `text` escaped, with the ASCII bytes in `also` escaped besides.
std::string escaped(std::string_view text, std::string_view also) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    uint32_t cp = 0;
    const int n = utf8char(p, size_t(end - p), cp);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the next: a cut E2 9C gives \xe2\x9c.
      hexbyte(out, *p++);
    } else if (iscontrol(cp) || (cp < 0x80 && also.find(char(cp)) != std::string_view::npos)) {
      // Two digits suffice, as controls end at 0x9F and `also` is ASCII.
      hexbyte(out, cp);
      p += n;
    } else {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
      p += n;
    }
  }
  return out;
}

}  // namespace

int utf8char(const unsigned char* p, size_t left, uint32_t& cp) {
  if (left == 0) return 0;
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  size_t n;
  uint32_t least;
  if ((p[0] & 0xE0) == 0xC0) {
    n = 2, cp = p[0] & 0x1Fu, least = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    n = 3, cp = p[0] & 0x0Fu, least = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    n = 4, cp = p[0] & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    // The length test comes first, so p[i] is never read past `left`.
    if (i >= left || (p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  // C0 AF decodes to 0x2F, below its `least` of 0x80, and is refused as overlong.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return int(n);
}

std::string shownname(std::string_view text) { return escaped(text, ""); }

std::string quotedword(std::string_view text) { return "\"" + escaped(text, "\\\"") + "\""; }

}  // namespace quolan
