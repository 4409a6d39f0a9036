// Scenario tests of the Communication Display: the screen test backend with
// its timeline, and the serial kit on scripted devices in virtual time.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

  // Row `r` of the data window as it is now laid out (0 its top), without
  // the blanks after it.
  std::string window(int r) {
    const layout::Rect& w = layout::now().datawindow;
    return trimmed(row(w.top + r, w.left, w.width()));
  }
  // The data window's rows down to the last one with text.
  std::vector<std::string> windowrows() {
    std::vector<std::string> rows;
    for (int r = 0; r < layout::now().datawindow.height(); ++r) rows.push_back(window(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // The window's rows one after the other: the stream as the plain views
  // show it.
  std::string windowstream() {
    const layout::Rect& w = layout::now().datawindow;
    std::string s;
    for (int r = w.top; r <= w.bottom; ++r) s += row(r, w.left, w.width());
    return trimmed(s);
  }
};

// The display in a directory of its own, with Ctrl-T as the prefix key (the
// keys of line mode, hex input and the transfers are prefix commands).
class PrefixDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    dir_ = intempdir();
    setprefixkey(0x14);
  }
  std::filesystem::path dir_;
};
// The lines of a log file, the header's start kept, each line's time cut
// off where `stamps` is false.
inline std::vector<std::string> loglines(const std::string& name, bool stamps = true) {
  std::vector<std::string> lines;
  const std::string text = readfile(name);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("# quolan log: ", 0) == 0) {
      lines.push_back(line.substr(0, line.find(", started")));
      continue;
    }
    const bool stamped = !line.empty() && (std::isdigit(uint8_t(line[0])) || line[0] == '+');
    if (!stamps && (stamped || line.rfind("* ", 0) == 0)) {
      const bool event = line.rfind("* ", 0) == 0;
      const std::string rest = event ? line.substr(2) : line;
      const size_t space = rest.find(' ');
      line = (event ? "* " : "") + (space == std::string::npos ? "" : rest.substr(space + 1));
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quolan::test
