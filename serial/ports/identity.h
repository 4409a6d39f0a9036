// What tells one serial device from another without opening it: the USB
// device above a tty in sysfs (ids, strings, serial number, where it is
// plugged in) and the stable names udev gives it in /dev/serial/by-id.
#pragma once

#include <string>
#include <vector>

#include "serial/discovery.h"
#include "serial/portwords.h"

namespace quolan {

struct UsbIdentity {
  std::string vendorid;      // "0403", from idVendor
  std::string productid;     // "6001", from idProduct
  std::string manufacturer;  // the device's own strings; "" where it has none
  std::string product;
  std::string serial;
  std::string location;  // the USB device's sysfs name, "1-1.2": bus 1, hub port 1, port 2
};

// The USB device above sysroot/class/tty/TTY: the nearest ancestor of its
// device with an idVendor (the interface and the usb-serial port sit
// between). False where the tty has no USB parent.
bool usbidentity(const std::string& sysroot, const std::string& tty, UsbIdentity& id);

// The tty a device path stands for ("ttyUSB0"): by its device number where
// it is a character device sysfs knows, else by name where the path leads
// to a file directly in the dev root. "" where it is no tty sysfs has.
std::string sysfsttyname(const std::string& path, const DiscoverySources& sources);

struct UsbName {
  std::string vendorid, productid;  // lower case; "" any
  std::string serial;               // "" any
  std::string location;             // "" any
};

// `spec` starts as such a name does (it may still be a bad one).
bool isusbname(const std::string& spec);
// The name's parts; false, with why, where `spec` is no such name.
bool parseusbname(const std::string& spec, UsbName& name, std::string& why);
bool usbnamematches(const UsbName& name, const UsbIdentity& id);

// The device path (in the dev root) of the one tty the name matches now;
// false, with why (not naming `spec`), where none does or more than one
// (each listed).
bool resolveusbname(const std::string& spec, const DiscoverySources& sources, std::string& path,
                    std::string& why);

// The USB device behind a device path, where sysfs tells one.
bool usbidentityof(const std::string& path, const DiscoverySources& sources, UsbIdentity& id);
// One device wherever it is plugged in: the same ids and serial number.
// (Two adapters of one make without a serial number cannot be told apart.)
bool sameusbdevice(const UsbIdentity& a, const UsbIdentity& b);

struct ByIdLink {
  std::string path;       // ".../serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
  std::string tty;        // the name it points at, "ttyUSB0", read from the link itself
  bool dangling = false;  // its target is missing
};

// The by-id directory of a dev root.
std::string byiddir(const std::string& devdir);
// The links in `dir`, by name; none where the directory is missing (no
// adapter is plugged in).
std::vector<ByIdLink> byidlinks(const std::string& dir);

}  // namespace quolan
