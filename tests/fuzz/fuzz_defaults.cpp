// The defaults file reader: any bytes give settings in range, the same
// through the pure parse and through the file, and a save writes back
// exactly the ten bytes of what was read.
//
// Input: one byte that picks the port count and whether the file exists,
// then the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "settings/defaults.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// The file lives in the current directory: each input is run inside a
// private directory and the fuzzer's own directory is put back afterwards,
// and before a crash so that the artifact lands where it was asked for.
fs::path workdir, home;

void cleanup() {
  std::error_code ec;
  if (!workdir.empty()) fs::remove_all(workdir, ec);
}

void check(bool ok) {
  if (ok) return;
  std::error_code ec;
  fs::current_path(home, ec);
  __builtin_trap();
}

bool same(const LineSettings& a, const LineSettings& b) {
  return a.port == b.port && a.baud == b.baud && a.databits == b.databits &&
         a.stopbits == b.stopbits && a.parity == b.parity;
}

bool inrange(const LineSettings& s, uint16_t portcount) {
  static const int16_t bauds[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200};
  bool baud = false;
  for (int16_t b : bauds) baud |= s.baud == b;
  return s.port >= 0 && uint16_t(s.port) <= portcount && baud && s.databits >= 7 &&
         s.databits <= 8 && s.stopbits >= 1 && s.stopbits <= 2 && s.parity >= 0 && s.parity <= 4;
}

std::vector<uint8_t> readback() {
  std::ifstream in(kDefaultsName, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/quolan-fuzz-defaults-XXXXXX";
  if (!mkdtemp(name)) std::abort();
  workdir = name;
  home = fs::current_path();
  std::atexit(cleanup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const uint16_t counts[] = {0, 1, 0xFFFF, 0x7FFF};
  const uint16_t portcount = counts[mode & 3];
  const bool missing = mode & 4;
  const LineSettings before = mode & 8 ? LineSettings{1, 2400, 7, 2, 3} : LineSettings{};

  const LineSettings parsed = parsedefaults(data, size, before, portcount);
  check(inrange(parsed, portcount));
  LineSettings again = parsed;
  repairdefaults(again, portcount);
  check(same(again, parsed));
  uint8_t bytes[kDefaultsSize];
  encodedefaults(parsed, bytes);
  check(same(parsedefaults(bytes, sizeof bytes, LineSettings{}, portcount), parsed));

  fs::current_path(workdir);
  std::error_code ec;
  fs::remove(kDefaultsName, ec);
  if (!missing)
    std::ofstream(kDefaultsName, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  app.portcount = portcount;
  LineSettings loaded = before;
  check(loaddefaults(loaded) == 0);
  if (missing) {
    check(same(loaded, LineSettings{0, 1200, 8, 1, 0}));
    const uint8_t defaults[] = {0x00, 0x00, 0xB0, 0x04, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
    check(readback() == std::vector<uint8_t>(defaults, defaults + sizeof defaults));
  } else {
    check(same(loaded, parsed));
    check(readback() == std::vector<uint8_t>(data, data + size));
  }

  savedefaults(loaded);
  encodedefaults(loaded, bytes);
  check(readback() == std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  int entries = 0;
  for (auto it = fs::directory_iterator(workdir); it != fs::directory_iterator(); ++it) ++entries;
  check(entries == 1);
  fs::current_path(home);
  return 0;
}
