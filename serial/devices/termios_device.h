// A real serial port or pty at a path, through termios.
#pragma once

#include <memory>
#include <string>

#include "serial/devices/holder.h"
#include "serial/line/device.h"

namespace quolan {

// Opened for this program alone; nullptr with the reason in words (who
// holds it, as `places` tell, which group it belongs to, what the system
// said).
std::unique_ptr<Device> opentermiosdevice(const std::string& path, std::string& reason,
                                          const HolderPlaces& places = {});

}  // namespace quolan
