// The curses backend on a pty: what it sends, what it reads, how it leaves
// the terminal. Keys and time are driven by the test (virtual clock).
#include "screen/curses_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "screen/keydecoder.h"
#include "support/virtual_clock.h"

namespace quolan {
namespace {

// The control bytes at both ends keep the mark apart from page text, since the tests also draw the
// word QUOLAN. It is written without its terminating NUL, hence the sizeof less one wherever its
// length is needed.
constexpr char kMark[] = "\x01QUOLAN-TEST-MARK\x01";

// Any SGR sequence in `s` that sets a foreground or background colour.
bool sendscolour(const std::string& s) {
  for (size_t at = s.find("\x1b["); at != std::string::npos; at = s.find("\x1b[", at + 1)) {
    // `end` is the first byte after the parameters, and only a final 'm' makes the sequence an
    // SGR. "\x1b[5;5H" is passed over, while "\x1b[1;44m" gives the parameters 1 and 44, and 44
    // counts as a colour.
    const size_t end = s.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || s[end] != 'm') continue;
    std::stringstream params(s.substr(at + 2, end - at - 2));
    // An empty parameter, as in "\x1b[m", must be skipped because std::stoi throws on an empty
    // string. 39 and 49 select the default colours, so they do not count as setting one.
    for (std::string p; std::getline(params, p, ';');)
      if (!p.empty() && std::stoi(p) >= 30 && std::stoi(p) != 39 && std::stoi(p) != 49) return true;
  }
  return false;
}

// The test holds the master end and plays the user's terminal; the backend is given the slave end.
// Page and cursor belong to the fixture, so they outlive a terminal that a test closes and opens
// again.
class CursesOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    useclock(&clock_);
    // A cell is two bytes, the character and then its attribute. The blank page therefore starts
    // as spaces in 0x17, light grey on blue.
    for (int i = 0; i < kRows * kCols; ++i) {
      page_.bytes[2 * i] = ' ';
      page_.bytes[2 * i + 1] = 0x17;
    }
  }
  // The terminal goes first, while its descriptor and the clock are still there to close it with.
  // NO_COLOR and the stop request belong to the whole process and would otherwise carry over into
  // the next test.
  void TearDown() override {
    term_.reset();
    useclock(nullptr);
    unsetenv("NO_COLOR");
    requeststop(Stop::none);
    // The hangup test has closed the master already and left -1 here.
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // Returns null, with a failure recorded, if the backend refuses. The new terminal is opened
  // before the assignment drops the old one, and a second open is refused while one lives, so a
  // test must reset term_ before it calls this again.
  CursesTerminal* open(const char* type = "xterm-256color", bool altscreen = true) {
    CursesTerminal::Options o;
    o.infd = o.outfd = slave_;
    o.term = type;
    o.altscreen = altscreen;
    std::string error;
    term_ = CursesTerminal::open(o, error);
    EXPECT_TRUE(term_) << error;
    return term_.get();
  }

  // Everything sent to the terminal so far: a mark written after it shows
  // where it ends.
  std::string output() {
    // The mark goes into the slave directly, behind whatever the backend has already written
    // there. Reading up to it consumes that output, so the next call returns only what was sent
    // after this one.
    EXPECT_EQ(write(slave_, kMark, sizeof kMark - 1), ssize_t(sizeof kMark - 1));
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // This waits in real time because the kernel's delivery through the pty does not follow the
      // virtual clock. The five seconds only bound a failing run.
      if (poll(&p, 1, 5000) <= 0) {
        ADD_FAILURE() << "the terminal's output never ended";
        return got;
      }
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, size_t(n));
      // The search covers all the text collected so far, as the mark may arrive split over two
      // reads.
      if (const size_t at = got.find(kMark); at != std::string::npos) return got.substr(0, at);
    }
  }

  // Type bytes and let the terminal's wait see them, as the clock would.
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The write to the master returns before the bytes need be readable at the other end. Without
    // this poll, onwake() could look too early and find nothing.
    pollfd p{term_->wakefd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    term_->onwake();
  }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    // Setting the size on the master changes what the slave reports too. The signal only tells the
    // backend to look.
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);  // the pty is not our controlling terminal
  }

  void present() { term_->present(page_, cursor_); }
  // Changes the page in memory only; nothing is sent before present(). The text has to fit in the
  // row from `col` on.
  void text(int row, int col, const char* s, uint8_t attr) {
    for (int i = 0; s[i]; ++i) {
      page_.ch(row, col + i) = uint8_t(s[i]);
      page_.attr(row, col + i) = attr;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  VirtualClock clock_;
  std::unique_ptr<CursesTerminal> term_;
  ScreenBuffer page_;
  CursorState cursor_;
};

// The modes are recorded before open() and compared after two calls of restore(), so the second
// call must not disturb what the first put back. With ISIG and IXON off, Ctrl-C and Ctrl-S reach
// the program as bytes instead of acting on it.
TEST_F(CursesOnPty, RunsRawAndRestoreGivesTheModesBackTwice) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  open();
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP), 0u);
  present();
  output();
  term_->restore();
  term_->restore();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  // O_NONBLOCK belongs to the open file description, which a shell shares with the programs it
  // starts, so it would outlast this process.
  EXPECT_EQ(fcntl(slave_, F_GETFL) & O_NONBLOCK, 0)
      << "the shell's descriptor was left non-blocking";
}

