// Who holds a device, and the words for a device that cannot be had: UUCP
// lock files and /proc/locks lines as other programs and the kernel write
// them, read from files in a directory of the test's own.
#include "serial/devices/holder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "serial/devices/termios_device.h"
#include "support/fixture.h"
#include "support/ownpty.h"

namespace quolan {
namespace {

namespace fs = std::filesystem;
using test::readfile;
using test::writefile;

// The four bytes of the PID in the machine's own byte order, as a binary lock file holds them. On
// a little-endian machine 49 gives the character 1 and three zero bytes, which looks like the
// start of a number in text.
std::string binarypid(int32_t pid) { return std::string(reinterpret_cast<char*>(&pid), 4); }

// A process of a name of its own that waits to be ended, holding a flock
// of `device` when one is given.
class Holder {
 public:
  // Returns once the child has taken its name and tried for its lock: the byte it writes to the
  // pipe comes after both, and the parent waits for it. Without that wait a test could look for
  // the holder too early.
  explicit Holder(const char* name, const std::string& device = "") {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // This is the name the kernel shows in /proc/PID/comm, which the refusal's words are
      // expected to quote. The kernel keeps 15 characters, so a longer name would not match.
      prctl(PR_SET_NAME, name);
      // The descriptor is left open on purpose, since a flock lasts as long as its open file does;
      // here it goes when the child is killed. O_NOCTTY keeps a pty from becoming the child's
      // controlling terminal.
      if (!device.empty()) flock(open(device.c_str(), O_RDWR | O_NOCTTY), LOCK_EX | LOCK_NB);
      (void)!write(ready[1], "", 1);
      // The child must not run on into the test's own code, so it sleeps here until SIGKILL.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before writing gives end of file below
    // instead of a read that never returns.
    close(ready[1]);
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
  }
  ~Holder() { end(); }
  // May be called early and again by the destructor: the second call finds -1 and does nothing.
  // The wait matters as much as the kill, because a child not waited for stays as a zombie and its
  // PID still exists.
  void end() {
    // Also covers a fork that failed: kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Gives -1 after end(), so expected words that hold the PID must be built before it.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A PID no process has: a child that has ended and been waited for.
pid_t gonepid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and buffered output the child copied from the test process.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

using Pty = test::OwnPty;

TEST(LockFile, EachFormGivesItsPidAndGarbageNone) {
  struct Case {
    const char* what;
    std::string bytes;
    pid_t pid;
  };
  // Four bytes alone do not make a file binary: "  77" is four bytes of text and gives 77, while
  // the bytes of 49 must give 49 and not the 1 their first byte spells. In text, blanks may come
  // before the digits, and a blank, a line ending or the end must follow them, so "12ab" gives 0.
  const Case cases[] = {
      {"ten columns and a newline", "      1234\n", 1234},
      {"no padding", "1234\n", 1234},
      {"no newline", "  77", 77},
      {"the program and user after the PID", "      4321 minicom root\n", 4321},
      {"tabs and CR LF", "\t 42\r\n", 42},
      {"binary", binarypid(1234), 1234},
      {"binary whose first byte is a digit", binarypid(49), 49},
      {"binary zero", binarypid(0), 0},
      {"binary negative", binarypid(-1), 0},
      {"five binary bytes", binarypid(1234) + '\0', 0},
      {"empty", "", 0},
      {"words", "garbage\n", 0},
      {"digits then letters", "12ab\n", 0},
      {"zero", "         0\n", 0},
      {"minus", "-5\n", 0},
      {"past a PID's range", "99999999999\n", 0},
      {"a newline first", "\n1234\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lockfilepid(c.bytes), c.pid) << c.what;
}

TEST(ProcLocks, TheHolderOfTheNodeOrNone) {
  // The node: filesystem device 0:0x19 (hex in the file), inode 7.
  const dev_t dev = makedev(0, 0x19);
  // The caller's own PID is passed in, so the table can use a fixed 999 for this process.
  const pid_t self = 999;
  struct Case {
    const char* what;
    const char* text;
    pid_t pid;
  };
  // Some rows are near misses. Hex 19 is decimal 25, so 00:25 would match if the minor were read
  // as decimal; inode 70 starts with the wanted 7; and 18446744073709551623 is 2^64 + 7, which
  // would wrap round to 7 in 64 bits.
  const Case cases[] = {
      {"a flock", "1: FLOCK  ADVISORY  WRITE 1234 00:19:7 0 EOF\n", 1234},
      {"a shared flock", "1: FLOCK  ADVISORY  READ 1234 00:19:7 0 EOF\n", 1234},
      {"a POSIX lock", "1: POSIX  ADVISORY  WRITE 55 00:19:7 0 EOF\n", 55},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 5 08:01:7 0 EOF\n2: FLOCK  ADVISORY  WRITE 6 00:19:8 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 7 00:19:7 0 EOF\n",
       7},
      {"a lease's other columns", "4: LEASE  ACTIVE    READ 31 00:19:7 0 EOF\n", 31},
      {"no newline at the end", "1: FLOCK  ADVISORY  WRITE 1234 00:19:7 0 EOF", 1234},
      {"another inode", "1: FLOCK  ADVISORY  WRITE 1234 00:19:70 0 EOF\n", 0},
      {"another device", "1: FLOCK  ADVISORY  WRITE 1234 00:1a:7 0 EOF\n", 0},
      {"the minor read as decimal would match", "1: FLOCK  ADVISORY  WRITE 1234 00:25:7 0 EOF\n",
       0},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 1234 00:19:7 0 EOF\n", 0},
      {"the holder and its waiter",
       "1: FLOCK  ADVISORY  WRITE 8 00:19:7 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 9 00:19:7 0 EOF\n",
       8},
      {"this process", "1: FLOCK  ADVISORY  WRITE 999 00:19:7 0 EOF\n", 0},
      {"this process, then another",
       "1: FLOCK  ADVISORY  WRITE 999 00:19:7 0 EOF\n"
       "2: FLOCK  ADVISORY  READ 12 00:19:7 0 EOF\n",
       12},
      {"an OFD lock has no PID", "1: OFDLCK ADVISORY  WRITE -1 00:19:7 0 EOF\n", 0},
      {"a PID out of sight", "1: FLOCK  ADVISORY  WRITE 0 00:19:7 0 EOF\n", 0},
      {"no file", "1: FLOCK  ADVISORY  WRITE 1234 <none>:0 0 EOF\n", 0},
      {"garbage", "00:19:7\n::\n1:\n\n 1: x 00:19:7\n", 0},
      {"an inode past 64 bits", "1: FLOCK  ADVISORY  WRITE 3 00:19:18446744073709551623 0 EOF\n",
       0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lockholder(c.text, dev, 7, self), c.pid) << c.what;
}

class LockDirs : public ::testing::Test {
 protected:
  // The directories are made by relative names but listed by their paths under dir_, so dir_ has
  // to be the working directory by now.
  void SetUp() override {
    fs::create_directory("run");
    fs::create_directory("var");
    places_.lockdirs = {(dir_.path() / "run").string(), (dir_.path() / "var").string()};
  }
  std::string lockfile(const std::string& dir, const std::string& name) {
    return (dir_.path() / dir / ("LCK.." + name)).string();
  }
  test::TempDir dir_;
  HolderPlaces places_;
};

TEST_F(LockDirs, ALiveLockFileHoldsTheDeviceAndAStaleOneIsLeftAlone) {
  Holder minicom("minicom");
  const pid_t gone = gonepid();
  struct Case {
    const char* what;
    const char* dir;
    std::string bytes;
    pid_t holder;
  };
  // PID 1 stands for a live process that a test not run as root may not signal: being refused must
  // not be taken for the process being gone. This process's own PID counts as no holder, since the
  // file must then be left from an earlier process.
  const Case cases[] = {
      {"live, ASCII", "run", "      " + std::to_string(minicom.pid()) + "\n", minicom.pid()},
      {"live, with words after", "run", std::to_string(minicom.pid()) + " minicom root\n",
       minicom.pid()},
      {"live, binary", "run", binarypid(minicom.pid()), minicom.pid()},
      {"live, in the second directory", "var", std::to_string(minicom.pid()) + "\n", minicom.pid()},
      {"live, another user's process", "run", "         1\n", 1},
      {"stale", "run", "      " + std::to_string(gone) + "\n", 0},
      {"stale, binary", "run", binarypid(gone), 0},
      {"this process (a PID reused)", "run", std::to_string(getpid()) + "\n", 0},
      {"garbage", "run", "locked\n", 0},
      {"empty", "run", "", 0},
  };
  for (const Case& c : cases) {
    const std::string file = lockfile(c.dir, "ttyLAB7");
    writefile(file, c.bytes);
    EXPECT_EQ(uucpholder("/dev/ttyLAB7", places_), c.holder) << c.what;
    // Nobody's lock file is removed or rewritten, stale or not.
    EXPECT_EQ(readfile(file), c.bytes) << c.what;
    // Both directories are searched, so a file left here could answer for the next case.
    fs::remove(file);
  }
  EXPECT_EQ(uucpholder("/dev/ttyLAB7", places_), 0) << "no lock file";
  writefile(lockfile("run", "ttyLAB8"), std::to_string(minicom.pid()) + "\n");
  EXPECT_EQ(uucpholder("/dev/ttyLAB7", places_), 0) << "another device's lock file";
}

TEST_F(LockDirs, ALockFileCountsByTheNameGivenAndByTheNodeALinkLeadsTo) {
  Holder holder("holder");
  Pty pty;
  fs::create_symlink(pty.path(), "usb-Maker_Serial_0001-if00-port0");
  const std::string link = (dir_.path() / "usb-Maker_Serial_0001-if00-port0").string();
  const std::string pid = std::to_string(holder.pid()) + "\n";
  // The lock file is named once after the node and once after the link, and the device is asked
  // for by the link both times.
  for (const std::string& name : {pty.name(), fs::path(link).filename().string()}) {
    writefile(lockfile("run", name), pid);
    EXPECT_EQ(uucpholder(link, places_), holder.pid()) << name;
    fs::remove(lockfile("run", name));
  }
  // Now the device is asked for by the node itself.
  writefile(lockfile("run", pty.name()), pid);
  EXPECT_EQ(uucpholder(pty.path(), places_), holder.pid());
}

TEST_F(LockDirs, AFifoOrADirectoryInPlaceOfALockFileIsNoLockAndDoesNotBlock) {
  // Opening a FIFO for reading waits for a writer, and none comes here, so a plain open would hang
  // the test. The directory lies in the second place searched, so neither entry may stop the
  // search with an error.
  ASSERT_EQ(mkfifo(lockfile("run", "ttyLAB7").c_str(), 0666), 0);
  fs::create_directory(lockfile("var", "ttyLAB7"));
  EXPECT_EQ(uucpholder("/dev/ttyLAB7", places_), 0);
}

// While `holder` (named `name`) holds `pty`, the termios opener refuses it
// as busy, in words that name the holder; once the holder has ended, it opens.
void busyuntilended(const Pty& pty, Holder& holder, const std::string& name,
                    const HolderPlaces& places) {
  OpenFailure why;
  EXPECT_EQ(opentermiosdevice(pty.path(), why, places), nullptr);
  EXPECT_EQ(why.words, pty.path() + ": in use by another program (PID " +
                           std::to_string(holder.pid()) + ", " + name + ")");
  EXPECT_EQ(why.cause, SER_BUSY);
  holder.end();
  // In the lock file test the file is still there at this point, so opening shows that its PID was
  // found dead.
  std::unique_ptr<Device> dev = opentermiosdevice(pty.path(), why, places);
  ASSERT_NE(dev, nullptr) << why.words;
  dev->close();
}

TEST_F(LockDirs, ALiveLockFileRefusesThePtyByItsHolderAndAStaleOneOpensIt) {
  Pty pty;
  // No device is given, so the child holds no flock and the lock file alone can cause the refusal.
  Holder holder("lockholder");
  const std::string file = lockfile("run", pty.name());
  writefile(file, "      " + std::to_string(holder.pid()) + "\n");
  // A failed ASSERT returns from the helper but not from its caller, so this check is what stops
  // the test.
  ASSERT_NO_FATAL_FAILURE(busyuntilended(pty, holder, "lockholder", places_));
  EXPECT_TRUE(fs::exists(file)) << "a stale lock file is left alone";
}

TEST(FlockHolder, AnotherProgramsFlockOnThePtyIsNamedFromProcLocks) {
  Pty pty;
  Holder holder("flockholder", pty.path());
  // The empty places leave the defaults, so the holder is found through the system's own lock
  // table.
  busyuntilended(pty, holder, "flockholder", {});
}

// A device the user may not open is refused as such in a cause, not only
// in words: the opener runs in a child as a user the pty does not let in.
TEST(TermiosOpen, ADeviceTheUserMayNotOpenIsDeniedByItsCause) {
  Pty pty;
  // Mode 0 shuts out even the owner, but not root, which is why the child gives up root first.
  ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The groups go first and the user last: once the user is no longer root, the process may not
    // change its groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(10);
    OpenFailure why;
    const bool opened = opentermiosdevice(pty.path(), why) != nullptr;
    // The exit status carries the result to the parent, so SER_DENIED must differ from 10, 11 and
    // 12.
    _exit(opened ? 11 : why.words != deniedreason(pty.path()) ? 12 : why.cause);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SER_DENIED) << "10 no other user, 11 opened, 12 other words";
}

TEST(Reasons, TheHolderIsNamedByItsCommEscapedOrByItsPidAlone) {
  test::TempDir dir;
  HolderPlaces places;
  // The holder's name is looked up as PID/comm under this directory, which stands in for /proc.
  places.proc = dir.path().string();
  fs::create_directories("1234");
  writefile("1234/comm", "mini\x1b[2Jcom\n");
  fs::create_directories("77");
  // A comm with nothing but its newline gives no name, and the words fall back to the PID, as they
  // do for PID 5, which has no entry at all.
  writefile("77/comm", "\n");
  EXPECT_EQ(inusereason("/dev/ttyLAB0", 1234, places),
            "/dev/ttyLAB0: in use by another program (PID 1234, mini\\x1b[2Jcom)");
  EXPECT_EQ(inusereason("/dev/ttyLAB0", 77, places),
            "/dev/ttyLAB0: in use by another program (PID 77)");
  EXPECT_EQ(inusereason("/dev/ttyLAB0", 5, places),
            "/dev/ttyLAB0: in use by another program (PID 5)");
  // PID 0 means the holder is not known, so the parentheses are dropped.
  EXPECT_EQ(inusereason("/dev/tty\x1b[1mUSB0", 0, places),
            "/dev/tty\\x1b[1mUSB0: in use by another program");
}

// A group other than root's whose name the system knows, that this process
// may give a file of its own.
const group* givablegroup() {
  // Root may give a file to any group, so the first of these that exists will do; another user may
  // give it only to a group of its own.
  if (geteuid() == 0) {
    for (const char* name : {"dialout", "uucp", "tty", "daemon"})
      if (const group* g = getgrnam(name); g && g->gr_gid != 0) return g;
    return nullptr;
  }
  const group* g = getgrgid(getegid());
  return g && g->gr_gid != 0 ? g : nullptr;
}

TEST(Reasons, PermissionDeniedNamesTheGroupThatMayOpenTheDevice) {
  test::TempDir dir;
  const group* found = givablegroup();
  if (!found) GTEST_SKIP() << "no group other than root's to give a file";
  // Copied at once, because the group entry lies in storage that a later lookup may overwrite.
  const std::string g = found->gr_name;
  const gid_t gid = found->gr_gid;
  const std::string cure =
      "; add yourself to group " + g + ": sudo adduser $USER " + g + ", then log in again";
  struct Case {
    const char* name;
    mode_t mode;
    bool root;  // the file's group is root's
    std::string reason;
  };
  const std::string here = dir.path().string() + "/";
  // The cure is offered only when joining the group would help: it needs both read and write, as
  // in 0660 and 0670. With 0640 or 0620 one of them is missing, and root's group is never advised.
  const Case cases[] = {
      {"ttyUSB0", 0660, false, here + "ttyUSB0: permission denied" + cure},
      {"ttyACM0", 0670, false, here + "ttyACM0: permission denied" + cure},
      {"readonly", 0640, false, here + "readonly: permission denied"},
      {"writeonly", 0620, false, here + "writeonly: permission denied"},
      {"rootgroup", 0660, true, here + "rootgroup: permission denied"},
      {"tty\x1b[2J", 0660, false, here + "tty\\x1b[2J: permission denied" + cure},
  };
  for (const Case& c : cases) {
    writefile(c.name, "");
    if (c.root && geteuid() != 0) continue;
    // A user of -1 leaves the owner as it is and changes the group alone.
    ASSERT_EQ(chown(c.name, uid_t(-1), c.root ? 0 : gid), 0) << c.name;
    ASSERT_EQ(chmod(c.name, c.mode), 0) << c.name;
    EXPECT_EQ(deniedreason(here + c.name), c.reason) << c.name;
  }
  // A file that is not there has no group to name, so the plain words remain.
  EXPECT_EQ(deniedreason(here + "missing"), here + "missing: permission denied");
}

}  // namespace
}  // namespace quolan
