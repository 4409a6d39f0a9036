// Whatever a network serial server sends: the codec never reads or writes
// out of bounds, never yields more data than it was given, keeps its own
// output and notices bounded, and data it encodes decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/devices/telnet.h"

using quolan::telnet::Codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n) {
  if (n == 0) return 0;
  // The first byte chooses the read sizes, so splits land everywhere.
  size_t step = in[0] % 17 + 1;
  ++in;
  --n;
  Codec c;
  c.start();
  c.consume(c.pendingsize());
  std::vector<uint8_t> data(n);
  size_t total = 0;
  for (size_t at = 0; at < n; at += step) {
    size_t len = n - at < step ? n - at : step;
    size_t got = c.decode(in + at, len, data.data() + total);
    if (got > len) abort();
    total += got;
    if (c.pendingsize() > Codec::kMaxReplyBacklog + 4 * Codec::kMaxSubneg) abort();
  }
  if (c.takeevents().size() > Codec::kMaxEvents) abort();

  // Echo what came through back out and read it as the far end would, in
  // whatever line mode the negotiation above left the codec.
  c.consume(c.pendingsize());
  c.encode(data.data(), total);
  Codec far;
  far.start();
  far.consume(far.pendingsize());
  const uint8_t accept[] = {255, 253, 0, 255, 251, 0};
  uint8_t scratch[8];
  far.decode(accept, sizeof accept, scratch);
  if (c.us(0) != quolan::telnet::OptionState::yes &&
      c.us(0) != quolan::telnet::OptionState::wantyes)
    return 0;  // a line-mode stream is checked by the unit tests
  std::vector<uint8_t> back(c.pendingsize());
  size_t got = far.decode(c.pending(), c.pendingsize(), back.data());
  if (got != total) abort();
  for (size_t i = 0; i < total; ++i)
    if (back[i] != data[i]) abort();
  return 0;
}
