// The port map from QUOLAN_COM1..4, with the loopback plug as the fallback.
#include "serial/portmap.h"

#include <cstdlib>
#include <optional>

#include "serial/discovery.h"
#include "serial/ports/registry.h"
#include "serial/portwords.h"

namespace quolan {

PortMap buildportmap(const std::function<const char*(const char*)>& getenv,
                     const DiscoverySources& sources) {
  PortMap map;
  bool anyset = false;
  for (int i = 0; i < kComNames; ++i) {
    const std::string name = "QUOLAN_COM" + std::to_string(i + 1);
    // A variable set to "" counts as set: its entry is empty, and discovery is still skipped. With
    // only QUOLAN_COM2 set, ports 0, 2 and 3 stay empty.
    if (const char* v = getenv(name.c_str())) {
      map[i] = {v, name};
      anyset = true;
    }
  }
  if (anyset) return map;
  bool fallback = false;
  const std::vector<std::string> found = discoveredmap(discoverports(sources), fallback);
  for (int i = 0; i < kComNames; ++i)
    if (!found[i].empty()) map[i] = {found[i], "found in " + sources.sysroot};
  if (fallback) map[0] = {kLoopPlug, "no serial device found", true};
  return map;
}

PortMap buildportmap(const std::function<const char*(const char*)>& getenv) {
  return buildportmap(getenv, machinesources());
}

const PortMap& portmap() {
  std::optional<PortMap>& current = portregistry().map;
  if (!current) current = buildportmap([](const char* n) { return std::getenv(n); });
  return *current;
}

void setportmapentry(int port, const std::string& spec, const std::string& origin) {
  // Called for its effect: it fills the optional dereferenced below, so the other entries keep
  // what the environment or discovery gave them. A port out of range changes no entry.
  portmap();
  if (port >= 0 && port < kComNames) (*portregistry().map)[port] = {spec, origin};
}

// An empty map, not an empty optional: portmap() builds only where there is none.
void clearportmap() { portregistry().map = PortMap{}; }

}  // namespace quolan
