// The device factory.
#include "serial/devices.h"

#include "serial/cable.h"
#include "serial/rfc2217.h"

namespace quolan {

std::unique_ptr<Device> opendevice(int port, const std::string& spec, std::string& reason) {
  // `port` counts from 0, so index 0 is reported as COM1.
  const std::string com = "COM" + std::to_string(port + 1);
  if (spec.empty()) {
    reason = com + ": no device is mapped to it";
    return nullptr;
  }
  if (spec == "loop") return makeloopplug();
  if (spec == "scripted") return openscripteddevice(port, reason);
  if (isrfc2217spec(spec)) return openrfc2217device(spec, reason);
  // Tested before the slash rule, so "cable:a/b" is refused as a bad cable name instead of being
  // opened as a path.
  if (spec.rfind("cable:", 0) == 0) return opencabledevice(spec.substr(6), reason);
  // Only a slash marks a path: "./tty" qualifies, a bare "tty" does not.
  if (spec.find('/') != std::string::npos) return opentermiosdevice(spec, reason);
  reason = com + ": unknown device \"" + spec + "\"";
  return nullptr;
}

}  // namespace quolan
