// The kit's test side: virtual time, the map by hand, counters.
#include "support/serial_testing.h"

#include "serial/kit/kit.h"
#include "serial/portmap.h"
#include "serial/serial.h"

namespace quolan {

void forgetscripted();

void serusevirtualtime(bool on) {
  // Ports are closed and the service stopped before the switch, so no service thread runs while
  // the mode changes.
  serclose(-1);
  kit::stopservice();
  kit::setvirtual(on);
}

void sermap(int port, const std::string& spec) { setportmapentry(port, spec, "set by hand"); }

void serreset() {
  serclose(-1);
  clearportmap();
  forgetscripted();
}

int serrxpeak(int port) {
  // -1 tells a port that is not open from an open one that has held nothing, which gives 0.
  if (port < 0 || port > kit::kMaxPort || !kit::thekit().ports[port]) return -1;
  return int(kit::thekit().ports[port]->rx.peak());
}

SerialCounters sercounters() {
  const kit::Counters& c = kit::thekit().counters;
  // Each counter is loaded by itself, so together they are no single snapshot while the service
  // runs.
  return {c.wakeups.load(), c.kicks.load(), c.notifies.load(), c.directwrites.load()};
}

}  // namespace quolan
