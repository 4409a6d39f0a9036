// The log's reading of what a device sends: whatever the bytes, the file
// holds its header and stamped lines only, and nothing in it drives a
// terminal (printable ASCII, well-formed UTF-8 without C1 controls, line
// ends), no line longer than its limit allows.
//
// Input: bytes to log, where 0xFF is followed by a command (0xFF: the byte
// 0xFF itself; 0: a second goes by and the partial line is written; 1: an
// event; 2: the log is opened anew).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "display/display.h"
#include "support/virtual_clock.h"

namespace {

using namespace quolan;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string logname;

// The length of the well-formed UTF-8 character at `s`, or 0.
size_t utf8length(const std::string& s, size_t at) {
  const uint8_t b = uint8_t(s[at]);
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  char32_t c = b & (0x3F >> (n - 1));
  for (size_t i = 1; i < n; ++i) {
    const uint8_t k = uint8_t(s[at + i]);
    if ((k & 0xC0) != 0x80) return 0;
    c = c << 6 | (k & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return c >= 0x80 && c < 0xA0 ? 0 : n;
}

void checkfile(const std::string& text) {
  size_t linestart = 0;
  for (size_t at = 0; at < text.size();) {
    const uint8_t b = uint8_t(text[at]);
    if (b == '\n') {
      check(at - linestart <= 2 * 4096 + 64);
      linestart = ++at;
      continue;
    }
    if (at == linestart) {
      const bool ours = text.compare(at, 2, "# ") == 0 || text.compare(at, 2, "* ") == 0;
      check(ours || b == '+' || (b >= '0' && b <= '9'));
    }
    if (b >= 0x20 && b < 0x7F) {
      ++at;
      continue;
    }
    const size_t n = utf8length(text, at);
    check(n > 0);
    at += n;
  }
  check(text.empty() || text.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/quolan-fuzz-log-XXXXXX";
  check(mkdtemp(dir) != nullptr);
  logname = std::string(dir) + "/log.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VirtualClock clock;
  useclock(&clock);
  unlink(logname.c_str());
  std::string why;
  check(openlog(logname.c_str(), Stamps::delta, why));
  logstart("COM1 loop 9600 8N1");
  // Runs between the commands go in whole, as serreadblock gives them.
  std::string run;
  auto give = [&] {
    logreceived(reinterpret_cast<const uint8_t*>(run.data()), int32_t(run.size()));
    run.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFF || i + 1 == size) {
      run.push_back(char(data[i]));
      continue;
    }
    if (data[++i] == 0xFF) {
      run.push_back(char(0xFF));
      continue;
    }
    give();
    switch (data[i]) {
      case 0:
        clock.advance(1'000'000'000);
        logidle();
        break;
      case 1:
        logevent("unplugged", clock.now());
        break;
      default:
        check(reopenlog(why));
        break;
    }
  }
  give();
  closelog();
  std::ifstream f(logname, std::ios::binary);
  checkfile(std::string(std::istreambuf_iterator<char>(f), {}));
  useclock(nullptr);
  return 0;
}
