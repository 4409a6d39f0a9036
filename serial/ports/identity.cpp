/*
 * Ties a tty to the USB device behind it, and finds the tty again from a name that describes that
 * device. parseusbname() splits a spec into the fields to match, and resolveusbname() holds them
 * against the identity usbidentity() reads from sysfs for each discovered tty. In the other
 * direction, usbidentityof() goes from a path to a tty name to an identity. byidlinks() stands
 * apart and lists udev's links.
 */
#include "serial/ports/identity.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "serial/ports/sysfs.h"

namespace quolan {

namespace {

std::string parentof(const std::string& path) {
  // The top level gives "" and not "/", which ends the climb in usbidentity().
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

}  // namespace

bool usbidentity(const std::string& sysroot, const std::string& tty, UsbIdentity& id) {
  const std::string top = realpathof(sysroot);
  std::string dir = realpathof(sysroot + "/class/tty/" + tty + "/device");
  // The tty's device usually lies below the USB device itself, so climb until a directory has
  // idVendor. A tty that is not on USB reaches the sysfs root and gives false, with `id`
  // untouched.
  for (; dir.size() > top.size() && dir.rfind(top, 0) == 0; dir = parentof(dir)) {
    const std::string vendor = readattribute(dir + "/idVendor");
    if (vendor.empty()) continue;
    id.vendorid = vendor;
    id.productid = readattribute(dir + "/idProduct");
    id.manufacturer = readattribute(dir + "/manufacturer");
    id.product = readattribute(dir + "/product");
    id.serial = readattribute(dir + "/serial");
    id.location = basename(dir);
    return true;
  }
  return false;
}

std::string sysfsttyname(const std::string& path, const DiscoverySources& sources) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  // A character device is looked up by its number, whatever the path is called. What that misses
  // is looked up by name, but only when it resolves to an entry directly in devdir.
  if (S_ISCHR(st.st_mode)) {
    const std::string node =
        realpathof(sources.sysroot + "/dev/char/" + std::to_string(::major(st.st_rdev)) + ":" +
                   std::to_string(::minor(st.st_rdev)));
    if (!node.empty() && exists(sources.sysroot + "/class/tty/" + basename(node)))
      return basename(node);
  }
  const std::string real = realpathof(path);
  if (parentof(real) != realpathof(sources.devdir)) return "";
  return exists(sources.sysroot + "/class/tty/" + basename(real)) ? basename(real) : "";
}

namespace {

bool ishex4(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "1-1.4": the bus, then the port on each hub on the way down.
bool islocation(const std::string& s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  // For "1-1.4" this line consumes 1, the dash and 1, and the loop takes .4; "1-" and "1-1." fail
  // because digits() must move i forward.
  if (!digits() || i >= s.size() || s[i++] != '-' || !digits()) return false;
  while (i < s.size())
    if (s[i++] != '.' || !digits()) return false;
  return true;
}

}  // namespace

bool isusbname(const std::string& spec) {
  return spec.rfind(kUsbScheme, 0) == 0 || spec.rfind(kUsbPathScheme, 0) == 0;
}

bool parseusbname(const std::string& spec, UsbName& name, std::string& why) {
  name = UsbName{};
  const std::string usb = kUsbScheme, path = kUsbPathScheme;
  if (spec.rfind(path, 0) == 0) {
    name.location = spec.substr(path.size());
    if (islocation(name.location)) return true;
    why = "usb-path: takes the place on the bus, as in usb-path:1-1.4";
    return false;
  }
  if (spec.rfind(usb, 0) != 0) {
    why = "not a usb: name";
    return false;
  }
  const std::string rest = spec.substr(usb.size());
  const auto first = rest.find(':');
  // "0403:6001:A5" gives first = 4 and second = 9, so vid 0403, pid 6001 and serial A5. Without a
  // second colon the length computed for pid is huge, and substr stops at the end of the string.
  const auto second = first == std::string::npos ? first : rest.find(':', first + 1);
  const std::string vid = rest.substr(0, first);
  const std::string pid =
      first == std::string::npos ? "" : rest.substr(first + 1, second - first - 1);
  // Both parts must be four hex digits: "AB:12" is kept whole as a serial number, while
  // "0403:6001" is complete without one.
  if (ishex4(vid) && ishex4(pid)) {
    name.vendorid = lower(vid);
    name.productid = lower(pid);
    if (second == std::string::npos) return true;
    name.serial = rest.substr(second + 1);
  } else {
    // Anything else is a serial number, colons and all.
    name.serial = rest;
  }
  // Refuses a bare scheme and also "0403:6001:", whose last colon announces a serial number that
  // is empty.
  if (!name.serial.empty()) return true;
  why = "usb: takes a serial number, VID:PID or VID:PID:SERIAL";
  return false;
}

bool usbnamematches(const UsbName& name, const UsbIdentity& id) {
  // An empty field in the name matches anything. The IDs compare in lower case, as parseusbname()
  // stored them; serial and location must match exactly.
  return (name.vendorid.empty() || name.vendorid == lower(id.vendorid)) &&
         (name.productid.empty() || name.productid == lower(id.productid)) &&
         (name.serial.empty() || name.serial == id.serial) &&
         (name.location.empty() || name.location == id.location);
}

bool resolveusbname(const std::string& spec, const DiscoverySources& sources, std::string& path,
                    std::string& why) {
  UsbName name;
  if (!parseusbname(spec, name, why)) return false;
  std::vector<std::pair<std::string, UsbIdentity>> found;
  // Candidates left out as a console or for want of a UART stay in the running, so such a device
  // can still be named by hand.
  for (const SerialCandidate& c : discoverports(sources)) {
    // A tty without its device file cannot be opened; the program's own
    // terminal must never be.
    if (c.leftout == "no device file" || c.leftout == "own terminal") continue;
    UsbIdentity id;
    if (usbidentity(sources.sysroot, c.name, id) && usbnamematches(name, id))
      found.emplace_back(c.path, id);
  }
  // Only a single match sets `path`; with two or more, `why` lists each with its serial number and
  // location, which can serve to write a narrower name.
  if (found.size() == 1) {
    path = found[0].first;
    return true;
  }
  if (found.empty()) {
    why = "no such USB serial device is plugged in";
    return false;
  }
  why = std::to_string(found.size()) + " devices match:";
  for (size_t i = 0; i < found.size(); ++i) {
    const UsbIdentity& id = found[i].second;
    // A device's own strings may hold anything.
    const std::string serial = shownname(id.serial);
    why += std::string(i ? ", " : " ") + found[i].first + " (" +
           (serial.empty() ? "no serial number" : "serial " + serial) + ", at " + id.location + ")";
  }
  return false;
}

bool usbidentityof(const std::string& path, const DiscoverySources& sources, UsbIdentity& id) {
  const std::string tty = sysfsttyname(path, sources);
  return !tty.empty() && usbidentity(sources.sysroot, tty, id);
}

bool sameusbdevice(const UsbIdentity& a, const UsbIdentity& b) {
  // Location is not compared, so a device moved to another socket still counts as the same; two
  // with equal IDs and no serial number compare equal too.
  return a.vendorid == b.vendorid && a.productid == b.productid && a.serial == b.serial;
}

std::string byiddir(const std::string& devdir) { return devdir + "/serial/by-id"; }

std::vector<ByIdLink> byidlinks(const std::string& dir) {
  std::vector<ByIdLink> links;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return links;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    ByIdLink link;
    link.path = dir + "/" + name;
    const std::string target = linktarget(link.path);
    if (target.empty()) continue;  // udev puts only links here
    // Taken from the link's own text, so the tty is known even when the link dangles.
    link.tty = basename(target);
    link.dangling = realpathof(link.path).empty();
    links.push_back(link);
  }
  ::closedir(d);
  std::sort(links.begin(), links.end(),
            [](const ByIdLink& a, const ByIdLink& b) { return a.path < b.path; });
  return links;
}

}  // namespace quolan
