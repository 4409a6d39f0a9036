#include "app/headless.h"

#include <cstring>

#include "app/app.h"

namespace {

FILE* plainout = nullptr;

}  // namespace

void setheadless(FILE* out) { plainout = out; }

bool headless() { return plainout != nullptr; }

void plainline(const char* text) {
  if (!plainout) return;
  const size_t n = std::strlen(text);
  std::fwrite(text, 1, n, plainout);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', plainout);
  // Whoever watches the transfer sees each line as it is made.
  std::fflush(plainout);
}
