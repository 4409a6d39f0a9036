// Line arithmetic shared by every device: which speeds exist, how long a
// character lasts.
#include <algorithm>
#include <iterator>

#include "serial/device.h"

namespace quolan {

namespace {

// The standard termios rates; the kit accepts no other.
constexpr long kBauds[] = {50,     75,     110,     134,     150,     200,     300,     600,
                           1200,   1800,   2400,    4800,    9600,    19200,   38400,   57600,
                           115200, 230400, 460800,  500000,  576000,  921600,  1000000, 1152000,
                           1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

}  // namespace

bool knownbaud(long baud) { return std::find(std::begin(kBauds), std::end(kBauds), baud) != std::end(kBauds); }

bool validline(const LineConfig& line) {
  return knownbaud(line.baud) && line.databits >= 5 && line.databits <= 8 && line.parity >= 0 &&
         line.parity <= 4 && (line.stopbits == 1 || line.stopbits == 2);
}

int charbits(const LineConfig& line) { return 1 + line.databits + (line.parity ? 1 : 0) + line.stopbits; }

int64_t charns(const LineConfig& line) {
  return int64_t(charbits(line)) * 1'000'000'000LL / std::max(1L, line.baud);
}

}  // namespace quolan
