// The parities, one row each, in the order of the kit's parity values:
// 0 none, 1 odd, 2 even, 3 space, 4 mark. Everything that names a parity or
// makes its bit (the command line, the settings line, the UART model,
// termios, the network port) reads it from here.
#pragma once

#include <iterator>

namespace quolan {

struct ParityName {
  char letter;        // in a line setting such as 8N1 (either case there)
  const char* cells;  // the settings line's five cells
  const char* words;  // in a sentence
  bool bit;           // a parity bit follows the data bits
  int fixed;          // the bit's value where it is fixed (space 0, mark 1); -1 made from the data
  bool odd;           // the bit makes the count of ones odd
};

inline constexpr ParityName kParities[] = {
    {'N', "   No", "no parity", false, -1, false},  {'O', "  Odd", "odd parity", true, -1, true},
    {'E', " Even", "even parity", true, -1, false}, {'S', "Space", "space parity", true, 0, false},
    {'M', " Mark", "mark parity", true, 1, false},
};
constexpr int kParityCount = int(std::size(kParities));

constexpr bool knownparity(int parity) { return parity >= 0 && parity < kParityCount; }

// The parity whose letter is `letter`, either case; -1 when none is.
constexpr int parityofletter(char letter) {
  const char upper = letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter;
  for (int i = 0; i < kParityCount; ++i)
    if (kParities[i].letter == upper) return i;
  return -1;
}

}  // namespace quolan
