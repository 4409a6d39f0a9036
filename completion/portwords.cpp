// Prints the words of the kit's table of port kinds, one a line: the word,
// how a device name matches it (whole, prefix, within) and whether the
// completion offers it as it is. The build writes them into the shell
// completion, so that the table stays the one list of port kinds.
#include "serial/portwords.h"

#include <cstdio>

int main() {
  constexpr const char* kMatches[] = {"whole", "prefix", "within"};
  for (const quolan::PortWord& w : quolan::kPortWords)
    std::printf("%s %s %s\n", w.word, kMatches[w.match], w.offered ? "offered" : "-");
  return 0;
}
