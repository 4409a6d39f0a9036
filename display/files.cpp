// The send and capture dialogs of F7 and F8: a name field on the file row,
// the key legend under it, and the files they open and close.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/openrules.h"
#include "display/display.h"
#include "display/layout.h"
#include "screen/screen.h"

namespace {

using layout::filerow, layout::kNameWidth, layout::legendrow, layout::pagewidth;
constexpr layout::FileHalf kSend = layout::kSendHalf, kCapture = layout::kCaptureHalf;
constexpr int kSendEntryRow = layout::menurow(7), kCaptureEntryRow = layout::menurow(8);

constexpr const char* kLegend =
    "F1 -help   F2 -close file   \x11--\x10 -move cursor   ESC -forget it   \x11\xC4\xD9"
    ",F10 -OK";
constexpr const char* kCannotOpen = "Cannot open this file";
constexpr const char* kQuestion =
    "File already exists.  Press <R> to replace or <A> to append to it?   ";

struct FileNames {
  // The last accepted name of each dialog, blanks until one is.
  char sendname[kNameWidth + 1] = "                         ";
  char capturename[kNameWidth + 1] = "                         ";
  // The name of the file being captured to ("" none): the field may hold a
  // name accepted but not opened, while the running capture goes on.
  char capturing[kNameWidth + 1] = "";
};
FileNames names;

// Captured bytes reach the disk at the latest this long after they were
// written, also while bytes keep coming.
constexpr int64_t kCaptureFlush = 1'000'000'000;

struct CaptureFlush {
  // When the oldest captured byte not yet flushed was written; -1 none.
  int64_t unflushed = -1;
  unsigned passes = 0;
};
CaptureFlush flushing;

// While busy, the clock is read only every so many passes: a pass is cheap
// and a clock read would be a good part of it.
bool timetoflush() {
  if (++flushing.passes % 256 != 0) return false;
  return quolan::clock().now() - flushing.unflushed >= kCaptureFlush;
}

bool isempty(const char* name) { return name[0] == 0; }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The name field upper-cases what is typed, as names were on the machines
// this comes from; here names keep their case. So a part of the name that
// does not exist as typed is looked up without regard to case (the first
// such entry in byte order, where several match); a part that matches
// nothing stays as typed, so a new capture file gets the typed name.
std::string resolvename(const char* typed) {
  std::string done;
  const char* p = typed;
  if (*p == '/') {
    done = "/";
    while (*p == '/') ++p;
  }
  bool resolving = true;
  while (*p) {
    const char* slash = std::strchr(p, '/');
    const std::string part(p, slash ? size_t(slash - p) : std::strlen(p));
    std::string next = part;
    if (resolving && !exists(done + part)) {
      resolving = false;
      if (DIR* d = opendir(done.empty() ? "." : done.c_str())) {
        std::string best;
        while (const dirent* e = readdir(d))
          if (strcasecmp(e->d_name, part.c_str()) == 0 && (best.empty() || best > e->d_name))
            best = e->d_name;
        closedir(d);
        if (!best.empty()) {
          next = best;
          resolving = true;
        }
      }
    }
    done += next;
    if (!slash) break;
    done += '/';
    p = slash + 1;
    while (*p == '/') ++p;
  }
  return done;
}

namespace {

// fopen for the dialogs' three modes, for regular files only: a FIFO
// would block the display on its open or on a write nobody reads, a device
// could be a serial line that opening alone disturbs, and a directory reads
// as nothing. Never waits on the open. A capture file is opened under the
// rules of every file written (base/openrules.h).
FILE* openstream(const std::string& name, const char* mode) {
  int fd;
  if (mode[0] == 'r') {
    fd = quolan::openforreading(name.c_str(), {.lookfirst = true}).fd;
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    const quolan::WriteRules rules{
        .append = mode[0] == 'a', .truncate = mode[0] == 'w', .readtoo = true};
    fd = quolan::openforwriting(name.c_str(), rules).fd;
    if (fd < 0) return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

void closestream(FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}

void drawdialog(int entryrow, const char* entry, int captioncol, const char* caption,
                int fieldcol) {
  putstring(app.labelattr, entryrow, layout::kMenuEntryCol, entry);
  putstring(app.labelattr, filerow(), captioncol, caption);
  setcursor(filerow(), fieldcol);
  putcells(app.inverseattr, ' ', kNameWidth);
  putstring(app.labelattr, legendrow(), layout::kLegendCol, kLegend);
}

void finishdialog(int entryrow, const char* entry, int16_t row, int16_t col) {
  putstring(app.valueattr, entryrow, layout::kMenuEntryCol, entry);
  blankcells(legendrow(), 0, pagewidth());
  setcursor(row, col);
}

}  // namespace

void clearfileline(int width, int from, int fieldcol) {
  blankcells(filerow(), from, layout::kHalfWidth);
  setcursor(filerow(), fieldcol);
  putcells(app.textattr, ' ', width);
}

void stopcapture(int err) {
  unzoom();  // the message is the panel's
  std::fclose(app.capturefile);
  app.capturefile = nullptr;
  names.capturename[0] = names.capturing[0] = 0;
  clearfileline(kNameWidth, kCapture.from, kCapture.fieldcol);
  blankcells(layout::kMessageRow, 0, pagewidth());
  const std::string text = std::string("Capture stopped: ") + std::strerror(err);
  putstring(app.windowattr, layout::kMessageRow, 0, text.substr(0, layout::kPageWidth).c_str());
}

void capturebytes(const uint8_t* bytes, int32_t n) {
  if (!app.capturefile) return;
  if (std::fwrite(bytes, 1, size_t(n), app.capturefile) != size_t(n))
    stopcapture(errno);
  else if (flushing.unflushed < 0)
    flushing.unflushed = quolan::clock().now();
}

void flushcapture() {
  if (app.capturefile && std::fflush(app.capturefile) != 0) stopcapture(errno);
  flushing.unflushed = -1;
}

void flushcapturesoon(bool busy) {
  if (flushing.unflushed >= 0 && (!busy || !app.capturefile || timetoflush())) flushcapture();
}

FileOpen opensendfile(const char* name, const char* mode) {
  closestream(app.sendfile);
  app.sendfile = openstream(resolvename(name), mode);
  if (!app.sendfile) {
    putstring(app.windowattr, layout::kMessageRow, 0, kCannotOpen);
    return FileOpen::notopened;
  }
  return FileOpen::opened;
}

FileOpen opencapturefile(const char* name, int width) {
  char letter = 'R';
  if (isempty(name)) {
    clearfileline(width, kCapture.from, kCapture.fieldcol);
    return FileOpen::emptyname;
  }
  const std::string path = resolvename(name);
  const char* mode = "wb+";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    putstring(app.windowattr, layout::kMessageRow, 0, kQuestion);
    for (;;) {
      int16_t given = 1;
      const KeyCode k =
          askletter(letter, layout::kMessageRow, layout::kAnswerCol, "capture.hlp", given);
      if (k == keys::esc) return FileOpen::notopened;
      if (k != keys::enter && k != keys::f10) continue;
      if (letter == 'A') {
        mode = "ab+";
        break;
      }
      if (letter == 'R') break;
    }
  }
  // The running capture ends only once the new file is open. What it holds
  // goes to the disk first: the new file may be the same one, emptied.
  if (app.capturefile) std::fflush(app.capturefile);
  FILE* opened = openstream(path, mode);
  if (!opened) {
    putstring(app.windowattr, layout::kMessageRow, 0, kCannotOpen);
    return FileOpen::notopened;
  }
  closestream(app.capturefile);
  app.capturefile = opened;
  std::snprintf(names.capturing, sizeof names.capturing, "%s", name);
  return FileOpen::opened;
}

void sendfiledialog() {
  int16_t row, col;
  getcursor(row, col);
  drawdialog(kSendEntryRow, "-Send", kSend.captioncol, "Send File:", kSend.fieldcol);
  for (;;) {
    const KeyCode k = editfield(names.sendname, filerow(), kSend.fieldcol, kNameWidth, "send.hlp");
    if (k == keys::enter || k == keys::f10) {
      if (isempty(names.sendname)) {
        clearfileline(kNameWidth, kSend.from, kSend.fieldcol);
        break;
      }
      if (opensendfile(names.sendname, "rb") != FileOpen::opened) continue;
      blankcells(layout::kMessageRow, 0, pagewidth());
      break;
    }
    if (k == keys::esc) {
      clearfileline(kNameWidth, kSend.from, kSend.fieldcol);
      break;
    }
    if (k == keys::f1) {
      givehelp("send.hlp");
    } else if (k == keys::f2) {
      closestream(app.sendfile);
      names.sendname[0] = 0;
      clearfileline(kNameWidth, kSend.from, kSend.fieldcol);
      break;
    }
  }
  finishdialog(kSendEntryRow, "-Send", row, col);
}

void capturedialog() {
  int16_t row, col;
  getcursor(row, col);
  drawdialog(kCaptureEntryRow, "-Capture", kCapture.captioncol, "Save in File:", kCapture.fieldcol);
  for (;;) {
    const KeyCode k =
        editfield(names.capturename, filerow(), kCapture.fieldcol, kNameWidth, "capture.hlp");
    if (k == keys::enter || k == keys::f10) {
      if (opencapturefile(names.capturename, kNameWidth) == FileOpen::notopened) continue;
      blankcells(layout::kMessageRow, 0, pagewidth());
      break;
    }
    if (k == keys::esc) {
      if (app.capturefile) {
        // The field may show a name typed, or accepted and not opened, and
        // then forgotten; put back the one that is being written to.
        std::snprintf(names.capturename, sizeof names.capturename, "%s", names.capturing);
        setcursor(filerow(), kCapture.fieldcol);
        putcells(app.inverseattr, ' ', kNameWidth);
        conputs(names.capturename);
      } else {
        clearfileline(kNameWidth, kCapture.from, kCapture.fieldcol);
      }
      break;
    }
    if (k == keys::f1) {
      givehelp("capture.hlp");
    } else if (k == keys::f2) {
      closestream(app.capturefile);
      names.capturename[0] = names.capturing[0] = 0;
      clearfileline(kNameWidth, kCapture.from, kCapture.fieldcol);
      break;
    }
  }
  finishdialog(kCaptureEntryRow, "-Capture", row, col);
}
