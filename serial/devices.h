// From a device spec to an open Device: the one place that knows every kind.
#pragma once

#include <memory>
#include <string>

#include "serial/device.h"

namespace quolan {

// Open the device `spec` names for COM index `port`. nullptr, with the
// reason in words, when it cannot be had.
std::unique_ptr<Device> opendevice(int port, const std::string& spec, std::string& reason);

// The kinds.
std::unique_ptr<Device> makeloopplug();
std::unique_ptr<Device> opentermiosdevice(const std::string& path, std::string& reason);
std::unique_ptr<Device> openscripteddevice(int port, std::string& reason);

}  // namespace quolan
