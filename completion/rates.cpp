// Prints every line rate of the kit's table, one a line, slowest first; with
// "offered", the rates the options editor offers, in its order; with
// "bounds", the lowest and the highest rate the kit takes. The build writes
// them into the shell completion and the man page, so that the table stays
// the one list of rates.
#include "serial/rates.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "offered") == 0) {
    for (uint32_t rate : quolan::offeredrates()) std::printf("%u\n", unsigned(rate));
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "bounds") == 0) {
    std::printf("%u\n%u\n", unsigned(quolan::kMinRate), unsigned(quolan::kMaxRate));
    return 0;
  }
  for (const quolan::LineRate& r : quolan::linerates()) std::printf("%u\n", unsigned(r.rate));
  return 0;
}
