// Received bytes as a UART's driver marks them with PARMRK: FF FF is a
// received FF, FF 00 x is the byte x received with an error (parity or
// framing; x 0 may be a break), anything else is itself. Undone in place,
// across reads, so what the system receives is exactly what came.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quolan {

class MarkedInput {
 public:
  // Undo the marks in buf[0..n), in place; the count that remains. A mark
  // cut by the end of a read is finished by the next.
  size_t feed(uint8_t* buf, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = buf[i];
      switch (state_) {
        case plain:
          if (b == 0xFF)
            state_ = escape;
          else
            buf[out++] = b;
          break;
        case escape:
          if (b == 0x00) {
            state_ = marked;
          } else {
            // FF FF, or (never from a driver) FF and another byte: both bytes.
            if (b != 0xFF) buf[out++] = 0xFF;
            buf[out++] = b;
            state_ = plain;
          }
          break;
        case marked:
          buf[out++] = b;
          ++marks;
          if (b == 0) ++nulmarks;
          state_ = plain;
          break;
      }
    }
    return out;
  }
  // Bytes received with an error, and how many of those were NULs (a
  // break, or a NUL with a framing error).
  uint32_t marks = 0;
  uint32_t nulmarks = 0;

 private:
  enum State { plain, escape, marked } state_ = plain;
};

}  // namespace quolan
