// The log (-L): the text as the text view reads it, a line at a time with
// its time, the events as marked lines, written at least once a second and
// at the end, opened anew on SIGHUP, and the files it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "support/openwatch.h"
#include "support/ownpty.h"

namespace quolan::test {
namespace {

class LogTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
  }
  void TearDown() override {
    closelog();
    DisplayTest::TearDown();
  }
  void open(Stamps form = Stamps::delta, const char* name = "log.txt") {
    std::string why;
    ASSERT_TRUE(openlog(name, form, why)) << why;
    logstart("COM1 loop 9600 8N1");
  }
  // The last line in the file so far ("" none).
  std::string lastline() {
    const std::vector<std::string> lines = loglines("log.txt", false);
    return lines.empty() ? "" : lines.back();
  }
  void feed(const std::string& bytes) {
    logreceived(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
  }
};

TEST_F(LogTest, TheTextIsWrittenAsTheTextViewReadsIt) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF and a bare LF end a line alike", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
      {"UTF-8 is kept",
       "temp 23.5\xC2\xB0"
       "C \xE2\x9C\x93\n",
       {"temp 23.5\xC2\xB0"
        "C \xE2\x9C\x93"}},
      {"escape sequences are not written", "\x1b[0;32mok\x1b[0m \x1b]0;title\x07.\n", {"ok ."}},
      {"other control bytes as \\xNN",
       std::string("a\tb\0c\x07\x7f\x01\n", 9),
       {"a\\x09b\\x00c\\x07\\x7f\\x01"}},
      {"a backslash stays itself", "C:\\x41\n", {"C:\\x41"}},
      {"C1 controls and broken UTF-8 as their bytes",
       "\xC2\x9B"
       "2J \xC3( \xFF\n",
       {"\\xc2\\x9b2J \\xc3( \\xff"}},
      {"CR writes the line over, as the window does", "10%\r20%\r100%\r\n", {"100%"}},
      {"BS steps back a character", "ab\xC2\xB0\b\bX\n", {"aX\xC2\xB0"}},
      {"empty lines are lines", "a\r\n\r\n\nb\n", {"a", "", "", "b"}},
      {"LF CR is one line break", "a\n\rb\n\r", {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("log.txt");
    open();
    feed(c.bytes);
    closelog();
    std::vector<std::string> want = {"# quolan log: COM1 loop 9600 8N1"};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(loglines("log.txt", false), want) << c.what;
  }
}

TEST_F(LogTest, EachLineHasTheTimeOfItsFirstByteAndEventsAreMarked) {
  open(Stamps::delta);
  feed("U-Boot\r\n");
  clock_.advance(250 * kMs);
  feed("DRAM");
  clock_.advance(100 * kMs);
  feed(": 512 MiB\r\n");
  clock_.advance(400 * kMs);
  logevent("unplugged", clock_.now());
  clock_.advance(kSec);
  logevent("back 9600 8N1", clock_.now());
  closelog();
  const std::vector<std::string> want = {"# quolan log: COM1 loop 9600 8N1", "+0.000 U-Boot",
                                         "+0.250 DRAM: 512 MiB", "* +0.500 unplugged",
                                         "* +1.000 back 9600 8N1"};
  EXPECT_EQ(loglines("log.txt"), want);
}

TEST_F(LogTest, APartialLineIsWrittenWithItsTimeOnceNothingCameForASecond) {
  open(Stamps::start);
  clock_.advance(2 * kSec);
  feed("login: ");
  clock_.advance(900 * kMs);
  logidle();
  clock_.advance(100 * kMs);
  EXPECT_EQ(logwait(kSec), 0);
  logidle();
  // Written at once: it is no longer held.
  const std::vector<std::string> sofar = loglines("log.txt");
  ASSERT_FALSE(sofar.empty());
  EXPECT_EQ(sofar.back(), "2.000 login: ");
  clock_.advance(3 * kSec);
  feed("root\r\n");
  feed("tail");
  closelog();  // the end writes what is left, too
  const std::vector<std::string> want = {"# quolan log: COM1 loop 9600 8N1",
                                         "2.000 login: ", "6.000 root", "6.000 tail"};
  EXPECT_EQ(loglines("log.txt"), want);
}

TEST_F(LogTest, BytesThatKeepComingReachTheFileWithinASecond) {
  open();
  const uintmax_t header = std::filesystem::file_size("log.txt");
  EXPECT_EQ(header, 0u);  // held, as everything is, for up to a second
  for (int i = 0; i < 12; ++i) {
    feed("line\r\n");
    clock_.advance(100 * kMs);
  }
  EXPECT_GT(std::filesystem::file_size("log.txt"), 0u);
  EXPECT_LE(logwait(10 * kSec), kSec);
}

TEST_F(LogTest, WhenTheLineFallsQuietWhatIsHeldIsWrittenAtMostTenTimesASecond) {
  open(Stamps::delta);
  feed("one\r\n");
  logidle();
  EXPECT_EQ(lastline(), "one");
  clock_.advance(10 * kMs);
  feed("two\r\n");
  logidle();
  EXPECT_EQ(lastline(), "one");
  EXPECT_EQ(logwait(kSec), 90 * kMs);
  clock_.advance(90 * kMs);
  logidle();
  EXPECT_EQ(lastline(), "two");
}

TEST_F(LogTest, ALineWithoutEndGoesOnInTheNextAtItsLimit) {
  open();
  feed(std::string(10000, 'x') + "\n");
  closelog();
  const std::vector<std::string> lines = loglines("log.txt", false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], std::string(4096, 'x'));
  EXPECT_EQ(lines[2], std::string(4096, 'x'));
  EXPECT_EQ(lines[3], std::string(10000 - 8192, 'x'));
}

