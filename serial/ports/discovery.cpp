/*
 * Walks the tty class in sysfs and turns each tty that has a device into a candidate, with its
 * driver and, where one applies, the reason it is not given out. machinesources() supplies the
 * roots and the process's own terminals, discoverports() builds and sorts the list, and
 * discoveredmap() deals the usable ones to the COM names. The list is sorted before it is dealt,
 * so the order decides which port becomes COM1.
 */
#include "serial/discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "serial/ports/sysfs.h"
#include "serial/portwords.h"

namespace quolan {

namespace {

// Newer kernels put a serial-base "port" and "ctrl" device between the tty
// and the UART's own device; the driver worth naming sits above them.
std::string devicedriver(const std::string& sysroot, std::string dir) {
  const std::string top = realpathof(sysroot);
  // Climbs from the tty's device towards the sysfs root, five directories at most, and stops at
  // the first driver link whose target is not under serial-base. The size test keeps the climb
  // below the root.
  for (int level = 0; level < 5 && !dir.empty() && dir.size() > top.size(); ++level) {
    const std::string target = linktarget(dir + "/driver");
    if (!target.empty() && target.find("/serial-base/") == std::string::npos)
      return basename(target);
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return "";
}

// "ttyUSB12" -> ("ttyUSB", 12); no trailing number sorts first.
std::pair<std::string, long> splitname(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  // More than nine digits count as no number, so the value fits a 32-bit long.
  if (i == name.size() || name.size() - i > 9) return {name, -1};
  return {name.substr(0, i), std::strtol(name.c_str() + i, nullptr, 10)};
}

int grouprank(const std::string& prefix) {
  if (prefix == "ttyUSB") return 0;
  if (prefix == "ttyACM") return 1;
  if (prefix == "ttyS") return 2;
  return 3;
}

bool before(const SerialCandidate& a, const SerialCandidate& b) {
  const auto [pa, na] = splitname(a.name);
  const auto [pb, nb] = splitname(b.name);
  const int ra = grouprank(pa), rb = grouprank(pb);
  if (ra != rb) return ra < rb;
  if (pa != pb) return pa < pb;
  // Numbers compare as numbers, so ttyS2 comes before ttyS10; ttyS1 and ttyS01 tie here and the
  // full name settles it.
  if (na != nb) return na < nb;
  return a.name < b.name;
}

std::set<std::string> consolenames(const DiscoverySources& src) {
  std::set<std::string> names;
  std::istringstream active(readsmall(src.sysroot + "/class/tty/console/active"));
  for (std::string word; active >> word;) names.insert(word);
  // The active file is a run of names, while this one has a line per console with the name as its
  // first word.
  std::istringstream consoles(readsmall(src.procroot + "/consoles"));
  for (std::string line; std::getline(consoles, line);) {
    std::istringstream words(line);
    std::string first;
    if (words >> first) names.insert(first);
  }
  return names;
}

std::string devnumber(unsigned major, unsigned minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace

std::vector<std::string> ownterminals(const std::string& procroot) {
  std::vector<std::string> numbers;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd))
      numbers.push_back(devnumber(::major(st.st_rdev), ::minor(st.st_rdev)));
  }
  // Field 7 of stat is the controlling terminal; the command name before it
  // may hold spaces and parentheses, so count from the last ')'.
  const std::string stat = readsmall(procroot + "/self/stat");
  const auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid, pgrp, session;
    long long ttynr = 0;
    // ttynr holds the minor's low 8 bits, then 12 bits of major, then the minor's high bits: 34817
    // is 0x8801, so major 0x88 = 136 and minor 1, written "136:1". Zero means no controlling
    // terminal.
    if (rest >> state >> ppid >> pgrp >> session >> ttynr && ttynr != 0) {
      const unsigned major = unsigned(ttynr >> 8) & 0xfff;
      const unsigned minor = unsigned(ttynr & 0xff) | (unsigned(ttynr >> 12) & 0xfff00);
      numbers.push_back(devnumber(major, minor));
    }
  }
  return numbers;
}

DiscoverySources machinesources() {
  DiscoverySources src;
  // A weak function that is defined nowhere has a null address. The call comes before
  // ownterminals() because it may change procroot.
  if (testsources) testsources(src);
  src.ownterminals = ownterminals(src.procroot);
  return src;
}

std::vector<SerialCandidate> discoverports(const DiscoverySources& src) {
  std::vector<SerialCandidate> found;
  const std::string classdir = src.sysroot + "/class/tty";
  DIR* dir = ::opendir(classdir.c_str());
  if (!dir) return found;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
  }
  ::closedir(dir);

  const std::set<std::string> consoles = consolenames(src);
  const std::set<std::string> own(src.ownterminals.begin(), src.ownterminals.end());
  for (const std::string& name : names) {
    const std::string entry = classdir + "/" + name;
    if (!exists(entry + "/device")) continue;
    SerialCandidate c;
    c.name = name;
    c.path = src.devdir + "/" + name;
    c.driver = devicedriver(src.sysroot, realpathof(entry + "/device"));
    const std::string type = readattribute(entry + "/type");
    // The first reason that fits wins, so a console that is also the program's own terminal is
    // marked "console".
    if (consoles.count(name) || readattribute(entry + "/console") == "Y")
      c.leftout = "console";
    else if (own.count(readattribute(entry + "/dev")))
      c.leftout = "own terminal";
    else if (type == "0")
      c.leftout = "no UART";
    else if (!exists(c.path))
      c.leftout = "no device file";
    found.push_back(c);
  }
  // readdir promises no order, so the sort is what keeps the COM numbers stable from run to run.
  std::sort(found.begin(), found.end(), before);
  return found;
}

std::vector<std::string> discoveredmap(const std::vector<SerialCandidate>& candidates,
                                       bool& loopfallback) {
  std::vector<std::string> map(4);
  size_t next = 0;
  // With ttyUSB0 usable, ttyS0 a console and ttyS1 usable, the map holds the paths of ttyUSB0 and
  // ttyS1 and two empty specs. A fifth usable port gets no place.
  for (const SerialCandidate& c : candidates)
    if (c.leftout.empty() && next < map.size()) map[next++] = c.path;
  loopfallback = next == 0;
  if (loopfallback) map[0] = kLoopPlug;
  return map;
}

std::string chardriver(const std::string& sysroot, unsigned major, unsigned minor) {
  const std::string node = realpathof(sysroot + "/dev/char/" + devnumber(major, minor));
  if (node.empty() || !exists(node + "/device")) return "";
  return devicedriver(sysroot, realpathof(node + "/device"));
}

}  // namespace quolan
