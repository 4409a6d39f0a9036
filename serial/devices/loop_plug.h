// The loopback plug "loop", a port wired like the RS-232 test plug.
#pragma once

#include <memory>

#include "serial/line/device.h"

namespace quolan {

std::unique_ptr<Device> makeloopplug();

}  // namespace quolan
