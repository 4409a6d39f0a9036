// The device factory and the table of port kinds.
#include "serial/ports/portkinds.h"

#include <iterator>

#include "serial/devices/cable.h"
#include "serial/devices/loop_plug.h"
#include "serial/devices/rfc2217.h"
#include "serial/devices/termios_device.h"
#include "serial/ports/identity.h"
#include "serial/ports/registry.h"

namespace quolan {

namespace {

std::string cablename(const std::string& spec) { return spec.substr(std::size(kCableScheme) - 1); }

// The device path comes last: any spec holding a slash that no other kind
// claims is a path (a usb: serial number may hold one too).
const PortKind kKinds[] = {
    {"loop", PortKind::whole, [](int, const std::string&, std::string&) { return makeloopplug(); },
     [](const std::string&, const PortSurvey&) -> std::string {
       return "the built-in loopback plug";
     }},
    {kRfc2217Scheme, PortKind::prefix,
     [](int, const std::string& spec, std::string& reason) {
       return openrfc2217device(spec, reason);
     },
     [](const std::string& spec, const PortSurvey&) -> std::string {
       std::string host, port, why;
       if (!parserfc2217(spec, host, port, why)) return "not a network address: " + why;
       return "a network serial port (Telnet com port control)";
     }},
    {kCableScheme, PortKind::prefix,
     [](int, const std::string& spec, std::string& reason) {
       return opencabledevice(cablename(spec), reason);
     },
     [](const std::string& spec, const PortSurvey&) -> std::string {
       return "one end of the virtual null-modem cable \"" + cablename(spec) + "\"";
     }},
    {kUsbScheme, PortKind::prefix,
     [](int, const std::string& spec, std::string& reason) {
       return openidentitydevice(spec, reason);
     },
     describeusbname},
    {kUsbPathScheme, PortKind::prefix,
     [](int, const std::string& spec, std::string& reason) {
       return openidentitydevice(spec, reason);
     },
     describeusbname},
    {"/", PortKind::within,
     [](int, const std::string& spec, std::string& reason) {
       return opentermiosdevice(spec, reason);
     },
     describedevicepath},
};

bool matches(const PortKind& kind, const std::string& spec) {
  switch (kind.match) {
    case PortKind::whole:
      return spec == kind.pattern;
    case PortKind::prefix:
      return spec.rfind(kind.pattern, 0) == 0;
    case PortKind::within:
      return spec.find(kind.pattern) != std::string::npos;
  }
  return false;
}

}  // namespace

const PortKind* findportkind(const std::string& spec) {
  for (const PortKind& kind : portregistry().added)
    if (matches(kind, spec)) return &kind;
  for (const PortKind& kind : kKinds)
    if (matches(kind, spec)) return &kind;
  return nullptr;
}

void addportkind(const PortKind& kind) { portregistry().added.push_back(kind); }

std::unique_ptr<Device> opendevice(int port, const std::string& spec, std::string& reason) {
  const std::string com = "COM" + std::to_string(port + 1);
  if (spec.empty()) {
    reason = com + ": no device is mapped to it";
    return nullptr;
  }
  if (const PortKind* kind = findportkind(spec)) return kind->open(port, spec, reason);
  reason = com + ": unknown device \"" + spec + "\"";
  return nullptr;
}

}  // namespace quolan
