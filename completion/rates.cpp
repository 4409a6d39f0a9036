// Prints every line rate of the kit's table, one a line, slowest first. The
// build writes them into the shell completion, so that the table stays the
// one list of rates.
#include "serial/rates.h"

#include <cstdio>

int main() {
  for (const quolan::LineRate& r : quolan::linerates()) std::printf("%u\n", unsigned(r.rate));
  return 0;
}