TEST_F(CursesOnPty, TypedBytesArriveAsKeys) {
  open();
  // One read carries four keys: ESC O P, a letter, ESC [ A and DEL. The fifth readkey() shows that
  // no byte of the sequences was left over as a key.
  type("\x1bOPa\x1b[A\x7f");
  EXPECT_EQ(term_->readkey(), keys::f1);
  EXPECT_EQ(term_->readkey(), 'a');
  EXPECT_EQ(term_->readkey(), keys::up);
  EXPECT_EQ(term_->readkey(), keys::backspace);
  EXPECT_EQ(term_->readkey(), 0);
}

TEST_F(CursesOnPty, ReadsTheTerminalOnlyWhenWokenOrAMillisecondLater) {
  open();
  EXPECT_EQ(term_->readkey(), 0);
  // type() will not do here because it calls onwake(). The poll proves that the byte has arrived,
  // so the 0 that follows comes from not looking and not from a late delivery.
  ASSERT_EQ(write(master_, "z", 1), 1);
  pollfd p{term_->wakefd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(term_->readkey(), 0);  // no wake, no time passed: not looked at
  clock_.advance(1'000'000);
  EXPECT_EQ(term_->readkey(), 'z');
}

TEST_F(CursesOnPty, LoneEscComesAfterItsDelay) {
  open();
  type("\x1b");
  EXPECT_EQ(term_->readkey(), 0);
  // The terminal announces the end of the ESC's wait as its next event. Without it a program
  // asleep in the clock's wait would not wake to collect the key.
  EXPECT_EQ(term_->nextevent(clock_.now()), clock_.now() + kEscDelay);
  clock_.advance(kEscDelay);
  EXPECT_EQ(term_->nextevent(clock_.now()), clock_.now());
  EXPECT_EQ(term_->readkey(), keys::esc);
  EXPECT_EQ(term_->nextevent(clock_.now()), kNever);
}

TEST_F(CursesOnPty, OnlyChangedCellsAreSent) {
  open();
  text(0, 0, "QUOLAN", 0x17);
  present();
  const std::string first = output();
  EXPECT_NE(first.find("QUOLAN"), std::string::npos);
  present();
  EXPECT_EQ(output(), "") << "an unchanged page sent something";
  // 0xC9 is the double-line top left corner in code page 437, which must go out as U+2554 in
  // UTF-8. The limit of 64 bytes leaves room for a cursor move and colours but not for a redrawn
  // page of 2000 cells.
  page_.ch(12, 40) = 0xC9;
  present();
  const std::string one = output();
  EXPECT_NE(one.find("\u2554"), std::string::npos);
  EXPECT_EQ(one.find("QUOLAN"), std::string::npos);
  EXPECT_LT(one.size(), 64u);
}

// The echo of a typed key waits for the key's own way to the line; a page
// that follows no key goes at once, and none is lost at the end.
TEST_F(CursesOnPty, ThePageAfterAKeyWaitsForTheKeysDelivery) {
  open();
  present();
  output();
  type("k");
  EXPECT_EQ(term_->readkey(), 'k');
  text(3, 3, "K", 0x17);
  // Reading 'k' just before makes this page wait; the end of the hold shows up as the terminal's
  // next event.
  present();
  EXPECT_EQ(output(), "") << "drawn while the key may still be on its way";
  EXPECT_EQ(term_->nextevent(clock_.now()), clock_.now() + kEchoHold);
  // One nanosecond short of the hold the page must still be held, even though readkey() runs.
  clock_.advance(kEchoHold - 1);
  EXPECT_EQ(term_->readkey(), 0);
  EXPECT_EQ(output(), "");
  clock_.advance(1);
  EXPECT_EQ(term_->nextevent(clock_.now()), clock_.now());
  // No second present() is needed: once the hold is over, readkey() sends the waiting page while
  // itself returning no key.
  EXPECT_EQ(term_->readkey(), 0);
  EXPECT_NE(output().find('K'), std::string::npos);
  EXPECT_EQ(term_->nextevent(clock_.now()), kNever);

  text(4, 4, "L", 0x17);
  present();
  EXPECT_NE(output().find('L'), std::string::npos) << "a page after no key was held";

  type("f");
  EXPECT_EQ(term_->readkey(), 'f');
  text(6, 6, "F", 0x17);
  present();
  term_->flush();  // for a wait the terminal cannot end
  EXPECT_NE(output().find('F'), std::string::npos);
  EXPECT_EQ(term_->nextevent(clock_.now()), kNever);

  // The clock does not move between the key and restore(), so the page is still held when the
  // terminal closes and restore() has to send it first.
  type("m");
  EXPECT_EQ(term_->readkey(), 'm');
  text(5, 5, "M", 0x17);
  present();
  term_->restore();
  EXPECT_NE(output().find('M'), std::string::npos) << "the last page was lost at the end";
}

// The write calls this process has made (the kernel's count), or -1 where a
// sanitizer's runtime probes memory with writes of its own.
long writecalls() {
#if defined(__SANITIZE_ADDRESS__)
  return -1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return -1;
#endif
#endif
  // The file is made of "name: number" pairs, and "syscw:" counts the calls of the write family.
  // If the file is missing or lacks that entry, the loop runs out and the result is -1.
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long n = 0;
    io >> n;
    if (key == "syscw:") return n;
  }
  return -1;
}

