/*
 * Prints the COM listing and puts a single device path into words. listports() surveys sysfs once,
 * writes a line for each COM name through the kind of port its spec belongs to, then names the
 * candidates that got no COM name; that second part is skipped when the environment sets the map.
 * describedevicepath() draws on the same survey for its warnings.
 */
#include "serial/listports.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "serial/devices.h"

namespace quolan {

namespace {

// A path realpath cannot resolve comes back as given, so two such paths still compare by their
// spelling.
std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// For a reason not in the table the result points into `leftout`, so it lasts only as long as that
// string does.
const char* whyleftout(const std::string& leftout) {
  struct Why {
    const char* key;
    const char* words;
  };
  static constexpr Why kWhy[] = {
      {"console", "it is a kernel console"},
      {"own terminal", "it is the terminal this program runs in"},
      {"no UART", "no UART answers behind it"},
      {"no device file", "it has no device file"},
  };
  for (const Why& w : kWhy)
    if (leftout == w.key) return w.words;
  return leftout.c_str();
}

}  // namespace

std::string describedevicepath(const std::string& path, const PortSurvey& survey) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string("missing: ") + std::strerror(errno);
  std::string what;
  if (!S_ISCHR(st.st_mode)) {
    what = "not a character device";
  } else {
    const unsigned major = ::major(st.st_rdev);
    const std::string driver = chardriver(survey.sources.sysroot, major, ::minor(st.st_rdev));
    // The pty majors are tested first, so a pty is called one whatever driver sysfs gives.
    if (major >= 136 && major <= 143)
      what = "a pseudo-terminal";
    else if (!driver.empty())
      what = "a serial device, driver " + driver;
    else
      what = "a character device";
  }
  // Mapped by hand, a device discovery would never give out gets a warning.
  const std::string real = canonical(path);
  // Both sides are resolved, so a udev link to a left-out tty is warned about just as the tty
  // itself would be.
  for (const SerialCandidate& c : survey.candidates)
    if (!c.leftout.empty() && canonical(c.path) == real) what += std::string("; beware: ") + whyleftout(c.leftout);
  return what;
}

namespace {

std::string describe(const PortMapEntry& e, const PortSurvey& survey) {
  if (e.spec.empty()) return "nothing";
  const PortKind* kind = findportkind(e.spec);
  return kind ? kind->describe(e.spec, survey) : "not a device this program knows";
}

}  // namespace

int listports(FILE* out, const PortMap& map, const DiscoverySources& sources) {
  bool fromenv = false;
  // One entry from the environment is enough to head the whole list as mapped by the variables.
  for (const PortMapEntry& e : map) fromenv = fromenv || e.origin.rfind("QUOLAN_COM", 0) == 0;
  const std::vector<SerialCandidate> candidates = discoverports(sources);
  const PortSurvey survey{sources, candidates};

  if (fromenv)
    std::fprintf(out, "Ports as QUOLAN_COM1..QUOLAN_COM4 map them (sysfs is not searched):\n");
  else if (map[0].fallback)
    std::fprintf(out, "No serial device found in %s: COM1 is the built-in loopback plug.\n", sources.sysroot.c_str());
  else
    std::fprintf(out, "Serial devices found in %s:\n", sources.sysroot.c_str());
  for (int i = 0; i < kComNames; ++i) {
    const std::string spec = map[i].spec.empty() ? "-" : map[i].spec;
    std::fprintf(out, "COM%d  %-16s %s\n", i + 1, spec.c_str(), describe(map[i], survey).c_str());
  }
  if (fromenv) return 0;

  int given = 0;
  for (const SerialCandidate& c : candidates) {
    const std::string driver = c.driver.empty() ? "" : ", driver " + c.driver;
    if (c.leftout.empty()) {
      // The first kComNames usable candidates count as having a name; with four names, the fifth
      // raises `given` to 5 and is listed here.
      if (++given <= kComNames) continue;
      std::fprintf(out, "Left out: %s (%s%s): all four COM names are taken\n", c.path.c_str(), c.name.c_str(),
                   driver.c_str());
    } else {
      std::fprintf(out, "Left out: %s (%s%s): %s\n", c.path.c_str(), c.name.c_str(), driver.c_str(),
                   whyleftout(c.leftout));
    }
  }
  return 0;
}

int listports(FILE* out) {
  const int rc = listports(out, portmap(), machinesources());
  std::fflush(out);
  return rc;
}

}  // namespace quolan
