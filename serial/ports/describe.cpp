// What a device name is, in words, found without opening it.
#include "serial/ports/describe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "serial/ports/identity.h"
#include "serial/ports/sysfs.h"

namespace quolan {

namespace {

// A path that does not resolve stands for itself, so the comparison with the candidates still has
// a value to work on.
std::string canonical(const std::string& path) {
  const std::string real = realpathof(path);
  return real.empty() ? path : real;
}

}  // namespace

// Reasons outside the table come back as the caller's own string, so the pointer must not outlive
// `leftout`.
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

std::string describedevicepath(const std::string& path, const PortSurvey& survey) {
  struct stat st;
  // stat follows links, so a dangling link reads as missing, with errno's words.
  if (::stat(path.c_str(), &st) != 0) return std::string("missing: ") + std::strerror(errno);
  std::string what;
  if (!S_ISCHR(st.st_mode)) {
    what = "not a character device";
  } else {
    const unsigned major = ::major(st.st_rdev);
    const std::string driver = chardriver(survey.sources.sysroot, major, ::minor(st.st_rdev));
    // For ptys the major decides before the driver is looked at.
    if (major >= 136 && major <= 143)
      what = "a pseudo-terminal";
    else if (!driver.empty())
      what = "a serial device, driver " + driver;
    else
      what = "a character device";
  }
  // Mapped by hand, a device discovery would never give out gets a warning.
  const std::string real = canonical(path);
  // Comparing resolved paths lets a by-id link match its ttyUSB candidate; a candidate that is
  // given out adds nothing.
  for (const SerialCandidate& c : survey.candidates)
    if (!c.leftout.empty() && canonical(c.path) == real)
      what += std::string("; beware: ") + whyleftout(c.leftout);
  return what;
}

std::string describeusbname(const std::string& spec, const PortSurvey& survey) {
  std::string path, why;
  // The name is resolved afresh at each call, and on failure the reason itself is the description.
  if (!resolveusbname(spec, survey.sources, path, why)) return why;
  return "a USB serial device, now " + path;
}

}  // namespace quolan
