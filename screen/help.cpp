// The help viewer: a help file shown full-screen in pages of 25 rows over
// whatever was on the screen, which comes back unchanged afterwards. A page
// takes the top left of a larger terminal.
#include "screen/help.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/openrules.h"
#include "screen/screen.h"
#include "screen/screenstate.h"

namespace quolan {

int HelpReader::get() {
  if (ahead_ != -2) {
    const int c = ahead_;
    ahead_ = -2;
    return c;
  }
  if (ended_) return -1;
  int c = rawahead_ != -2 ? rawahead_ : in_.rawbyte();
  rawahead_ = -2;
  // The end is remembered in ended_, so nothing after a Ctrl-Z is read.
  if (c < 0 || c == 0x1A) {
    ended_ = true;
    return -1;
  }
  if (c == '\r') {
    // The byte after a CR goes back through the same test, so CR CR LF yields a CR and then one
    // line end.
    const int next = in_.rawbyte();
    if (next == '\n') return '\n';
    rawahead_ = next;  // a lone CR is an ordinary glyph
  }
  return c;
}

int HelpReader::peek() {
  if (ahead_ == -2) ahead_ = get();
  return ahead_;
}

// 0 means an empty line and -1 the end. A line of 250 characters comes as 240 and then 10, and a
// last line without a line end still counts.
int HelpReader::nextpiece(uint8_t* piece) {
  int n = 0;
  for (;;) {
    const int c = get();
    if (c < 0) return n > 0 ? n : -1;
    if (c == '\n') return n;
    piece[n++] = uint8_t(c);
    if (n == kHelpPiece) {
      // A line of exactly one piece keeps its line end, so it gives no
      // empty row after it.
      if (peek() == '\n') get();
      return n;
    }
  }
}

namespace {

bool blankpiece(const uint8_t* piece, int len) {
  for (int c = 0; c < len && c < kCols; ++c)
    if (piece[c] != ' ') return false;
  return true;
}

}  // namespace

bool composepage(HelpReader& reader, uint8_t* first, int& firstlen, int attr, ScreenBuffer& out) {
  for (size_t i = 0; i < out.size(); i += 2) {
    out.bytes[i] = ' ';
    out.bytes[i + 1] = uint8_t(attr);
  }
  bool finished = false;
  int lowestblank = -1;
  for (int r = 0; r < kRows; ++r) {
    if (finished || blankpiece(first, firstlen)) lowestblank = r;
    if (finished) continue;
    for (int c = 0; c < firstlen && c < kCols; ++c) out.ch(r, c) = first[c];
    firstlen = reader.nextpiece(first);
    finished = firstlen < 0;
  }
  // A 24-row terminal leaves out the page's lowest blank row.
  out.spare = lowestblank >= 0 ? lowestblank : kRows - 1;
  return finished;
}

std::vector<ScreenBuffer> helppages(const uint8_t* data, size_t size, int attr) {
  MemoryHelpInput in(data, size);
  HelpReader reader(in);
  uint8_t piece[kHelpPiece];
  int len = reader.nextpiece(piece);
  std::vector<ScreenBuffer> pages;
  if (len < 0) return pages;
  do pages.emplace_back();
  while (!composepage(reader, piece, len, attr, pages.back()));
  return pages;
}

std::vector<std::string> helpdirs() {
  std::vector<std::string> dirs;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink() writes no closing zero, so the length has to come from n.
    const std::string path(exe, size_t(n));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      dirs.push_back(path.substr(0, slash) + "/help");
#ifdef QUOLAN_HELPDIR_FROM_BIN
      // An install under another --prefix than the configured one.
      dirs.push_back(path.substr(0, slash) + "/" QUOLAN_HELPDIR_FROM_BIN);
#endif
    }
  }
#ifdef QUOLAN_HELPDIR
  dirs.push_back(QUOLAN_HELPDIR);
#endif
  return dirs;
}

namespace {

FILE* openregular(const std::string& path) {
  const int fd = openforreading(path.c_str()).fd;
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct BufferRelease {
  void operator()(ScreenBuffer* b) const {
    b->~ScreenBuffer();
    screen().helpfree(b);
  }
};
using HelpFile = std::unique_ptr<FILE, FileCloser>;
using Buffer = std::unique_ptr<ScreenBuffer, BufferRelease>;

Buffer obtainbuffer() {
  void* p = screen().helpalloc(sizeof(ScreenBuffer));
  return Buffer(p ? new (p) ScreenBuffer : nullptr);
}

// The page a help page is drawn on: the terminal's size, 25 rows at least.
void fithelppage(ScreenBuffer& b) {
  int rows, cols;
  terminalsize(rows, cols);
  b.resize(std::max(rows, kRows), std::max(cols, kCols), uint8_t(app.clearattr));
}

// Puts the cursor back however the viewer ends.
class CursorKeeper {
 public:
  CursorKeeper() : saved_(cursor()) {}
  ~CursorKeeper() {
    setcursor(saved_.row, saved_.col);
    cursor().hidden = saved_.hidden;
    cursor().start = saved_.start;
    cursor().end = saved_.end;
  }

 private:
  CursorState saved_;
};

}  // namespace

FILE* openhelpfile(const char* name, const std::vector<std::string>& dirs) {
  if (!name || !*name) return nullptr;
  FILE* f = openregular(name);
  if (f || std::strchr(name, '/')) return f;
  for (const std::string& dir : dirs) {
    // An empty entry would turn into "/" plus the name and search the root directory.
    if (dir.empty()) continue;
    if ((f = openregular(dir + "/" + name))) return f;
  }
  return nullptr;
}

}  // namespace quolan

using namespace quolan;

void screencopy(ScreenBuffer& buffer, int direction) {
  if (direction == 0) {
    buffer = page();
  } else if (direction == 1) {
    page() = buffer;
    markdirty();
  }
}

int givehelp(const char* file) {
  CursorKeeper keeper;
  setcursor(24, 0);
  HelpFile f(openhelpfile(file, helpdirs()));
  if (!f) {
    putstring(app.messageattr, 0, 0, " Sorry.  No help is available. ");
    delayticks(36);
    blankcells(0, 0, quolan::page().cols);
    return 0;
  }
  Buffer saved = obtainbuffer();
  if (!saved) {
    syserror(6, "givehelp()");
    return 0;
  }
  Buffer pagebuf = obtainbuffer();
  if (!pagebuf) {
    saved.reset();
    syserror(6, "givehelp()");
    return 0;
  }
  screencopy(*saved, 0);

  FileHelpInput in(f.get());
  HelpReader reader(in);
  uint8_t line[kHelpPiece + 1];
  int len = reader.nextpiece(line);
  if (len >= 0) {
    for (;;) {
      fithelppage(*pagebuf);
      const bool finished = composepage(reader, line, len, app.clearattr, *pagebuf);
      screencopy(*pagebuf, 1);
      // The page follows the terminal's size while it is read.
      while (getkeyorresize() == keys::resize) {
        fithelppage(*pagebuf);
        screencopy(*pagebuf, 1);
      }
      if (finished) break;
    }
  }
  f.reset();
  screencopy(*saved, 1);
  return 0;
}
