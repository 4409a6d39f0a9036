// Scenario tests of the Communication Display: the screen test backend with
// its timeline, and the serial kit on scripted devices in virtual time.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "display/datawindow.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "support/serial_testing.h"
#include "support/serialfixture.h"

namespace quolan::test {

// Counts the steps of the clock: a spinning loop makes one per pass.
class StepCounter : public WakeSource {
 public:
  void advanceto(int64_t) override { ++steps; }
  long steps = 0;
};

class DisplayTest : public SerialScreenTest {
 protected:
  void SetUp() override {
    SerialScreenTest::SetUp();
    // The data window where the 80x25 layout has it, whatever a test
    // before left.
    datawindow::keeprows(false);
  }
  // A scripted device on `port`, opened as the display opens its port.
  ScriptedPeer& openscripted(int port = 0) {
    ScriptedPeer& peer = sermapscripted(port);
    asiopen(port, 3, 4000, 500, 1200, 0, 1, 8, 0, 0);
    return peer;
  }

  // Map COM1.. to `specs` ("" for nothing) and count the ports as the
  // diagnostic does.
  void mapports(const std::vector<std::string>& specs) {
    for (int port = 0; port < 4; ++port) sermap(port, port < int(specs.size()) ? specs[port] : "");
    app.portcount = highestport();
  }

  // Let the kit notice what the far end did.
  void settle(int64_t ns = 20 * kMs) { run(ns); }
};

}  // namespace quolan::test
