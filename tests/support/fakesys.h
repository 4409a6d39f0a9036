// A sysfs, procfs and /dev in a temporary directory, for discovery and the
// port listing: no device is ever opened.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "serial/discovery.h"
#include "serial/listports.h"
#include "serial/portmap.h"

namespace quolan {

namespace fs = std::filesystem;

// A sysfs, procfs and /dev in a temporary directory, laid out as the kernel
// lays them out: class/tty/NAME/device links into devices/, drivers as links
// into bus/*/drivers/.
class FakeSys {
 public:
  FakeSys() {
    char tmpl[] = "/tmp/quolan-fakesys-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(sys() + "/class/tty/console");
    fs::create_directories(proc() + "/self");
    fs::create_directories(dev());
  }
  ~FakeSys() { fs::remove_all(root_); }

  std::string root() const { return root_; }
  std::string sys() const { return root_ + "/sys"; }
  std::string proc() const { return root_ + "/proc"; }
  std::string dev() const { return root_ + "/dev"; }

  DiscoverySources sources(std::vector<std::string> own = {}) const {
    return {sys(), proc(), dev(), std::move(own)};
  }

  // A tty with a parent device at devices/<devpath> bound to `driver` on
  // `bus`; `type` "" writes no type attribute.
  FakeSys& port(const std::string& name, const std::string& devpath, const std::string& bus,
                const std::string& driver, const std::string& type = "",
                const std::string& devnum = "") {
    const std::string devdir = sys() + "/devices/" + devpath;
    fs::create_directories(devdir);
    if (!driver.empty()) {
      const std::string drv = sys() + "/bus/" + bus + "/drivers/" + driver;
      fs::create_directories(drv);
      fs::create_symlink(fs::relative(drv, devdir), devdir + "/driver");
    }
    const std::string entry = sys() + "/class/tty/" + name;
    fs::create_directories(entry);
    fs::create_symlink(fs::relative(devdir, entry), entry + "/device");
    if (!type.empty()) write(entry + "/type", type + "\n");
    write(entry + "/dev", (devnum.empty() ? "4:" + std::to_string(64 + count_++) : devnum) + "\n");
    write(dev() + "/" + name, "");
    return *this;
  }
  // An on-board UART the way 6.x kernels show it: the tty under a
  // serial-base port and controller, the pnp device above them.
  FakeSys& uart(const std::string& name, const std::string& type) {
    const std::string base = "pnp0/00:0" + name.substr(4);
    port(name, base + "/00:00:0/00:00:0.0", "serial-base", "port", type);
    link(base + "/00:00:0", "serial-base", "ctrl");
    link(base, "pnp", "serial");
    return *this;
  }
  FakeSys& usb(const std::string& name, const std::string& driver) {
    return port(name, "pci0000:00/usb1/1-1/1-1:1.0/" + name, "usb-serial", driver);
  }
  // A USB adapter plugged in at `where` ("1-1.2", behind the root hub usb1),
  // its tty under the first interface and its usb-serial port as the kernel
  // puts them; an empty string writes no attribute, as a device without it.
  FakeSys& adapter(const std::string& name, const std::string& where, const std::string& ids,
                   const std::string& manufacturer, const std::string& product,
                   const std::string& serial, const std::string& driver = "ftdi_sio") {
    const std::string hub = "pci0000:00/0000:00:14.0/usb1";
    const std::string usbdev = sys() + "/devices/" + hub + "/" + where;
    if (!fs::exists(sys() + "/devices/" + hub + "/idVendor")) {
      fs::create_directories(sys() + "/devices/" + hub);
      write(sys() + "/devices/" + hub + "/idVendor", "1d6b\n");
      write(sys() + "/devices/" + hub + "/idProduct", "0002\n");
      write(sys() + "/devices/" + hub + "/product", "xHCI Host Controller\n");
    }
    if (name.rfind("ttyACM", 0) == 0)
      port(name, hub + "/" + where + "/" + where + ":1.0", "usb", driver);
    else
      port(name, hub + "/" + where + "/" + where + ":1.0/" + name, "usb-serial", driver);
    write(usbdev + "/idVendor", ids.substr(0, 4) + "\n");
    write(usbdev + "/idProduct", ids.substr(5) + "\n");
    const std::pair<const char*, const std::string&> strings[] = {
        {"manufacturer", manufacturer}, {"product", product}, {"serial", serial}};
    for (const auto& [attr, text] : strings)
      if (!text.empty()) write(usbdev + "/" + attr, text + "\n");
    return *this;
  }
  // A link in dev/serial/by-id, relative as udev makes them.
  FakeSys& byid(const std::string& linkname, const std::string& tty) {
    fs::create_directories(dev() + "/serial/by-id");
    fs::create_symlink("../../" + tty, dev() + "/serial/by-id/" + linkname);
    return *this;
  }
  // A tty with no parent device, like tty0 or ptmx.
  FakeSys& virtualtty(const std::string& name) {
    fs::create_directories(sys() + "/devices/virtual/tty/" + name);
    fs::create_directories(sys() + "/class/tty/" + name);
    write(sys() + "/class/tty/" + name + "/dev", "5:" + std::to_string(count_++) + "\n");
    return *this;
  }
  FakeSys& active(const std::string& names) {
    write(sys() + "/class/tty/console/active", names + "\n");
    return *this;
  }
  FakeSys& consoles(const std::string& text) {
    write(proc() + "/consoles", text);
    return *this;
  }
  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  void link(const std::string& devpath, const std::string& bus, const std::string& driver) {
    const std::string devdir = sys() + "/devices/" + devpath;
    const std::string drv = sys() + "/bus/" + bus + "/drivers/" + driver;
    fs::create_directories(drv);
    fs::create_symlink(fs::relative(drv, devdir), devdir + "/driver");
  }

 private:
  std::string root_;
  int count_ = 0;
};

// What --list-ports prints for a map and sources.
inline std::string listing(const PortMap& map, const DiscoverySources& src) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_EQ(listports(f, map, src), 0);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

}  // namespace quolan
