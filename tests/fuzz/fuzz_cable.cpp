// Whatever comes down a cable's stream: the frame parser reads the same
// however the stream is cut, and an end fed that stream hands out exactly
// the data bytes it carried, in order, a NUL for each break, up to a
// refusal, and then nothing, while the stream announces the end's own line
// settings; at any others, no more than its receiver could read in the
// time the stream's line takes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serial/devices/cable.h"

using namespace quolan;

namespace {

struct Expect : CableSink {
  std::string data;
  std::string events;
  bool alike = true;   // every line announced is the end's own
  int64_t linens = 0;  // how long the far end's line is busy
  LineConfig line;
  bool refused = false;
  void onhello(int v) override { events += "H" + std::to_string(v); }
  void ondata(const uint8_t* b, size_t n) override {
    for (size_t i = 0; i < n; ++i)
      if (!refused) {
        data.push_back(char(maskdata(b[i], line.databits)));
        linens += charns(line);
      }
  }
  void online(const LineConfig& l) override {
    if (!validline(l)) abort();
    line = l;
    alike = alike && l == LineConfig();
    events += "S" + std::to_string(l.baud) + std::to_string(l.databits);
  }
  void onbreak(int ms) override {
    events += "B" + std::to_string(ms);
    if (refused || ms == 0) return;
    data.push_back('\0');  // a millisecond outlasts a character at the end's 9600
    linens += ms * 1'000'000LL + charns(line);
  }
  void onmodem(bool r, bool d) override {
    events += std::string("M") + char('0' + r) + char('0' + d);
  }
  void onrefuse(const std::string& why) override {
    if (why.size() > 255) abort();
    refused = true;
    events += "X";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) {
  if (n == 0 || n > 8192) return 0;
  const size_t step = in[0] % 23 + 1;
  ++in;
  --n;

  Expect whole;
  CableParser p;
  p.feed(in, n, whole);
  Expect pieces;
  CableParser q;
  for (size_t at = 0; at < n; at += step) q.feed(in + at, n - at < step ? n - at : step, pieces);
  if (whole.data != pieces.data || whole.events != pieces.events) abort();

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  for (size_t at = 0; at < n;) {
    const ssize_t k = ::write(sv[0], in + at, n - at);
    if (k <= 0) break;
    at += size_t(k);
  }
  ::shutdown(sv[0], SHUT_WR);
  CableEnd end;
  end.openconnected(sv[1]);
  std::string got;
  int64_t t = 1'000'000'000;
  uint8_t buf[64];
  for (int round = 0; round < 200000; ++round) {
    end.poke(t);
    for (ssize_t k; (k = end.read(buf, sizeof buf, t)) > 0;)
      got.append(reinterpret_cast<char*>(buf), size_t(k));
    if (whole.alike && got.size() > whole.data.size()) abort();
    const int64_t next = end.nextevent(t);
    if (next == kNever) break;
    t = next > t ? next : t + 1;
  }
  // A character at the end's 9600 begins at a fall and lasts 0.99 ms to
  // its stop bit: each piece of the far end's line (a character, a break)
  // starts at most one more than fit in its length.
  if (whole.alike ? got != whole.data
                  : got.size() > size_t(whole.linens / 989'583) + whole.data.size())
    abort();
  ::close(sv[0]);
  return 0;
}