TEST_F(LogTest, ReopenedAfterItWasMovedItWritesOnIntoANewFileLosingNothing) {
  open();
  feed("before\r\nhalf");
  std::filesystem::rename("log.txt", "log.txt.1");
  std::string why;
  ASSERT_TRUE(reopenlog(why)) << why;
  feed(" a line\r\nafter\r\n");
  closelog();
  const std::vector<std::string> old = {"# quolan log: COM1 loop 9600 8N1", "before"};
  const std::vector<std::string> fresh = {"# quolan log: COM1 loop 9600 8N1", "half a line",
                                          "after"};
  EXPECT_EQ(loglines("log.txt.1", false), old);
  EXPECT_EQ(loglines("log.txt", false), fresh);
}

TEST_F(LogTest, OnlyARegularFileIsTaken) {
  std::filesystem::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"dir", "Is a directory"},
      {"fifo", "it is a FIFO, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {"/proc/self/comm", "it is on proc, a kernel file system"},
      {"nodir/log.txt", "No such file or directory"},
  };
  for (const Case& c : cases) {
    // Refused alike before the start and when it is opened.
    EXPECT_EQ(checklog(c.name), c.why) << c.name;
    std::string why;
    EXPECT_FALSE(openlog(c.name, Stamps::time, why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  EXPECT_FALSE(logging());
  // A link of the user's own is followed.
  writefile("target", "");
  std::filesystem::create_symlink("target", "mine");
  EXPECT_EQ(checklog("mine"), "");
  std::string why;
  EXPECT_TRUE(openlog("mine", Stamps::time, why)) << why;
  closelog();
  // A missing log is made only when it is opened.
  EXPECT_EQ(checklog("new.log"), "");
  EXPECT_FALSE(std::filesystem::exists("new.log"));
}

// A pty's open would raise its DTR, and a link another user planted (in a
// shared directory such as /tmp) must not aim the log at a file of theirs:
// both are refused before anything is opened, at the start and on SIGHUP.
TEST_F(LogTest, APtyOrALinkOfAnotherUserIsRefusedWithoutBeingOpened) {
  const OwnPty pty;
  writefile("target", "theirs\n");
  std::filesystem::create_symlink(pty.path(), "tolog");
  std::vector<std::pair<std::string, std::string>> cases = {
      {pty.path(), "it is a device, not a regular file"},
      {"tolog", "it is a device, not a regular file"},
  };
  if (geteuid() == 0) {
    std::filesystem::create_symlink("target", "planted");
    ASSERT_EQ(lchown("planted", 65534, 65534), 0);
    std::filesystem::create_symlink("made-by-the-link", "dangling");
    ASSERT_EQ(lchown("dangling", 65534, 65534), 0);
    cases.push_back({"planted", "it is a symbolic link of another user"});
    cases.push_back({"dangling", "it is a symbolic link of another user"});
  }
  for (const auto& [name, refusal] : cases) {
    test::OpenWatch pts(pty.path()), target("target");
    EXPECT_EQ(checklog(name.c_str()), refusal) << name;
    std::string why;
    EXPECT_FALSE(openlog(name.c_str(), Stamps::time, why)) << name;
    EXPECT_EQ(why, refusal) << name;
    EXPECT_FALSE(pts.opened()) << name;
    EXPECT_FALSE(target.opened()) << name;
  }
  EXPECT_FALSE(logging());
  EXPECT_FALSE(std::filesystem::exists("made-by-the-link"));
  EXPECT_EQ(readfile("target"), "theirs\n");
  // A log moved away and a pty's link put at its name: SIGHUP keeps the
  // old file and opens nothing.
  open();
  feed("before\n");
  std::filesystem::rename("log.txt", "log.txt.1");
  std::filesystem::create_symlink(pty.path(), "log.txt");
  test::OpenWatch pts(pty.path());
  std::string why;
  EXPECT_FALSE(reopenlog(why));
  EXPECT_EQ(why, "it is a device, not a regular file");
  EXPECT_FALSE(pts.opened());
  feed("after\n");
  closelog();
  const std::vector<std::string> kept = {"# quolan log: COM1 loop 9600 8N1", "before", "after"};
  EXPECT_EQ(loglines("log.txt.1", false), kept);
}

TEST_F(LogTest, AnExistingLogIsAppendedTo) {
  writefile("log.txt", "kept\n");
  open();
  feed("new\n");
  closelog();
  const std::vector<std::string> want = {"kept", "# quolan log: COM1 loop 9600 8N1", "new"};
  EXPECT_EQ(loglines("log.txt", false), want);
}

// The display with -L: the lines as they came (not as they were drawn),
// the port's events as the user and the kit made them.
TEST_F(LogTest, TheDisplayLogsWhatCameWithItsTimesAndThePortsEvents) {
  ScriptedPeer& peer = sermapscripted(0);
  std::string why;
  ASSERT_TRUE(openlog("log.txt", Stamps::delta, why)) << why;
  giveviewoptions(ViewOptions{});  // the plain view: the log reads the text all the same
  // The capture dialog holds the loop: both lines wait in the ring.
  term_.key(keys::f8, 10 * kMs).key(keys::esc, 1500 * kMs);
  term_.key(keys::f3, 500 * kMs).key(keys::right, 50 * kMs).key(keys::f10, 50 * kMs);
  term_.key(keys::f10, 500 * kMs);
  timeline_.at(later(100 * kMs), [&] { peer.send("one\r\n"); });
  timeline_.at(later(600 * kMs), [&] { peer.send("two\r\n"); });
  timeline_.at(later(1700 * kMs), [&] {
    peer.adderrors({1, 0, 0, 0});
    peer.send("x\r\n");
  });
  ASSERT_EQ(commdisplay(), 0);
  closelog();  // as the program's end does
  const std::vector<std::string> lines = loglines("log.txt");
  ASSERT_EQ(lines.size(), 6u) << readfile("log.txt");
  EXPECT_EQ(lines[0], "# quolan log: COM1 scripted 1200 8N1");
  EXPECT_EQ(lines[1], "+0.000 one");
  EXPECT_EQ(lines[2], "+0.500 two");
  // The errors are told with the byte that brought them; the line they
  // broke keeps its end to itself.
  const std::vector<std::string> rest = {
      "x", "* line errors: framing 1  parity 0  overrun 0  break 0", "* line 2400 8N1"};
  const std::vector<std::string> cut = loglines("log.txt", false);
  EXPECT_EQ(std::vector<std::string>(cut.begin() + 3, cut.end()), rest);
}

}  // namespace
}  // namespace quolan::test
