// A UART's receiver at the bit level, for the devices that make their own
// line (the cable, the loop plug): what a receiver at its own rate and
// settings makes of characters sent at another's, and of a break.
//
// The line is mark (1) wherever nothing was put. A character is a start bit
// (0), the data bits LSB first, the parity bit and the stop bits (1), each
// 1e9 / baud ns of the sender's. The receiver hunts for a fall from mark to
// space, samples mid-bit from there at its own rate (start, data, parity,
// the first stop bit) and hunts again from its stop-bit sample; a start bit
// read as 1 is no character. A stop bit read as 0 is a framing error, a
// wrong parity bit a parity error, and all of them 0, stop bit included,
// a break (read as a NUL, as a tty without PARMRK hands it over); a parity
// error wins over a framing error, as the serial drivers count them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "serial/line/device.h"

namespace quolan {

enum class LineError : uint8_t { none, framing, parity, brk };

struct Received {
  uint8_t byte;
  LineError error;
  int64_t at;  // the receiver's stop-bit sample
};

class UartReceiver {
 public:
  explicit UartReceiver(const LineConfig& rx = LineConfig()) : rx_(rx) {}

  // The receiver's own settings; a character being sampled is given up.
  void receiver(const LineConfig& rx);
  // What is put on the line comes in time order, each from where the last
  // one ended or later.
  void character(uint8_t byte, const LineConfig& tx, int64_t start);
  void space(int64_t start, int64_t end);
  // Sample the line up to `until`: nothing is put before `until` later.
  // What the receiver made of it goes onto `out`, in order.
  void sample(int64_t until, std::vector<Received>& out);
  // Between characters: nothing put on the line so far starts another.
  bool quiet() const { return !inchar_; }
  // When the character being sampled is in, if the line stays at mark;
  // kNever between characters.
  int64_t pendingat() const;
  // The line up to `until` was taken by the caller (the same settings at
  // both ends pass characters as they are): forget it, mark at `until`.
  void skip(int64_t until);

 private:
  struct Segment {
    int64_t start, end;
    long baud;      // 0: space throughout
    uint16_t bits;  // LSB first, from the start bit
    int nbits;
  };
  int level(int64_t t) const;
  bool findedge(int64_t from, int64_t& edge) const;
  int64_t sampletime(int k) const;
  int samples() const { return 2 + rx_.databits + (rx_.parity ? 1 : 0); }
  void drop(int64_t before);

  LineConfig rx_;
  std::deque<Segment> line_;
  int64_t prevend_ = INT64_MIN / 2;  // the last segment dropped, for a fall at the next one's start
  int prevlevel_ = 1;
  int64_t hunt_ = INT64_MIN / 2;  // no fall before this starts a character
  bool inchar_ = false;
  int64_t edge_ = 0;
  int next_ = 0;      // the next sample of the character
  uint32_t got_ = 0;  // samples so far, bit k from sample k
};

// A driver's count of what its receiver found.
inline void tally(LineErrors& counts, LineError e) {
  uint32_t* const of[] = {nullptr, &counts.framing, &counts.parity, &counts.breaks};
  if (uint32_t* c = of[int(e)]) ++*c;
}

// The parity bit a UART sends after `data` (the low `databits` bits).
int paritybit(uint8_t data, int databits, int parity);

}  // namespace quolan
