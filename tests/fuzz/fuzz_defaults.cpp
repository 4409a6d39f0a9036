// The defaults file reader: any bytes give settings in range, the same
// through the pure parse and through the file, a file that needs no repair
// is written back as the same ten bytes, and a save of a rate the file
// cannot hold (or of 5 or 6 data bits) leaves the word read at start.
//
// Input: one byte that picks the port count, whether the file exists, the
// settings before the read and whether the save is of such a rate, then the
// file's bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "serial/rates.h"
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

// One of the eight old rates, or a faster one of the table whose hundreds
// fit a 16-bit word.
bool knownrate(int32_t rate) {
  static const int32_t bauds[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200};
  bool old = false;
  for (int32_t b : bauds) old |= rate == b;
  return old || (rate >= 38400 && rate <= 3000000 && quolan::findrate(rate));
}

bool inrange(const LineSettings& s, uint16_t portcount) {
  return s.port >= 0 && uint16_t(s.port) <= portcount && knownrate(s.baud) && s.databits >= 7 &&
         s.databits <= 8 && s.stopbits >= 1 && s.stopbits <= 2 && s.parity >= 0 && s.parity <= 4;
}

int16_t word(const uint8_t* bytes, int i) { return int16_t(bytes[i * 2] | bytes[i * 2 + 1] << 8); }

// The ten bytes as settings, unrepaired: a negative baud word is minus the
// hundreds of a rate above 19200, and no rate at all otherwise.
LineSettings rawsettings(const uint8_t* bytes) {
  LineSettings s{word(bytes, 0), word(bytes, 1), word(bytes, 2), word(bytes, 3), word(bytes, 4)};
  if (s.baud < 0) s.baud = -100 * s.baud > 19200 ? -100 * s.baud : 0;
  return s;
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
  const bool unstorable = mode & 16;

  // The record the reader sees: the file's bytes over those of `before`.
  uint8_t record[kDefaultsSize];
  encodedefaults(before, record);
  std::memcpy(record, data, std::min(size, kDefaultsSize));
  const LineSettings raw = rawsettings(record);

  const LineSettings parsed = parsedefaults(data, size, before, portcount);
  check(inrange(parsed, portcount));
  check(parsed.baud == (knownrate(raw.baud) ? raw.baud : 1200));
  LineSettings again = parsed;
  repairdefaults(again, portcount);
  check(same(again, parsed));
  uint8_t bytes[kDefaultsSize];
  encodedefaults(parsed, bytes);
  check(same(parsedefaults(bytes, sizeof bytes, LineSettings{}, portcount), parsed));
  if (inrange(raw, portcount)) {
    check(same(parsed, raw));
    check(std::memcmp(bytes, record, sizeof bytes) == 0);
  }
  // The words a save of an unstorable rate and character size keeps.
  const int16_t startbaud = missing ? int16_t(1200) : word(record, 1);
  const int16_t startdata = missing ? int16_t(8) : word(record, 2);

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

  encodedefaults(loaded, bytes);
  if (unstorable) {
    loaded.baud = 74880;
    loaded.databits = 5;
    bytes[2] = uint8_t(uint16_t(startbaud) & 0xFF);
    bytes[3] = uint8_t(uint16_t(startbaud) >> 8);
    bytes[4] = uint8_t(uint16_t(startdata) & 0xFF);
    bytes[5] = uint8_t(uint16_t(startdata) >> 8);
  }
  savedefaults(loaded);
  check(readback() == std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  int entries = 0;
  for (auto it = fs::directory_iterator(workdir); it != fs::directory_iterator(); ++it) ++entries;
  check(entries == 1);
  fs::current_path(home);
  return 0;
}
