/*
 * Finds the USB device behind a tty through sysfs, and lists the by-id links. usbidentityof()
 * first has sysfsttyname() turn a path into a sysfs tty name, then usbidentity() climbs from that
 * tty's device directory to the nearest ancestor with an idVendor.
 */
#include "serial/identity.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "serial/sysfs.h"

namespace quolan {

namespace {

// Empty for a name directly under the root or without a slash, which ends the climb in
// usbidentity().
std::string parentof(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

}  // namespace

bool usbidentity(const std::string& sysroot, const std::string& tty, UsbIdentity& id) {
  const std::string top = realpathof(sysroot);
  std::string dir = realpathof(sysroot + "/class/tty/" + tty + "/device");
  // A USB tty's device link leads to an interface or below, while idVendor sits on the device
  // above: from 1-2/1-2:1.0 the climb stops at 1-2, which becomes the location. `id` is untouched
  // if nothing is found.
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
  // The device number comes first because stat follows links, so a link or a node under another
  // name still finds its tty.
  if (S_ISCHR(st.st_mode)) {
    const std::string node =
        realpathof(sources.sysroot + "/dev/char/" + std::to_string(::major(st.st_rdev)) + ":" +
                   std::to_string(::minor(st.st_rdev)));
    if (!node.empty() && exists(sources.sysroot + "/class/tty/" + basename(node)))
      return basename(node);
  }
  // Otherwise the name decides, but only for a file directly in devdir.
  const std::string real = realpathof(path);
  if (parentof(real) != realpathof(sources.devdir)) return "";
  return exists(sources.sysroot + "/class/tty/" + basename(real)) ? basename(real) : "";
}

bool usbidentityof(const std::string& path, const DiscoverySources& sources, UsbIdentity& id) {
  const std::string tty = sysfsttyname(path, sources);
  return !tty.empty() && usbidentity(sources.sysroot, tty, id);
}

// Location is not compared, so a device moved to another port still matches; so do two of one
// model that both lack a serial number.
bool sameusbdevice(const UsbIdentity& a, const UsbIdentity& b) {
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
    link.tty = basename(target);
    link.dangling = realpathof(link.path).empty();
    links.push_back(link);
  }
  ::closedir(d);
  // readdir gives no fixed order.
  std::sort(links.begin(), links.end(),
            [](const ByIdLink& a, const ByIdLink& b) { return a.path < b.path; });
  return links;
}

}  // namespace quolan
