// What `quolan --list-ports` prints: each COM name with its device and what
// that device is, and the serial devices discovery left out, with why.
#pragma once

#include <cstdio>
#include <string>

#include "serial/discovery.h"
#include "serial/portmap.h"

namespace quolan {

// The listing of the map in force and this machine's sysfs. Returns 0.
int listports(FILE* out);
// The same for a given map and sources (tests).
int listports(FILE* out, const PortMap& map, const DiscoverySources& sources);

struct PortSurvey;
// What a device path is, found without opening it: the path kind's
// description.
std::string describedevicepath(const std::string& path, const PortSurvey& survey);

}  // namespace quolan
