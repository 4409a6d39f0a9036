// What an XMODEM, YMODEM or ZMODEM program says on its standard error, in
// any bytes split at any points: the lines kept stay short, what is shown
// of them is printable ASCII within its width, and a reason is one line.
//
// Input: chunks of one length byte and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/protocols.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkshown(const std::string& s, size_t width) {
  check(s.size() <= width);
  for (unsigned char c : s) check(c >= 0x20 && c < 0x7F);
  check(s.empty() || (s.front() != ' ' && s.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProgramNews news;
  size_t i = 0;
  while (i < size) {
    const size_t want = data[i++];
    const size_t len = std::min(want, size - i);
    hear(news, reinterpret_cast<const char*>(data + i), len);
    i += len;
    for (const std::string* s : {&news.progress, &news.said, &news.saidbefore, &news.partial})
      check(s->size() <= 512);
    checkshown(printable(news.progress, 79), 79);
  }
  const std::string why = failurereason(news);
  check(why.find('\n') == std::string::npos && why.find('\r') == std::string::npos);
  check(why.size() <= 80 + 22);
  for (const std::string& name : news.receiving) check(name.size() <= 512);
  return 0;
}
