// The device factory and the table of port kinds.
#include "serial/ports/portkinds.h"

#include <cstring>
#include <iterator>

#include "serial/devices/cable.h"
#include "serial/devices/loop_plug.h"
#include "serial/devices/rfc2217.h"
#include "serial/devices/termios_device.h"
#include "serial/ports/identity.h"
#include "serial/ports/registry.h"

namespace quolan {

namespace {

// Cuts by length alone, so the spec must already have matched the cable scheme; one that is the
// scheme and nothing more gives an empty name.
std::string cablename(const std::string& spec) { return spec.substr(std::strlen(kCableScheme)); }

// A kind by its word, matched as the table of words says.
constexpr PortKind kind(const char* word, decltype(PortKind::open) open,
                        decltype(PortKind::describe) describe) {
  // kKinds is constexpr, so this runs while compiling: a null from findportword would stop the
  // build rather than leave a kind without a match rule.
  return {word, findportword(word)->match, open, describe};
}

// The device path comes last: it takes any name holding a slash that no
// other kind claims.
constexpr PortKind kKinds[] = {
    kind(
        kLoopPlug, [](int, const std::string&, OpenFailure&) { return makeloopplug(); },
        [](const std::string&, const PortSurvey&) -> std::string {
          return "the built-in loopback plug";
        }),
    kind(
        kRfc2217Scheme,
        [](int, const std::string& spec, OpenFailure& why) {
          return openrfc2217device(spec, why.words);
        },
        [](const std::string& spec, const PortSurvey&) -> std::string {
          std::string host, port, why;
          // Parsed only to check the address; host and port are dropped.
          if (!parserfc2217(spec, host, port, why)) return "not a network address: " + why;
          return "a network serial port (Telnet com port control)";
        }),
    kind(
        kCableScheme,
        [](int, const std::string& spec, OpenFailure& why) {
          return opencabledevice(cablename(spec), why.words);
        },
        [](const std::string& spec, const PortSurvey&) -> std::string {
          return "one end of the virtual null-modem cable \"" + cablename(spec) + "\"";
        }),
    kind(
        kUsbScheme,
        [](int, const std::string& spec, OpenFailure& why) {
          return openidentitydevice(spec, why);
        },
        describeusbname),
    kind(
        kUsbPathScheme,
        [](int, const std::string& spec, OpenFailure& why) {
          // The whole name goes on with its scheme, as for the other USB kind, so one opener
          // serves both.
          return openidentitydevice(spec, why);
        },
        describeusbname),
    kind(
        kPathMark,
        [](int, const std::string& spec, OpenFailure& why) { return opentermiosdevice(spec, why); },
        describedevicepath),
};
// Every word of the table has its kind here.
static_assert(std::size(kKinds) == std::size(kPortWords));

// With the pattern "ab", whole takes "ab" alone, prefix also "abc", within also "cab".
bool matches(const PortKind& kind, const std::string& spec) {
  switch (kind.match) {
    case PortWord::whole:
      return spec == kind.pattern;
    case PortWord::prefix:
      return spec.rfind(kind.pattern, 0) == 0;
    case PortWord::within:
      return spec.find(kind.pattern) != std::string::npos;
  }
  return false;
}

}  // namespace

// The first match wins: added kinds in the order they were added, then the table from its top. An
// added kind can so take over a name the table also knows.
const PortKind* findportkind(const std::string& spec) {
  for (const PortKind& kind : portregistry().added)
    if (matches(kind, spec)) return &kind;
  for (const PortKind& kind : kKinds)
    if (matches(kind, spec)) return &kind;
  return nullptr;
}

// Growing the vector may move its elements, so a pointer findportkind gave to an added kind may
// not outlast this call.
void addportkind(const PortKind& kind) { portregistry().added.push_back(kind); }

std::unique_ptr<Device> opendevice(int port, const std::string& spec, OpenFailure& why) {
  const std::string com = "COM" + std::to_string(port + 1);
  if (spec.empty()) {
    why.words = com + ": no device is mapped to it";
    return nullptr;
  }
  // The one kind found decides: when its open fails, nullptr goes back with that kind's own why
  // and no later kind is tried.
  if (const PortKind* kind = findportkind(spec)) return kind->open(port, spec, why);
  why.words = com + ": unknown device \"" + spec + "\"";
  return nullptr;
}

}  // namespace quolan
