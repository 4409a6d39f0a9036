// A real serial port or pty at a path, through termios.
#pragma once

#include <memory>
#include <string>

#include "serial/devices/holder.h"
#include "serial/line/device.h"

namespace quolan {

// Opened for this program alone; nullptr with why in words (who holds it,
// as `places` tell, which group it belongs to, what the system said) and
// its cause: SER_BUSY where another program holds it, SER_DENIED where the
// user may not open it. Its line-error counts go on from `before` (the
// same device back at another path).
std::unique_ptr<Device> opentermiosdevice(const std::string& path, OpenFailure& why,
                                          const HolderPlaces& places = {},
                                          const LineErrors& before = {});

}  // namespace quolan
