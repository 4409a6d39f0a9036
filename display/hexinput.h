// Bytes sent by their hex codes: a field on row 24 for "41 54 0d" or
// "41540d", opened by the prefix key's h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of `text`, two hex digits each (either case; blanks between are
// ignored). false, with `bad` the index of the first character that is no
// digit of a byte (a lone last digit among them), and nothing in `out`.
bool parsehex(const char* text, std::vector<uint8_t>& out, size_t& bad);

// The field: Enter sends its bytes (a bad digit is shown and nothing sent),
// ESC forgets it.
void hexdialog();
