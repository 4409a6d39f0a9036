/*
 * Simulates the receiving end of a serial line: character() and space() queue timed segments, and
 * sample() turns them into bytes with errors. sample() alternates between hunting, where
 * findedge() seeks a fall no earlier than hunt_, and sampling, where level() is read at each
 * sampletime(). A character cut off by `until` keeps edge_, next_ and got_, so the next call
 * resumes it. Segments must be queued in time order, since both searches walk them from the front.
 */
#include "serial/devices/uart.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "serial/parity.h"

namespace quolan {

namespace {

constexpr int64_t kSecond = 1'000'000'000;

int lastlevel(int nbits, uint16_t bits, long baud) {
  return baud == 0 ? 0 : (bits >> (nbits - 1)) & 1;
}

}  // namespace

// For 0x41, with two bits set, `odd` is 0, so the result is 0 for even parity and 1 for odd.
int paritybit(uint8_t data, int databits, int parity) {
  if (!knownparity(parity) || !kParities[parity].bit) return 0;
  const ParityName& p = kParities[parity];
  if (p.fixed >= 0) return p.fixed;
  const int odd = std::popcount(unsigned(maskdata(data, databits))) & 1;
  return odd ^ int(p.odd);
}

void UartReceiver::receiver(const LineConfig& rx) {
  rx_ = rx;
  if (inchar_) {
    inchar_ = false;
    // One past the old edge, so that the same fall is not found again.
    hunt_ = edge_ + 1;
  }
}

// The frame is built LSB first: 0x41 with 8 data bits, no parity and one stop bit becomes 0x282,
// 10 bits long.
void UartReceiver::character(uint8_t byte, const LineConfig& tx, int64_t start) {
  const int d = tx.databits;
  uint32_t bits = uint32_t(maskdata(byte, d)) << 1;
  int at = 1 + d;
  if (tx.parity) bits |= uint32_t(paritybit(byte, d, tx.parity)) << at++;
  for (int i = 0; i < tx.stopbits; ++i) bits |= 1u << at++;
  line_.push_back({start, start + charns(tx), tx.baud, uint16_t(bits), at});
}

void UartReceiver::space(int64_t start, int64_t end) {
  if (end > start) line_.push_back({start, end, 0, 0, 0});
}

int UartReceiver::level(int64_t t) const {
  for (const Segment& s : line_) {
    if (t < s.start) return 1;
    if (t >= s.end) continue;
    if (s.baud == 0) return 0;
    const int64_t j = (t - s.start) * s.baud / kSecond;
    return j >= s.nbits ? 1 : (s.bits >> j) & 1;
  }
  return 1;
}

bool UartReceiver::findedge(int64_t from, int64_t& edge) const {
  int64_t prevend = prevend_;
  int before = prevlevel_;
  for (const Segment& s : line_) {
    if (prevend != s.start) before = 1;  // a gap between them is mark
    if (s.baud == 0) {
      if (before == 1 && s.start >= from) {
        edge = s.start;
        return true;
      }
    } else {
      for (int j = 0; j < s.nbits; ++j) {
        const int bit = (s.bits >> j) & 1;
        if (bit == 0 && before == 1) {
          // Rounded up, so that level() at this time already reads bit j: at 9600 baud bit 1
          // starts at 104167 ns, while 104166 still falls in bit 0.
          const int64_t t = s.start + (int64_t(j) * kSecond + s.baud - 1) / s.baud;
          if (t >= from && t < s.end) {
            edge = t;
            return true;
          }
        }
        before = bit;
      }
    }
    before = lastlevel(s.nbits, s.bits, s.baud);
    prevend = s.end;
  }
  return false;
}

// The middle of bit k, in one division so that rounding does not add up over the bits: at 9600
// baud, 52083 ns after the edge for k = 0.
int64_t UartReceiver::sampletime(int k) const {
  return edge_ + (int64_t(2 * k + 1) * kSecond) / (2 * std::max(1L, rx_.baud));
}

int64_t UartReceiver::pendingat() const { return inchar_ ? sampletime(samples() - 1) : kNever; }

// The end and level of the last dropped segment stay behind, or findedge() would take a space that
// directly follows a space for a new fall.
void UartReceiver::drop(int64_t before) {
  while (!line_.empty() && line_.front().end <= before) {
    const Segment& s = line_.front();
    prevend_ = s.end;
    prevlevel_ = lastlevel(s.nbits, s.bits, s.baud);
    line_.pop_front();
  }
}

void UartReceiver::skip(int64_t until) {
  line_.clear();
  prevend_ = until;
  prevlevel_ = 1;
  hunt_ = until;
  inchar_ = false;
}

void UartReceiver::sample(int64_t until, std::vector<Received>& out) {
  const int last = samples() - 1;
  for (;;) {
    if (!inchar_) {
      drop(hunt_);
      int64_t e;
      if (!findedge(hunt_, e) || e > until) return;
      inchar_ = true;
      edge_ = e;
      next_ = 0;
      got_ = 0;
    }
    for (; next_ <= last; ++next_) {
      const int64_t t = sampletime(next_);
      if (t > until) return;
      const int v = level(t);
      if (next_ == 0 && v == 1) break;  // a glitch, no start bit
      got_ |= uint32_t(v) << next_;
    }
    inchar_ = false;
    if (next_ == 0) {
      hunt_ = sampletime(0);
      continue;
    }
    // Half a stop bit early, which lets a slightly faster sender's next start bit be found. A
    // break longer than a character is reported once, as its fall lies before this time.
    hunt_ = sampletime(last);
    const int d = rx_.databits;
    const uint8_t data = uint8_t((got_ >> 1) & ((1u << d) - 1));
    LineError error = LineError::none;
    if (got_ == 0)
      error = LineError::brk;
    else if (rx_.parity && int((got_ >> (1 + d)) & 1) != paritybit(data, d, rx_.parity))
      error = LineError::parity;
    else if (((got_ >> last) & 1) == 0)
      error = LineError::framing;
    out.push_back({data, error, hunt_});
  }
}

}  // namespace quolan
