// The configuration file: any bytes give either profiles whose settings
// stay within the kit's bounds or one line naming the file and a line that
// the text has.
//
// Input: the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/config.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checksettings(const quolan::CommandLine& line) {
  check(line.baud == 0 || (line.baud >= quolan::kMinRate && line.baud <= quolan::kMaxRate));
  check(line.databits == 0 || (line.databits >= 5 && line.databits <= 8));
  check(line.parity >= -1 && line.parity <= 4);
  check(line.stopbits >= 0 && line.stopbits <= 2);
  check(line.escape >= 0 && line.escape < 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quolan::Config config;
  std::string error;
  if (!quolan::parseconfig("cfg", text, config, error)) {
    check(error.rfind("cfg:", 0) == 0 && error.find('\n') == std::string::npos);
    // The line named is one the text has.
    const long line = std::strtol(error.c_str() + 4, nullptr, 10);
    long lines = 1;
    for (char c : text) lines += c == '\n';
    check(line >= 1 && line <= lines);
    return 0;
  }
  check(config.names.size() == config.profiles.size());
  quolan::CommandLine defaults;
  check(quolan::applyconfig(config, defaults, error));
  checksettings(defaults);
  for (const std::string& name : config.names) {
    check(!name.empty() && name[0] != '-' && name.find_first_of(" \t[]=") == std::string::npos);
    quolan::CommandLine line;
    line.profile = name;
    check(quolan::applyconfig(config, line, error));
    checksettings(line);
  }
  return 0;
}
