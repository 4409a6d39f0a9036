// The help viewer's page builder against a plain model of the help text
// format, and the whole viewer on the same text as a file: it shows as many
// pages as the builder made and puts the screen back as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screen/help.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace quolan;

fs::path workdir, helpfile;
VirtualClock virtualclock;

void cleanup() {
  std::error_code ec;
  if (!workdir.empty()) fs::remove_all(workdir, ec);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The rows of a help text: Ctrl-Z ends it, CR LF or LF ends a line, a line
// comes in pieces of 240 characters, and each row keeps its first 80.
std::vector<std::string> modelrows(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    text += char(data[i]);
  }
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.empty()) rows.push_back("");
    for (size_t p = 0; p < line.size(); p += kHelpPiece) rows.push_back(line.substr(p, 80));
    start = end + 1;
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/quolan-fuzz-help-XXXXXX";
  if (!mkdtemp(name)) std::abort();
  workdir = name;
  helpfile = workdir / "fuzz.hlp";  // a path, so the current directory is not searched
  std::atexit(cleanup);
  useclock(&virtualclock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int attr = 0x17;
  const std::vector<ScreenBuffer> pages = helppages(data, size, attr);
  const std::vector<std::string> rows = modelrows(data, size);
  check(pages.size() == (rows.size() + kRows - 1) / kRows);
  for (size_t p = 0; p < pages.size(); ++p) {
    ScreenBuffer want;
    for (int i = 0; i < kRows * kCols; ++i) {
      want.bytes[i * 2] = ' ';
      want.bytes[i * 2 + 1] = uint8_t(attr);
    }
    for (int r = 0; r < kRows && p * kRows + size_t(r) < rows.size(); ++r) {
      const std::string& text = rows[p * kRows + size_t(r)];
      for (size_t c = 0; c < text.size(); ++c) want.ch(r, int(c)) = uint8_t(text[c]);
    }
    check(std::memcmp(want.bytes.data(), pages[p].bytes.data(), want.size()) == 0);
  }

  std::ofstream(helpfile, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  Screen screen;  // each input's own page and keyboard
  usescreen(&screen);
  ScriptTerminal term;
  useterminal(&term);
  screeninit();
  clearscreen();
  putstring(0x4E, 3, 7, "under the help");
  setcursor(17, 3);
  const ScreenBuffer before = page();
  for (size_t i = 0; i <= pages.size(); ++i) term.key(keys::esc);
  check(givehelp(helpfile.c_str()) == 0);
  check(term.pending() == 1);
  check(std::memcmp(page().bytes.data(), before.bytes.data(), before.size()) == 0);
  check(cursor().row == 17 && cursor().col == 3);
  useterminal(nullptr);
  return 0;
}