// After the start an update goes to the terminal in one write: ncurses wrote
// each cursor move of it apart until it had once come back from endwin, and
// every write to a pty wakes the kernel's delivery again.
TEST_F(CursesOnPty, AnUpdateIsOneWrite) {
  for (const bool altscreen : {true, false}) {
    open("xterm-256color", altscreen);
    present();
    output();
    // The page outlives the terminal, so each round writes different letters. With the same ones,
    // the second round's first present() would already have drawn them and the update would leave
    // these cells out.
    text(7, 10, altscreen ? "x" : "w", 0x1F);
    text(9, 20, altscreen ? "yz" : "uv", 0x1A);
    cursor_.row = 2;
    cursor_.col = 2;
    // The count has to be taken right around present(), since output() makes a write of its own
    // for the mark.
    const long before = writecalls();
    present();
    if (before >= 0) {
      EXPECT_EQ(writecalls() - before, 1) << (altscreen ? "alternate screen" : "main screen");
    }
    const std::string one = output();
    EXPECT_NE(one.find(altscreen ? 'x' : 'w'), std::string::npos);
    EXPECT_EQ(one.find("\x1b[?1049"), std::string::npos) << "switched screens";
    term_.reset();
    // Takes away what closing the terminal sent, so that the next round starts with nothing
    // waiting.
    output();
  }
}

TEST_F(CursesOnPty, ColoursFollowTheIbmPalette) {
  // The low four bits of an attribute are the foreground and the next three the background, in IBM
  // order, where blue is 1 and red is 4; ANSI has them the other way round. 0x1A is thus
  // foreground 10, light green, sent as 92, on background 1, blue, sent as 44. With eight colours,
  // light green becomes bold plus 32, and the bare "1m" also matches when other parameters stand
  // before it.
  const struct {
    const char* type;
    uint8_t attr;
    std::vector<std::string> sequences;
  } cases[] = {
      {"xterm-256color", 0x1A, {"\x1b[92m", "\x1b[44m"}},  // light green on blue
      {"xterm-256color", 0x1F, {"\x1b[97m", "\x1b[44m"}},  // bright white on blue
      {"xterm-256color", 0x4E, {"\x1b[93m", "\x1b[41m"}},  // yellow on red
      {"xterm-256color", 0x63, {"\x1b[36m", "\x1b[43m"}},  // cyan on brown
      {"xterm-256color", 0x70, {"\x1b[30m", "\x1b[47m"}},  // black on light grey
      {"xterm", 0x1A, {"1m", "\x1b[32m", "\x1b[44m"}},     // eight colours: bright is bold
      {"xterm", 0x25, {"\x1b[35m", "\x1b[42m"}},           // magenta on green
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " attribute " + std::to_string(c.attr));
    open(c.type);
    EXPECT_TRUE(term_->hascolor());
    present();
    output();
    text(5, 5, "colour", c.attr);
    present();
    const std::string sent = output();
    for (const std::string& s : c.sequences) EXPECT_NE(sent.find(s), std::string::npos) << sent;
    // Puts the cells back to 0x17 so that every case starts from the same page and its own
    // attribute is a change.
    text(5, 5, "colour", 0x17);
    term_.reset();
  }
}

