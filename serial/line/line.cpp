// Line arithmetic shared by every device: which speeds the kit takes, how
// long a character lasts.
#include <algorithm>

#include "serial/line/device.h"
#include "serial/parity.h"
#include "serial/rates.h"

namespace quolan {

bool knownbaud(long baud) { return baud >= long(kMinRate) && baud <= long(kMaxRate); }

bool validline(const LineConfig& line) {
  return knownbaud(line.baud) && line.databits >= 5 && line.databits <= 8 &&
         knownparity(line.parity) && (line.stopbits == 1 || line.stopbits == 2);
}

int charbits(const LineConfig& line) {
  return 1 + line.databits + (line.parity ? 1 : 0) + line.stopbits;
}

int64_t charns(const LineConfig& line) {
  return int64_t(charbits(line)) * 1'000'000'000LL / std::max(1L, line.baud);
}

}  // namespace quolan
