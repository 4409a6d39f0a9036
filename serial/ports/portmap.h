// The port map: which device each COM name stands for. What --list-ports
// prints and what asiopen opens.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace quolan {

constexpr int kComNames = 4;  // COM1..COM4, port indexes 0..3

struct PortMapEntry {
  // A device spec: "loop", a device path, "cable:NAME", "scripted" (tests),
  // or "" for nothing behind the name.
  std::string spec;
  // Where it came from, in words: "QUOLAN_COM1", "no serial device found", ...
  std::string origin;
  // The loopback plug given to COM1 because nothing is mapped or found.
  bool fallback = false;
};

using PortMap = std::array<PortMapEntry, kComNames>;

struct DiscoverySources;

// The map from an environment: where any QUOLAN_COMn is set, those are the
// whole map; where none is, the serial devices discovery finds in
// `sources`, and where it finds none, COM1 is the loopback plug.
PortMap buildportmap(const std::function<const char*(const char*)>& getenv,
                     const DiscoverySources& sources);
// The same over this machine's sysfs.
PortMap buildportmap(const std::function<const char*(const char*)>& getenv);

// The map in force, built from the process environment on first use.
const PortMap& portmap();
void setportmapentry(int port, const std::string& spec, const std::string& origin);
// Nothing behind any name (and the environment is not looked at again).
void clearportmap();

}  // namespace quolan