TEST_F(CursesOnPty, NoColorAndColourlessTerminalsAreMonochrome) {
  open("vt100");
  EXPECT_FALSE(term_->hascolor());
  term_.reset();
  // Set before open(), so this xterm-256color terminal comes up without the colours it could show.
  setenv("NO_COLOR", "1", 1);
  open();
  EXPECT_FALSE(term_->hascolor());
  present();
  output();
  text(3, 3, "inverse", 0x70);
  text(4, 3, "bright", 0x0F);
  present();
  const std::string sent = output();
  // Without colour, 0x70 must appear as reverse video and 0x0F as bold. These two searches would
  // also match the ends of "47m" and "41m"; the check for colours below rules that out.
  EXPECT_NE(sent.find("7m"), std::string::npos) << sent;
  EXPECT_NE(sent.find("1m"), std::string::npos) << sent;
  EXPECT_FALSE(sendscolour(sent)) << sent;
}

TEST_F(CursesOnPty, CursorShapesFollowInsertAndOverwrite) {
  open();
  // The last two numbers pick the shape: 3 and 7 give the blinking block, 5 and 7 the blinking
  // underline.
  cursor_ = {5, 10, false, 3, 7};  // insert
  present();
  EXPECT_NE(output().find("\x1b[1 q"), std::string::npos);
  cursor_ = {20, 60, false, 5, 7};  // overwrite
  present();
  const std::string overwrite = output();
  EXPECT_NE(overwrite.find("\x1b[3 q"), std::string::npos);
  // Terminal positions count from 1, so row 20 and column 60 are sent as 21;61.
  EXPECT_NE(overwrite.find("\x1b[21;61H"), std::string::npos) << "cursor not placed: " << overwrite;
  cursor_.hidden = true;
  present();
  EXPECT_NE(output().find("\x1b[?25l"), std::string::npos);
  term_->restore();
  const std::string end = output();
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(end.find("\x1b[0 q"), std::string::npos) << "the user's cursor shape not restored";
}

TEST_F(CursesOnPty, SmallTerminalShowsANoticeAndThePageComesBack) {
  open();
  text(1, 1, "QUOLAN", 0x17);
  present();
  output();
  resize(20, 60);
  EXPECT_EQ(term_->readkey(), 0);  // a waiting program sees the change too
  const std::string notice = output();
  EXPECT_NE(notice.find("too small"), std::string::npos) << notice;
  page_.ch(2, 2) = 'x';
  // While the notice is up, present() draws nothing but the change is kept: after the resize back,
  // readkey() alone brings out the whole page with the new 'x' in it.
  present();
  EXPECT_EQ(output().find('x'), std::string::npos) << "drew into a terminal too small";
  resize(25, 80);
  EXPECT_EQ(term_->readkey(), 0);
  const std::string back = output();
  EXPECT_NE(back.find("QUOLAN"), std::string::npos) << "the page did not come back whole";
  EXPECT_NE(back.find('x'), std::string::npos);
}

