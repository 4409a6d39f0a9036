// Why a device cannot be had, in words a user can act on: who else holds
// it, where the system tells it (a UUCP lock file that names a live
// process, a lock on the device node as /proc/locks lists it), and which
// group a device the user may not open belongs to. QUOLAN writes no lock
// file of its own: it reads other programs' and keeps its flock.
//
// The lock files and /proc/locks are outside input: any bytes give a PID
// or none.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quolan {

// Where the files are read: the machine's, or a test's directory of its own.
struct HolderPlaces {
  // The UUCP lock directories, in the order they are looked in.
  std::vector<std::string> lockdirs{"/run/lock", "/var/lock"};
  // Its locks file and each process's comm.
  std::string proc = "/proc";
};

// The PID a lock file's bytes name: ASCII digits after blanks (as "%10d\n",
// with words after them as some programs write), or a binary int of four
// bytes as older programs wrote it. 0 when they name none.
pid_t lockfilepid(std::string_view bytes);
// The first process but `self` that holds a lock of the file `inode` on the
// filesystem device `dev` in the text of /proc/locks; 0 when none. A
// request still waiting ("->") holds nothing.
pid_t lockholder(std::string_view locks, dev_t dev, ino_t inode, pid_t self);

// A live process but this one whose UUCP lock file claims the device
// `path` (by its name as given, and by that of the node a link leads to);
// 0 when none. A lock file whose process has gone is left alone.
pid_t uucpholder(const std::string& path, const HolderPlaces& places = {});
// A process but this one that holds a lock of the node `st` is of; 0 none.
pid_t flockholder(const struct stat& st, const HolderPlaces& places = {});

// "PATH: in use by another program", naming the holder where known
// (" (PID 1234, minicom)").
std::string inusereason(const std::string& path, pid_t holder, const HolderPlaces& places = {});
// "PATH: permission denied", with the cure where the device's group may
// read and write it: joining that group.
std::string deniedreason(const std::string& path);

}  // namespace quolan
