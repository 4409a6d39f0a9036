// What the ports hold for the run: the map in force, built from the
// environment on first use, and the kinds of port a test program added.
#pragma once

#include <optional>
#include <vector>

#include "serial/portmap.h"
#include "serial/ports/portkinds.h"

namespace quolan {

struct PortRegistry {
  std::optional<PortMap> map;
  std::vector<PortKind> added;  // looked at before the table's own kinds
};

// The program's one registry.
PortRegistry& portregistry();

}  // namespace quolan
