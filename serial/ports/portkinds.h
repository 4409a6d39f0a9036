// From a device name (as the port map holds it) to an open Device. The
// table of port kinds is the whole grammar of device names: the factory
// opens a name by the first kind it matches, and --list-ports says what the
// name is by the same kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serial/line/device.h"
#include "serial/ports/describe.h"
#include "serial/portwords.h"

namespace quolan {

struct PortKind {
  const char* pattern;
  PortWord::Match match;
  // Open a device name of this kind for COM index `port`; nullptr with why
  // (its words, and its cause where the device tells one).
  std::unique_ptr<Device> (*open)(int port, const std::string& spec, OpenFailure& why);
  // What a device name of this kind is, in words.
  std::string (*describe)(const std::string& spec, const PortSurvey& survey);
};

// The kind `spec` is of; nullptr when none.
const PortKind* findportkind(const std::string& spec);
// A kind the product does not know (a test device), looked at before the
// product's own. Add it at start-up, before any port is opened or listed.
void addportkind(const PortKind& kind);

// Open the device `spec` names for COM index `port`. nullptr, with why,
// when it cannot be had.
std::unique_ptr<Device> opendevice(int port, const std::string& spec, OpenFailure& why);

// A USB serial device by what it is (usb:..., usb-path:...), at its tty now.
std::unique_ptr<Device> openidentitydevice(const std::string& spec, OpenFailure& why);

}  // namespace quolan
