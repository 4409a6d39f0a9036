#include "app/headless.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"

void plainline(FILE* out, const char* text) {
  if (!out) return;
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') --n;
  // A reason may carry a path or a name from outside: a script's log or a
  // terminal watching it gets them shown, never acted on.
  const std::string shown = quolan::shownname(std::string_view(text, n)) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), out);
  // Whoever watches the transfer sees each line as it is made.
  std::fflush(out);
}

void HeadlessLines::status(bool last, const char* text) {
  if (text[std::strspn(text, " ")] == 0) return;
  const int64_t now = quolan::clock().now();
  if (!last && now - laststatusat_ < kStatusEvery) return;
  if (std::strcmp(text, laststatus_) == 0) return;
  laststatusat_ = now;
  std::snprintf(laststatus_, sizeof laststatus_, "%s", text);
  plainline(out_, text);
}
