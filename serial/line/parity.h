// The parities, one row each, in the order of the kit's parity values:
// 0 none, 1 odd, 2 even, 3 space, 4 mark.
#pragma once

#include <iterator>

namespace quolan {

struct ParityName {
  const char* cells;  // the settings line's five cells
  const char* words;  // in a sentence
};

inline constexpr ParityName kParities[] = {
    {"   No", "no parity"},    {"  Odd", "odd parity"},  {" Even", "even parity"},
    {"Space", "space parity"}, {" Mark", "mark parity"},
};
constexpr int kParityCount = int(std::size(kParities));

constexpr bool knownparity(int parity) { return parity >= 0 && parity < kParityCount; }

}  // namespace quolan
