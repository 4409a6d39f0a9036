// Files named from outside the program (a trace file given with -t, a
// capture file typed in F8, a file the far end of a transfer names) opened
// for writing under one set of rules, decided before anything is opened:
// - only a regular file is ever opened; a FIFO, a device, a socket or a
//   directory is looked at (O_PATH) and refused, never opened: opening a
//   tty raises its DTR, opening a FIFO releases its reader;
// - a symbolic link of another user is never followed: in a shared sticky
//   directory a planted link must not aim a write at someone else's file,
//   nor create one where it points; the user's own links are followed one
//   at a time, each checked the same way;
// - a file of the kernel's own file systems (proc, sys and their kin) is
//   refused: writing there acts on the machine;
// - a missing file is created, never through a link (O_EXCL, O_NOFOLLOW).
#pragma once

#include <sys/stat.h>

#include <string>

namespace quolan {

struct WriteRules {
  bool append = false;    // every write goes to the end
  bool truncate = false;  // an existing file is emptied once it is opened
  bool readtoo = false;   // opened for reading as well
  bool nolinks = false;   // even the user's own symbolic link is refused
};

struct OpenedFile {
  int fd = -1;           // blocking, close-on-exec; -1 refused
  bool existed = false;  // something was at the name (refused or not)
  bool created = false;  // the file was made by this open
  std::string why;       // why it was refused: "it is a FIFO, not a regular file"
};

OpenedFile openforwriting(const char* path, const WriteRules& rules);

// The rules of openforwriting() applied without creating or opening
// anything: "" where it would open `path` (a missing file needs a
// directory this user may write in), else why not. For a file that must
// be refused before the program takes anything, opened only later.
std::string checkforwriting(const char* path, const WriteRules& rules);

// Files named from outside opened for reading (a configuration, the
// defaults file, a file to send, a help page, another program's lock file):
// only a regular file is read, and the open never waits, so that a FIFO put
// at the name cannot hold the program up.
struct ReadRules {
  // The name is looked at first and what is not a regular file there is
  // never opened: opening a tty raises its DTR, opening a FIFO releases its
  // writer.
  bool lookfirst = false;
};

struct ReadFile {
  int fd = -1;  // non-blocking, close-on-exec; -1 refused
  // Why it was refused: the errno of the look or the open that failed (left
  // in errno too), or 0 where what is there is not a regular file.
  int error = 0;
  struct stat st {};  // what was opened
};

ReadFile openforreading(const char* path, const ReadRules& rules = {});

// Remove the file at `name` if it is still the file `made` describes (a
// file this program made, not one put there since).
void unmake(const std::string& name, const struct stat& made);

}  // namespace quolan
