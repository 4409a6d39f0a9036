// Any bytes, split at any points and with any gaps in time, into the key
// decoder: it keeps to its buffer, hands out only well-formed KeyCodes and
// is empty once the last wait has run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "screen/keydecoder.h"

using quolan::KeyDecoder;

namespace {

constexpr int64_t kGaps[8] = {
    0,           1'000,        1'000'000, 20'000'000, quolan::kEscDelay - 1, quolan::kEscDelay,
    150'000'000, 2'000'000'000};

void check(bool ok) {
  if (!ok) std::abort();
}

// A key is a character (high byte 0) or a scan code (low byte 0).
void checkkey(KeyCode k) { check((k & 0xFF) == 0 || (k >> 8) == 0); }

}  // namespace

// Input: a byte whose low bit picks UTF-8, then chunks of one control byte
// (bits 0-3 length, bit 4 take the keys now, bits 5-7 the gap before it)
// and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KeyDecoder decoder(data[0] & 1);
  int64_t now = 1'000'000'000;
  size_t i = 1;
  while (i < size) {
    const uint8_t control = data[i++];
    const size_t len = std::min<size_t>(control & 0x0F, size - i);
    now += kGaps[control >> 5];
    const size_t room = decoder.room();
    check(decoder.feed(data + i, len, now) == std::min(len, room));
    i += len;
    if (control & 0x10) {
      for (size_t n = 0; KeyCode k = decoder.next(now); ++n) {
        checkkey(k);
        check(n < KeyDecoder::kCapacity);
      }
    }
    const int64_t d = decoder.deadline();
    check(d == quolan::kNever || d <= now + quolan::kEscDelay);
  }
  now += quolan::kEscDelay;
  for (size_t n = 0; KeyCode k = decoder.next(now); ++n) {
    checkkey(k);
    check(n < KeyDecoder::kCapacity);
  }
  check(decoder.deadline() == quolan::kNever);
  check(decoder.room() == KeyDecoder::kCapacity);
  return 0;
}
