// What `quolan --list-ports` prints: each COM name with its device and what
// that device is, and the serial devices discovery left out, with why. A USB
// device has a line of its own strings, serial number, ids and place on the
// bus under it, and its /dev/serial/by-id names, so that two adapters of one
// make can be told apart; by-id links to nothing listed come last.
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

// Where a device name leads on this machine now, for a line about it: "now
// /dev/ttyUSB1" for a usb: name or a link, why not for a usb: name that
// matches no device or more than one, "missing" for a path with nothing
// there; "" where there is nothing to add.
std::string devicenow(const std::string& spec);

// Text of at most `width` characters: where it is longer, its middle gives
// way to "..." (a by-id name keeps its start and its serial number).
std::string shortenmiddle(const std::string& text, size_t width);
// A port's device as a status line shows it: the name as given, so that a
// by-id path shows as itself and never as the tty it leads to today.
std::string showndevicename(const std::string& spec, size_t width);

}  // namespace quolan
