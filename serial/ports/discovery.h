// Finding the machine's serial devices from sysfs, without opening any of
// them, for the port map when no QUOLAN_COMn is set.
//
// A tty is a candidate when sysfs gives it a parent device (a UART, a USB
// adapter): virtual consoles, ptys and the console aliases have none.
// Candidates come in a stable order: USB adapters (ttyUSB), then USB modems
// and CDC devices (ttyACM), then on-board ports (ttyS), then any other
// driver's ports, each group by number. A plugged-in adapter comes first
// because it is the device the user means; on-board ports are often an
// unconnected header, and ttyS0 is often the console.
#pragma once

#include <string>
#include <vector>

namespace quolan {

struct SerialCandidate {
  std::string name;    // "ttyUSB0"
  std::string path;    // "/dev/ttyUSB0"
  std::string driver;  // from sysfs, "" when none is bound
  // Why it is not given out; "" when it is: "console", "own terminal",
  // "no UART", "no device file".
  std::string leftout;
};

struct DiscoverySources {
  std::string sysroot = "/sys";
  std::string procroot = "/proc";
  std::string devdir = "/dev";  // and in it serial/by-id, udev's stable names
  // Device numbers ("major:minor", as sysfs writes them) of the program's
  // own terminals.
  std::vector<std::string> ownterminals;
};

// The device numbers of standard input, output and error where they are
// terminals, and of the controlling terminal (from procroot/self/stat).
std::vector<std::string> ownterminals(const std::string& procroot = "/proc");

// The real machine's sources: /sys, /proc, /dev and this process's terminals.
DiscoverySources machinesources();
// What a test program makes of them (a fake sysfs and /dev of its own),
// where it defines this; the product defines none.
[[gnu::weak]] void testsources(DiscoverySources& sources);

// Every candidate in the stable order, the left-out ones included.
std::vector<SerialCandidate> discoverports(const DiscoverySources& sources);

// The specs of COM1..COM4 from the candidates given out; where none is,
// COM1 is "loop" and `loopfallback` is set.
std::vector<std::string> discoveredmap(const std::vector<SerialCandidate>& candidates,
                                       bool& loopfallback);

// The driver bound to a character device, found through sysroot/dev/char;
// "" when sysfs knows none.
std::string chardriver(const std::string& sysroot, unsigned major, unsigned minor);

}  // namespace quolan
