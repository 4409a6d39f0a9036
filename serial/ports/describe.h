// What a device name is, in words, found without opening it: the
// descriptions --list-ports gives the kinds of port.
#pragma once

#include <string>
#include <vector>

#include "serial/discovery.h"

namespace quolan {

// What --list-ports knows of the machine, for a kind whose description looks
// at it.
struct PortSurvey {
  const DiscoverySources& sources;
  const std::vector<SerialCandidate>& candidates;
};

// What a device path is: the path kind's description.
std::string describedevicepath(const std::string& path, const PortSurvey& survey);

// What a usb: or usb-path: name is now: the tty the one device it matches
// has, or why there is none.
std::string describeusbname(const std::string& spec, const PortSurvey& survey);

// Why discovery left a candidate out (SerialCandidate::leftout), in words.
const char* whyleftout(const std::string& leftout);

}  // namespace quolan
