// Other programs' claims on a device: any bytes of a UUCP lock file give a
// PID or none, and any text of /proc/locks gives no holder but a process
// whose PID it names, never this one, and finds a holder's line wherever it
// follows; the words for either show no control byte.
//
// Input: the bytes, read as a lock file and as /proc/locks.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "serial/devices/holder.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool plain(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(quolan::lockfilepid(bytes) >= 0);

  const dev_t dev = makedev(0, 0x19);
  const pid_t self = 999;
  const pid_t holder = quolan::lockholder(bytes, dev, 7, self);
  check(holder >= 0 && holder != self);
  if (holder > 0) check(bytes.find(std::to_string(holder)) != std::string_view::npos);
  const std::string after = std::string(bytes) + "\n1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF\n";
  const pid_t found = quolan::lockholder(after, dev, 7, self);
  check(found == (holder > 0 ? holder : 4242));

  check(plain(quolan::shownname(bytes)));
  check(plain(quolan::inusereason(std::string(bytes), 0)));
  return 0;
}
