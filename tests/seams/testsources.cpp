// Test seams, not for users: the test programs, and the build of the program
// the end-to-end tests run, list the ports of a fake sysfs and /dev (with its
// serial/by-id) named in the environment. The product has none of this.
#include <cstdlib>

#include "serial/discovery.h"

namespace quolan {

void testsources(DiscoverySources& sources) {
  if (const char* sys = std::getenv("QUOLAN_TEST_SYSFS")) sources.sysroot = sys;
  if (const char* dev = std::getenv("QUOLAN_TEST_DEV")) sources.devdir = dev;
}

}  // namespace quolan