TEST_F(CursesOnPty, A24RowTerminalLeavesOutTheSpareRowAndAResizeIsAKeyOnce) {
  open();
  text(2, 5, "SPARE-ROW", 0x17);
  text(3, 5, "ROW-THREE", 0x17);
  text(24, 5, "LAST-ROW", 0x17);
  // The page has 25 rows. On 24 lines row 2 is given up, so the rows around it, the last one
  // included, can all be shown.
  page_.spare = 2;
  present();
  output();
  resize(24, 80);
  EXPECT_EQ(term_->readkey(), keys::resize);
  EXPECT_EQ(term_->readkey(), 0) << "one change, one key";
  int rows = 0, cols = 0;
  term_->size(rows, cols);
  EXPECT_EQ(rows, 24);
  EXPECT_EQ(cols, 80);
  present();
  const std::string shown = output();
  EXPECT_EQ(shown.find("too small"), std::string::npos);
  EXPECT_EQ(shown.find("SPARE-ROW"), std::string::npos);
  EXPECT_NE(shown.find("ROW-THREE"), std::string::npos);
  EXPECT_NE(shown.find("LAST-ROW"), std::string::npos);
  // Too small is no size of its own: the one before it stays.
  resize(20, 60);
  EXPECT_EQ(term_->readkey(), 0);
  term_->size(rows, cols);
  EXPECT_EQ(rows, 24);
  // Leaving the too small state gives a key here because 40 by 120 differs from the last usable
  // size, 24 by 80. A return to that same size gives none, as the small terminal test shows.
  resize(40, 120);
  EXPECT_EQ(term_->readkey(), keys::resize);
  term_->size(rows, cols);
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(cols, 120);
}

TEST_F(CursesOnPty, WithoutTheAlternateScreenThePictureStays) {
  open("xterm-256color", false);
  text(0, 0, "RESULT", 0x17);
  present();
  const std::string start = output();
  const size_t enter = start.find("\x1b[?1049h");
  const size_t leave = start.find("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos) << "stayed on the alternate screen";
  EXPECT_TRUE(enter == std::string::npos || enter < leave);
  // The switch back must come before the page is drawn, since anything drawn on the alternate
  // screen vanishes with it.
  EXPECT_LT(leave, start.find("RESULT"));
  EXPECT_EQ(start.find("\x1b[?1049h", leave), std::string::npos)
      << "went back to the alternate screen";
  term_->restore();
  EXPECT_EQ(output().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(CursesOnPty, HangupStopsReadingAndAsksToEnd) {
  open();
  close(master_);
  master_ = -1;
  // onwake() is called directly because type() needs the master, whose closing is the hangup.
  term_->onwake();
  EXPECT_EQ(term_->readkey(), 0);
  EXPECT_EQ(pendingstop(), Stop::hangup);
  EXPECT_EQ(term_->wakefd(), -1) << "a dead terminal would wake every wait at once";
}

TEST_F(CursesOnPty, OnlyOneTerminalIsOpenAtATime) {
  open();
  // The fixture's open() would put the refused null into term_ and so close the first terminal;
  // the second attempt is made by hand.
  CursesTerminal::Options o;
  o.infd = o.outfd = slave_;
  o.term = "xterm-256color";
  std::string error;
  EXPECT_EQ(CursesTerminal::open(o, error), nullptr);
  EXPECT_FALSE(error.empty());
  // The refused one took nothing from the open one.
  type("\x1bOQ");
  EXPECT_EQ(term_->readkey(), keys::f2);
  present();
  output();
  // The first terminal must still notice a change of size, so the refused one may not have taken
  // over the signal.
  resize(20, 60);
  EXPECT_EQ(term_->readkey(), 0);
  EXPECT_NE(output().find("too small"), std::string::npos);
  term_.reset();
  EXPECT_NE(open(), nullptr);
}

TEST(CursesTerminal, NoTerminalIsAOneLineError) {
  int fds[2];
  // A pipe is a valid pair of descriptors but no terminal, so the refusal has to come from that
  // check.
  ASSERT_EQ(pipe(fds), 0);
  CursesTerminal::Options o;
  o.infd = fds[0];
  o.outfd = fds[1];
  std::string error;
  EXPECT_EQ(CursesTerminal::open(o, error), nullptr);
  EXPECT_NE(error.find("terminal"), std::string::npos);
  EXPECT_EQ(error.find('\n'), std::string::npos);
  close(fds[0]);
  close(fds[1]);
}

TEST(CursesTerminal, UnknownTerminalTypeIsAnError) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  CursesTerminal::Options o;
  o.infd = o.outfd = slave;
  // The descriptors are a real pty here, which leaves the type's name as the only reason to
  // refuse. The error must repeat that name.
  o.term = "no-such-terminal";
  std::string error;
  EXPECT_EQ(CursesTerminal::open(o, error), nullptr);
  EXPECT_NE(error.find("no-such-terminal"), std::string::npos) << error;
  close(master);
  close(slave);
}

}  // namespace
}  // namespace quolan
