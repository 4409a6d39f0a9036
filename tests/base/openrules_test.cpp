// Files named from outside opened for writing: what is at the name decides,
// before anything is opened.
#include "base/openrules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>

#include "support/fixture.h"
#include "support/openwatch.h"

namespace quolan {
namespace {

namespace fs = std::filesystem;

// A user who is not this one, for links planted by someone else.
constexpr uid_t kOtherUser = 65534;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// A pty's name, the pty held open until the next one is asked for; "" when
// none can be had.
std::string freshpty() {
  static int master = -1, slave = -1;
  if (master >= 0) close(master), close(slave);
  master = slave = -1;
  char name[64];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return "";
  return name;
}

using test::OpenWatch;

class InTempDir : public ::testing::Test {
 protected:
  test::TempDir dir_;
  fs::path at(const char* name) { return dir_.path() / name; }
};

class WriteOpen : public InTempDir {};

constexpr WriteRules kAppend{.append = true};

TEST_F(WriteOpen, AMissingFileIsCreatedAndAnExistingOneAppendedTo) {
  const std::string path = at("trace.log");
  OpenedFile f = openforwriting(path.c_str(), kAppend);
  ASSERT_GE(f.fd, 0) << f.why;
  EXPECT_TRUE(f.created);
  EXPECT_FALSE(f.existed);
  ASSERT_EQ(write(f.fd, "one\n", 4), 4);
  close(f.fd);
  f = openforwriting(path.c_str(), kAppend);
  ASSERT_GE(f.fd, 0) << f.why;
  EXPECT_FALSE(f.created);
  EXPECT_TRUE(f.existed);
  // Blocking from here on, as an ordinary file is.
  EXPECT_EQ(fcntl(f.fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(write(f.fd, "two\n", 4), 4);
  close(f.fd);
  EXPECT_EQ(contents(path), "one\ntwo\n");
}

TEST_F(WriteOpen, TruncateEmptiesOnlyOnceTheFileIsTaken) {
  const fs::path path = at("CAP.LOG");
  put(path, "old bytes");
  const OpenedFile f = openforwriting(path.c_str(), {.truncate = true, .readtoo = true});
  ASSERT_GE(f.fd, 0) << f.why;
  close(f.fd);
  EXPECT_EQ(contents(path), "");
  // A refused name is never emptied.
  put(at("kept"), "kept bytes");
  fs::create_symlink(at("kept"), at("link"));
  EXPECT_LT(openforwriting(at("link").c_str(), {.truncate = true, .nolinks = true}).fd, 0);
  EXPECT_EQ(contents(at("kept")), "kept bytes");
}

// Refused without being opened: a tty would raise DTR on its open, a FIFO
// would release its reader, a file of the kernel would act.
struct Refusal {
  const char* what;
  // Makes the thing at the name and gives the name; "" skips the case.
  std::function<std::string(const fs::path& dir)> make;
  const char* why;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class WriteOpenRefuses : public WriteOpen, public ::testing::WithParamInterface<Refusal> {};

const Refusal kRefusals[] = {
    {"a directory", [](const fs::path& d) { return d.string(); }, "Is a directory"},
    {"a FIFO with a reader",
     [](const fs::path& d) {
       const std::string p = d / "fifo";
       mkfifo(p.c_str(), 0600);
       // Held open by the test for the rest of the case: a writer's open
       // would succeed and release it.
       static int reader = -1;
       if (reader >= 0) close(reader);
       reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
       return p;
     },
     "it is a FIFO, not a regular file"},
    {"a pty", [](const fs::path&) { return freshpty(); }, "it is a device, not a regular file"},
    {"a link to a pty",
     [](const fs::path& d) {
       const std::string name = freshpty();
       if (name.empty()) return name;
       fs::create_symlink(name, d / "B");
       return (d / "B").string();
     },
     "it is a device, not a regular file"},
    {"a file of proc", [](const fs::path&) { return std::string("/proc/self/comm"); },
     "it is on proc, a kernel file system"},
    {"a file of sysfs",
     [](const fs::path&) {
       const std::string p = "/sys/kernel/uevent_seqnum";
       return fs::exists(p) ? p : std::string();
     },
     "it is on sysfs, a kernel file system"},
    {"a missing directory", [](const fs::path& d) { return (d / "none" / "trace").string(); },
     "No such file or directory"},
};

TEST_P(WriteOpenRefuses, BeforeOpeningAnything) {
  const Refusal& r = GetParam();
  const std::string path = r.make(dir_.path());
  if (path.empty()) GTEST_SKIP() << "not on this machine";
  std::error_code ec;
  OpenWatch watch(fs::exists(path, ec) ? fs::canonical(path).string() : dir_.path().string());
  const std::string checked = checkforwriting(path.c_str(), kAppend);
  EXPECT_EQ(checked, r.why);
  const OpenedFile f = openforwriting(path.c_str(), kAppend);
  EXPECT_LT(f.fd, 0);
  if (f.fd >= 0) close(f.fd);
  EXPECT_EQ(f.why, r.why);
  EXPECT_FALSE(f.created);
  EXPECT_FALSE(watch.opened()) << path << " was opened";
}

INSTANTIATE_TEST_SUITE_P(Files, WriteOpenRefuses, ::testing::ValuesIn(kRefusals));

// A shared sticky directory (as /tmp is), here owned by the other user, so
// that the kernel's own guard for such links does not step in: a link the
// other user planted there is never followed, neither to a file that is
// there (root's own, written to by nobody but root) nor to a name where
// nothing is yet (a file would be made where it points).
class PlantedLink : public WriteOpen {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    shared_ = at("shared");
    fs::create_directory(shared_);
    ASSERT_EQ(chown(shared_.c_str(), kOtherUser, kOtherUser), 0);
    fs::permissions(shared_, fs::perms(01777));
    secret_ = at("secret");
    put(secret_, "root only\n", fs::perms(0600));
  }
  void plant(const fs::path& target, const char* name) {
    fs::create_symlink(target, shared_ / name);
    ASSERT_EQ(lchown((shared_ / name).c_str(), kOtherUser, kOtherUser), 0);
  }
  fs::path shared_, secret_;
};

TEST_F(PlantedLink, IsNeverFollowed) {
  plant(secret_, "trace.log");
  plant(at("made-by-the-link"), "dangling.log");
  for (const char* name : {"trace.log", "dangling.log"}) {
    SCOPED_TRACE(name);
    const std::string path = shared_ / name;
    EXPECT_EQ(checkforwriting(path.c_str(), kAppend), "it is a symbolic link of another user");
    const OpenedFile f = openforwriting(path.c_str(), kAppend);
    EXPECT_LT(f.fd, 0);
    EXPECT_EQ(f.why, "it is a symbolic link of another user");
    EXPECT_TRUE(f.existed);
  }
  EXPECT_EQ(contents(secret_), "root only\n");
  EXPECT_FALSE(fs::exists(at("made-by-the-link")));
}

// The user's own link leads on, each link on the way checked alike: one of
// the user's own that points into the shared directory at a planted link
// is refused all the same.
TEST_F(PlantedLink, OnlyTheUsersOwnLinksAreFollowedEachInTurn) {
  put(at("real.log"), "before\n");
  fs::create_symlink("real.log", at("mine.log"));
  OpenedFile f = openforwriting(at("mine.log").c_str(), kAppend);
  ASSERT_GE(f.fd, 0) << f.why;
  ASSERT_EQ(write(f.fd, "after\n", 6), 6);
  close(f.fd);
  EXPECT_EQ(contents(at("real.log")), "before\nafter\n");
  EXPECT_TRUE(fs::is_symlink(at("mine.log")));

  plant(secret_, "trace.log");
  fs::create_symlink(shared_ / "trace.log", at("chain.log"));
  f = openforwriting(at("chain.log").c_str(), kAppend);
  EXPECT_LT(f.fd, 0);
  EXPECT_EQ(f.why, "it is a symbolic link of another user");
  EXPECT_EQ(contents(secret_), "root only\n");

  // The user's own link to nothing makes the file where it points.
  fs::create_symlink("new.log", at("ahead.log"));
  f = openforwriting(at("ahead.log").c_str(), kAppend);
  ASSERT_GE(f.fd, 0) << f.why;
  EXPECT_TRUE(f.created);
  close(f.fd);
  EXPECT_TRUE(fs::is_regular_file(at("new.log")));
}

TEST_F(WriteOpen, NoLinksRefusesEvenTheUsersOwn) {
  put(at("real"), "x");
  fs::create_symlink("real", at("link"));
  const OpenedFile f = openforwriting(at("link").c_str(), {.nolinks = true});
  EXPECT_LT(f.fd, 0);
  EXPECT_EQ(f.why, "it is a symbolic link");
  EXPECT_TRUE(f.existed);
}

// The look alone makes nothing: a trace checked at the start and refused
// later (or never opened) leaves no file behind.
TEST_F(WriteOpen, ACheckCreatesNothing) {
  const std::string path = at("later.log");
  EXPECT_EQ(checkforwriting(path.c_str(), kAppend), "");
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(at("locked"));
  fs::permissions(at("locked"), fs::perms(0555));
  const std::string inlocked = at("locked") / "t.log";
  if (geteuid() != 0) {
    EXPECT_EQ(checkforwriting(inlocked.c_str(), kAppend), "Permission denied");
  }
}

// Files named from outside opened for reading: only a regular file, and
// the open never waits.
class ReadOpen : public InTempDir, public ::testing::WithParamInterface<bool> {
 protected:
  ReadRules rules() const { return {.lookfirst = GetParam()}; }
};

TEST_P(ReadOpen, ARegularFileOpensWithWhatWasOpened) {
  put(at("CONFIG"), "speed = 9600\n");
  const ReadFile f = openforreading(at("CONFIG").c_str(), rules());
  ASSERT_GE(f.fd, 0) << std::strerror(f.error);
  EXPECT_EQ(f.error, 0);
  EXPECT_TRUE(S_ISREG(f.st.st_mode));
  EXPECT_EQ(f.st.st_size, 13);
  EXPECT_NE(fcntl(f.fd, F_GETFD) & FD_CLOEXEC, 0);
  char buf[32];
  EXPECT_EQ(read(f.fd, buf, sizeof buf), 13);
  close(f.fd);
}

// What is refused, and how callers tell "not there" (an errno) from "not a
// regular file" (0).
struct ReadRefusal {
  const char* what;
  std::function<std::string(const fs::path& dir)> make;  // "" skips the case
  int error;
};
void PrintTo(const ReadRefusal& r, std::ostream* os) { *os << r.what; }

class ReadOpenRefuses : public InTempDir,
                        public ::testing::WithParamInterface<std::tuple<ReadRefusal, bool>> {};

const ReadRefusal kReadRefusals[] = {
    {"a directory", [](const fs::path& d) { return d.string(); }, 0},
    // No writer: an open that waited would wait for ever.
    {"a FIFO",
     [](const fs::path& d) {
       const std::string p = d / "fifo";
       return mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
     },
     0},
    {"a pty", [](const fs::path&) { return freshpty(); }, 0},
    {"a missing file", [](const fs::path& d) { return (d / "none").string(); }, ENOENT},
    {"a file taken for a directory",
     [](const fs::path& d) {
       put(d / "plain", "x");
       return (d / "plain" / "config").string();
     },
     ENOTDIR},
};

TEST_P(ReadOpenRefuses, AsItsCallersTellThem) {
  const auto& [r, lookfirst] = GetParam();
  const std::string path = r.make(dir_.path());
  if (path.empty()) GTEST_SKIP() << "not on this machine";
  std::error_code ec;
  OpenWatch watch(fs::exists(path, ec) ? path : dir_.path().string());
  errno = 0;
  const ReadFile f = openforreading(path.c_str(), {.lookfirst = lookfirst});
  const int after = errno;
  EXPECT_LT(f.fd, 0);
  if (f.fd >= 0) close(f.fd);
  EXPECT_EQ(f.error, r.error) << std::strerror(f.error);
  if (r.error) {
    EXPECT_EQ(after, r.error);
  }
  // Looked at first, what is no regular file is never opened.
  if (lookfirst) {
    EXPECT_FALSE(watch.opened()) << path << " was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadOpen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LookFirst" : "OpenFirst"; });
INSTANTIATE_TEST_SUITE_P(Files, ReadOpenRefuses,
                         ::testing::Combine(::testing::ValuesIn(kReadRefusals), ::testing::Bool()));

}  // namespace
}  // namespace quolan
