// The page on the user's terminal through ncursesw, and keys read raw from
// it. The only file that includes curses: its macros (clear, erase, move,
// lines, columns, ...) collide with ordinary names everywhere else.
#include "screen/curses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/programend.h"
#include "screen/cp437.h"
#include "screen/keydecoder.h"
#include "screen/mirror.h"
// A terminfo capability of that name hides our Stop::hangup.
#undef hangup

namespace quolan {

namespace {

// While a busy loop polls, the terminal is read at most this often.
constexpr int64_t kReadInterval = 1'000'000;

// A paste comes marked, so that it is sent as text, never read as keys.
constexpr char kPasteOn[] = "\033[?2004h";
constexpr char kPasteOff[] = "\033[?2004l";

// curses drives one screen per process, so one terminal is open at a time;
// the resize flag is that terminal's.
bool inuse = false;
volatile sig_atomic_t resized = 0;

// A waiting program wakes when the terminal changes size (through the
// program's one signal pipe), so that the notice or the page comes back
// without a key.
void onresize(int) {
  const int saved = errno;
  resized = 1;
  signalwake();
  errno = saved;
}

bool writeall(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= size_t(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (w == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

FILE* dupstream(int fd, const char* mode) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* f = fdopen(copy, mode);
  if (!f) ::close(copy);
  return f;
}

// tputs() hands each byte to a plain function, which has only this to reach.
std::string* capture = nullptr;
int capturebyte(int c) {
  capture->push_back(char(c));
  return c;
}

// A terminfo string, padded and expanded as curses would, straight to fd.
void sendcap(int fd, const char* cap) {
  std::string out;
  capture = &out;
  tputs(cap, 1, capturebyte);
  capture = nullptr;
  writeall(fd, out.data(), out.size());
}

const char* stringcap(const char* name) {
  const char* s = tigetstr(name);
  return s && s != reinterpret_cast<const char*>(-1) && *s ? s : nullptr;
}

// Whether terminfo knows the type and it can place the cursor (a "dumb"
// terminal cannot show a page). Asked apart from newterm, which keeps
// memory it never frees when it fails. "" when usable, else why not.
std::string unusabletype(const char* term, int fd) {
  TERMINAL* const before = cur_term;
  int err = 0;
  if (setupterm(term, fd, &err) != OK) return std::string("unknown terminal type \"") + term + "\"";
  const bool placescursor = stringcap("cup") != nullptr;
  TERMINAL* const probe = cur_term;
  set_curterm(before);
  del_curterm(probe);
  if (!placescursor) return std::string("terminal type \"") + term + "\" cannot place the cursor";
  return "";
}

bool utf8locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// The user's locale; where it is not UTF-8, C.UTF-8 for the characters if
// the system has it. True when the glyphs can be shown.
bool chooselocale() {
  std::setlocale(LC_ALL, "");
  if (utf8locale()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && utf8locale()) return true;
  std::setlocale(LC_CTYPE, "");
  return false;
}

// The ANSI number of each of the IBM palette's first eight colours (IBM
// numbers blue 1 and red 4, ANSI the other way round).
constexpr short kAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct Style {
  attr_t attrs = A_NORMAL;
  short pair = 0;
};

enum Shape { kHidden, kUnderline, kBlock, kUnknown };

Shape shapeof(const CursorState& c) {
  if (c.hidden) return kHidden;
  // The insert cursor starts well above its end (3-7, 3-13); the overwrite
  // and the normal cursor sit at the bottom of the cell.
  return c.end - c.start >= 3 ? kBlock : kUnderline;
}

class CursesScreen final : public CursesTerminal {
 public:
  ~CursesScreen() override { restore(); }
  bool start(const Options& options, std::string& error);

  void present(const ScreenBuffer& page, const CursorState& cursor) override;
  KeyCode readkey() override;
  bool hascolor() const override { return color_; }
  void size(int& rows, int& cols) const override {
    rows = rows_;
    cols = cols_;
  }
  void restore() override;
  void flush() override {
    if (held_ && !restored_) draw();
  }
  int wakefd() const override { return restored_ || hungup_ ? -1 : ttyfd_; }
  void onwake() override { woken_ = true; }
  int64_t nextevent(int64_t now) override;

 private:
  bool opentty(int infd);
  void setupcolours();
  Style stylefor(int attr) const;
  void handleresize();
  void notesize();
  void draw();
  void shownotice();
  void placecursor(const CursorState& c);
  void readinput(int64_t now);

  SCREEN* screen_ = nullptr;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  int outfd_ = -1;
  int ttyfd_ = -1;
  int savedflags_ = -1;  // when ttyfd_ shares the caller's open file
  bool owner_ = false;   // of the curses screen and SIGWINCH
  bool winchset_ = false;
  struct sigaction oldwinch_ {};
  bool restored_ = false;
  bool pasteon_ = false;

  bool color_ = false;
  int foregrounds_ = 8;
  wchar_t glyph_[256] = {};
  Style style_[256];
  const char* cursorstyle_ = nullptr;  // DECSCUSR, where the terminal has it
  int pendingstyle_ = -1;
  bool styled_ = false;

  bool small_ = false;
  bool noticeshown_ = false;
  // The size last told (keys::resize when it changes), the last at least
  // 80x24.
  int rows_ = kRows, cols_ = kCols;
  bool sizechanged_ = false;
  bool valid_ = false;  // shown_ is what the terminal shows
  bool havepage_ = false;
  bool held_ = false;  // latest_ waits for heldtill_
  int64_t heldtill_ = 0;
  ScreenBuffer latest_;
  CursorState latestcursor_;
  ScreenBuffer shown_;
  CursorState showncursor_;
  Shape shape_ = kUnknown;
  std::vector<CellRun> runs_;
  // The page row each terminal row shows (-1 blank), and the terminal row
  // of each page row (-1 left out).
  std::vector<int> shownrow_, termrow_;
  std::vector<cchar_t> cells_;

  KeyDecoder decoder_;
  bool woken_ = true;
  bool hungup_ = false;
  int64_t lastread_ = 0;
};

bool CursesScreen::start(const Options& options, std::string& error) {
  if (!isatty(options.infd) || !isatty(options.outfd)) {
    error = "standard input and output are not a terminal";
    return false;
  }
  const bool utf8 = chooselocale();
  decoder_ = KeyDecoder(utf8);
  const char* term = options.term ? options.term : std::getenv("TERM");
  if (!term || !*term) {
    error = "TERM is not set";
    return false;
  }

  if (inuse) {
    error = "the terminal is already in use";
    return false;
  }
  inuse = owner_ = true;
  // Ours before curses starts, so that curses installs no handler of its own.
  if (!opensignalwake()) {
    error = std::string("cannot open the terminal: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = onresize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  winchset_ = sigaction(SIGWINCH, &sa, &oldwinch_) == 0;

  outfd_ = options.outfd;
  out_ = dupstream(options.outfd, "w");
  in_ = dupstream(options.infd, "r");
  const std::string unusable =
      out_ && in_ ? unusabletype(term, options.outfd) : "it cannot be opened";
  if (unusable.empty()) screen_ = newterm(term, out_, in_);
  if (!screen_) {
    error =
        "cannot use the terminal: " + (unusable.empty() ? std::string("newterm failed") : unusable);
    return false;
  }
  raw();  // no signals, no flow control from keys
  noecho();
  nonl();
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  typeahead(-1);  // keys are ours: curses must not cut a refresh short for them

  if (!options.altscreen) {
    if (char* back = const_cast<char*>(stringcap("rmcup"))) {
      // curses enters the alternate screen as it first draws: let it, leave
      // it again at once, and blank the way back so that the end keeps the
      // last picture in the shell.
      wnoutrefresh(stdscr);
      doupdate();
      sendcap(outfd_, back);
      *back = '\0';
      // Nor may the way back from endwin below enter it again.
      if (char* into = const_cast<char*>(stringcap("smcup"))) *into = '\0';
      clearok(curscr, TRUE);
    }
  }
  // Until it has once come back from endwin, ncurses writes to the terminal
  // at every cursor move of an update: a key's echo went as three writes,
  // each delaying the pty's delivery of the key itself. After this, an
  // update is one write.
  endwin();
  doupdate();

  const char* nocolor = std::getenv("NO_COLOR");
  color_ = has_colors() && !(nocolor && *nocolor);
  setupcolours();
  for (int c = 0; c < 256; ++c) {
    char32_t g = utf8 ? cp437glyph(uint8_t(c)) : char32_t(cp437ascii(uint8_t(c)));
    if (utf8 && wcwidth(wchar_t(g)) != 1) g = char32_t(cp437ascii(uint8_t(c)));
    glyph_[c] = wchar_t(g);
  }
  cursorstyle_ = stringcap("Ss");

  if (!opentty(options.infd)) {
    error = std::string("cannot read the terminal: ") + std::strerror(errno);
    return false;
  }
  notesize();
  sizechanged_ = false;  // the size at the start is no change
  pasteon_ = writeall(outfd_, kPasteOn, sizeof kPasteOn - 1);
  return true;
}

void CursesScreen::notesize() {
  small_ = LINES < kMinRows || COLS < kCols;
  if (small_ || (LINES == rows_ && COLS == cols_)) return;
  rows_ = LINES;
  cols_ = COLS;
  sizechanged_ = true;
}

// A descriptor of our own for reading keys without blocking; the caller's
// descriptor is shared with the shell, which must not find it non-blocking.
bool CursesScreen::opentty(int infd) {
  if (const char* name = ttyname(infd))
    ttyfd_ = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (ttyfd_ >= 0) return true;
  ttyfd_ = fcntl(infd, F_DUPFD_CLOEXEC, 0);
  if (ttyfd_ < 0) return false;
  savedflags_ = fcntl(ttyfd_, F_GETFL);
  return savedflags_ >= 0 && fcntl(ttyfd_, F_SETFL, savedflags_ | O_NONBLOCK) == 0;
}

void CursesScreen::setupcolours() {
  if (color_) {
    start_color();
    use_default_colors();  // pair 0, the notice and the space beside the page, in the user's
                           // colours
    // Bright foregrounds as colours 8-15 where there are that many, else bold.
    foregrounds_ = COLORS >= 16 ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < foregrounds_; ++fg) {
        const int pair = 1 + bg * foregrounds_ + fg;
        const short colour = short(fg < 8 ? kAnsi[fg] : 8 + kAnsi[fg - 8]);
        if (pair < COLOR_PAIRS) init_pair(short(pair), colour, kAnsi[bg]);
      }
  }
  for (int a = 0; a < 256; ++a) style_[a] = stylefor(a);
}

// Bits 0-3 foreground, 4-6 background, IBM palette; bit 7 (blink) is not
// shown.
Style CursesScreen::stylefor(int attr) const {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  Style s;
  if (!color_) {
    if (bg == 7) s.attrs |= A_REVERSE;
    if (fg & 8) s.attrs |= A_BOLD;
    if (bg == 0 && (fg & 7) == 1) s.attrs |= A_UNDERLINE;  // as a monochrome adapter shows it
    return s;
  }
  int colour = fg;
  if (foregrounds_ < 16 && (fg & 8)) {
    colour = fg & 7;
    s.attrs = A_BOLD;
  }
  const int pair = 1 + bg * foregrounds_ + colour;
  s.pair = short(pair < COLOR_PAIRS ? pair : 0);
  return s;
}

void CursesScreen::present(const ScreenBuffer& page, const CursorState& cursor) {
  if (restored_) return;
  if (page.rows != latest_.rows || page.cols != latest_.cols || page.spare != latest_.spare)
    valid_ = false;
  latest_ = page;
  latestcursor_ = cursor;
  havepage_ = true;
  handleresize();
  held_ = clock().now() < heldtill_;
  if (!held_) draw();
}

void CursesScreen::handleresize() {
  if (!resized) return;
  resized = 0;
  winsize ws{};
  if (ioctl(outfd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  notesize();
  noticeshown_ = false;
  valid_ = false;
}

void CursesScreen::draw() {
  held_ = false;
  if (small_) {
    if (!noticeshown_) shownotice();
    return;
  }
  if (valid_) {
    pagediff(shown_, latest_, runs_);
  } else {
    // A terminal of another size than the page shows it as rowmap says,
    // cut at its right edge.
    rowmap(latest_.rows, latest_.spare, LINES, shownrow_);
    termrow_.assign(size_t(latest_.rows), -1);
    for (int t = 0; t < LINES; ++t)
      if (shownrow_[size_t(t)] >= 0) termrow_[size_t(shownrow_[size_t(t)])] = t;
    werase(stdscr);
    wholepage(latest_, runs_);
  }
  const CursorState& c = latestcursor_;
  const bool moved =
      !valid_ || c.row != showncursor_.row || c.col != showncursor_.col || shapeof(c) != shape_;
  if (runs_.empty() && !moved) return;
  cells_.resize(size_t(latest_.cols));
  for (const CellRun& r : runs_) {
    const int row = termrow_[size_t(r.row)];
    const int count = std::min(r.count, COLS - r.col);
    if (row < 0 || count <= 0) continue;
    for (int i = 0; i < count; ++i) {
      const wchar_t text[2] = {glyph_[latest_.ch(r.row, r.col + i)], L'\0'};
      const Style& s = style_[latest_.attr(r.row, r.col + i)];
      setcchar(&cells_[size_t(i)], text, s.attrs, s.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row, r.col, cells_.data(), count);
  }
  shown_ = latest_;
  valid_ = true;
  placecursor(c);
  wnoutrefresh(stdscr);
  doupdate();
  if (pendingstyle_ >= 0) {
    fflush(out_);
    sendcap(outfd_, tparm(cursorstyle_, pendingstyle_));
    pendingstyle_ = -1;
    styled_ = true;
  }
}

void CursesScreen::placecursor(const CursorState& c) {
  const Shape want = shapeof(c);
  if (want != shape_) {
    shape_ = want;
    if (want == kHidden) {
      curs_set(0);
    } else if (cursorstyle_) {
      curs_set(1);
      // Blinking block for insert, blinking underline otherwise, as a PC
      // shows them.
      pendingstyle_ = want == kBlock ? 1 : 3;
    } else {
      curs_set(want == kBlock ? 2 : 1);
    }
  }
  // A cursor on a row left out stands on the nearest row shown above it.
  int row = -1;
  for (int r = std::clamp(c.row, 0, latest_.rows - 1); r >= 0 && row < 0; --r)
    row = termrow_[size_t(r)];
  wmove(stdscr, std::max(row, 0), std::clamp(c.col, 0, COLS - 1));
  showncursor_ = c;
}

void CursesScreen::shownotice() {
  werase(stdscr);
  char text[3][48];
  std::snprintf(text[0], sizeof text[0], "The terminal is too small: %dx%d.", COLS, LINES);
  std::snprintf(text[1], sizeof text[1], "QUOLAN needs %dx%d.", kCols, kMinRows);
  std::snprintf(text[2], sizeof text[2], "Enlarge it to go on.");
  for (int i = 0; i < 3 && i < LINES; ++i) mvwaddnstr(stdscr, i, 0, text[i], COLS);
  curs_set(0);
  shape_ = kHidden;
  wnoutrefresh(stdscr);
  doupdate();
  noticeshown_ = true;
  valid_ = false;
}

KeyCode CursesScreen::readkey() {
  if (restored_) return 0;
  if (resized) {
    handleresize();
    if (havepage_) draw();
  }
  if (sizechanged_) {
    sizechanged_ = false;
    return keys::resize;
  }
  const int64_t now = clock().now();
  if (held_ && now >= heldtill_) draw();
  if (const KeyCode k = decoder_.next(now)) return k;
  if (hungup_ || (!woken_ && now - lastread_ < kReadInterval)) return 0;
  readinput(now);
  return decoder_.next(now);
}

void CursesScreen::readinput(int64_t now) {
  const bool woken = woken_;
  woken_ = false;
  lastread_ = now;
  const size_t room = decoder_.room();
  if (room == 0) return;
  uint8_t buf[KeyDecoder::kCapacity];
  const ssize_t n = read(ttyfd_, buf, room);
  if (n > 0) {
    heldtill_ = now + kEchoHold;
    decoder_.feed(buf, size_t(n), now);
  } else if ((n == 0 && woken) || (n < 0 && errno == EIO)) {
    // The terminal went away: stop watching it and end as on SIGHUP.
    hungup_ = true;
    requeststop(Stop::hangup);
  }
}

int64_t CursesScreen::nextevent(int64_t now) {
  if (restored_) return kNever;
  const int64_t d = held_ ? std::min(decoder_.deadline(), heldtill_) : decoder_.deadline();
  return d <= now ? now : d;
}

void CursesScreen::restore() {
  if (restored_) return;
  flush();  // the last picture stays in the shell
  restored_ = true;
  if (pasteon_) writeall(outfd_, kPasteOff, sizeof kPasteOff - 1);
  if (screen_) {
    endwin();  // modes, cursor visibility and the shell's screen come back
    if (styled_) sendcap(outfd_, tparm(cursorstyle_, 0));  // the user's own cursor shape
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (out_) std::fclose(out_);
  if (in_) std::fclose(in_);
  out_ = in_ = nullptr;
  if (ttyfd_ >= 0) {
    if (savedflags_ >= 0) fcntl(ttyfd_, F_SETFL, savedflags_);
    ::close(ttyfd_);
    ttyfd_ = -1;
  }
  if (!owner_) return;
  if (winchset_) sigaction(SIGWINCH, &oldwinch_, nullptr);
  resized = 0;
  inuse = false;
}

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::open(const Options& options, std::string& error) {
  auto t = std::make_unique<CursesScreen>();
  if (!t->start(options, error)) return nullptr;
  return t;
}

}  // namespace quolan
