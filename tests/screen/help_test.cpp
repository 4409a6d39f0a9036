/*
 * Runs the help viewer against scripted keys and checks the pages it showed, the keys it took and
 * the screen it left behind. The fixture draws a known screen, saves it with its cursor, and
 * records a copy of each page the terminal is given. A test then writes a help file, queues keys
 * and calls givehelp; a key still pending afterwards shows that no more were taken than needed.
 * Other tests call the page builder, the file search and screencopy directly. Queue the keys
 * before givehelp, which waits for them itself.
 */
#include "screen/help.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "support/fixture.h"
#include "support/script_terminal.h"

namespace quolan::test {
namespace {

namespace fs = std::filesystem;

// Longer than the notice, so that its end shows what the notice leaves.
constexpr const char* kMessage = "an earlier message, longer than the notice";

// A page the terminal was shown.
struct Shot {
  // Held by value, since the live page goes on changing after the terminal was shown it.
  ScreenBuffer page;
  CursorState cursor;
  int64_t at;
};

// Reads a recorded page, where the fixture's row reads the live one. The default count is 80
// columns, so pages of a larger terminal need theirs passed.
std::string rowof(const ScreenBuffer& p, int r, int col = 0, int count = kCols) {
  std::string s;
  for (int c = col; c < col + count; ++c) s += char(p.ch(r, c));
  return s;
}

// Attributes are the odd bytes of the character and attribute pairs. It looks at 25 by 80 cells,
// so it fits only pages of that size.
bool allattr(const ScreenBuffer& p, int a) {
  for (int i = 0; i < kRows * kCols; ++i)
    if (p.bytes[i * 2 + 1] != a) return false;
  return true;
}

// Needs s to be at most kCols long: the subtraction is unsigned and would wrap to a huge count.
std::string padded(const std::string& s) { return s + std::string(kCols - s.size(), ' '); }

std::string numberedlines(int n) {
  std::string s;
  char line[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "line %02d\r\n", i);
    s += line;
  }
  return s;
}

class Help : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    begin(true);
  }
  // A screen to come back to: a frame, text in several attributes, and the
  // cursor in an insert-mode shape somewhere in the middle.
  void begin(bool colour) {
    // Comes first, because the attributes used below depend on it. It also drops keys left over
    // from an earlier round: the loops that leave one untaken still expect exactly one pending the
    // next time.
    start(colour);
    // A test that calls begin again counts its pages from zero.
    shots_.clear();
    term_.onpresent = [this](const ScreenBuffer& p, const CursorState& c) {
      shots_.push_back({p, c, clock().now()});
    };
    putstring(0x70, 0, 0, kMessage);
    drawbox(4, 19, 6, 23);
    putstring(app.valueattr, 10, 5, "under the help");
    putstring(app.windowattr, 24, 70, "bottom");
    setcursor(12, 34);
    cursortype(0, 3, 13);
    // Saved last, after the whole screen is drawn, as expectrestored compares with exactly this.
    before_ = page();
    cursorbefore_ = cursor();
  }
  // Shares its name with the namespace of key codes; keys::esc still compiles, as a name before ::
  // is never looked up as a function.
  WatchedTerminal& keys() { return term_; }
  // Compares with the latest begin, so anything drawn between that and givehelp would count as a
  // difference.
  void expectrestored() {
    EXPECT_EQ(std::memcmp(page().bytes.data(), before_.bytes.data(), before_.size()), 0);
    EXPECT_EQ(cursor().row, cursorbefore_.row);
    EXPECT_EQ(cursor().col, cursorbefore_.col);
    EXPECT_EQ(cursor().hidden, cursorbefore_.hidden);
    EXPECT_EQ(cursor().start, cursorbefore_.start);
    EXPECT_EQ(cursor().end, cursorbefore_.end);
  }
  const std::vector<Shot>& shots() { return shots_; }

  TempDir dir_;
  std::vector<Shot> shots_;
  ScreenBuffer before_;
  CursorState cursorbefore_;
};

// Thirty lines make a page of 25 and one of 5, and each page takes one key of whatever kind.
TEST_F(Help, ThirtyLinesGiveTwoPagesAndTheScreenComesBack) {
  writefile("h.hlp", numberedlines(30));
  keys().key(keys::esc, kMs).key(keys::f1, kMs).key('z', kMs);
  EXPECT_EQ(givehelp("h.hlp"), 0);
  ASSERT_EQ(shots().size(), 2u);
  const ScreenBuffer& first = shots()[0].page;
  const ScreenBuffer& second = shots()[1].page;
  char line[32];
  for (int r = 0; r < 25; ++r) {
    std::snprintf(line, sizeof line, "line %02d", r);
    EXPECT_EQ(rowof(first, r), padded(line)) << r;
  }
  for (int r = 0; r < 5; ++r) {
    std::snprintf(line, sizeof line, "line %02d", 25 + r);
    EXPECT_EQ(rowof(second, r), padded(line)) << r;
  }
  for (int r = 5; r < 25; ++r) EXPECT_EQ(rowof(second, r), padded("")) << r;
  EXPECT_TRUE(allattr(first, app.clearattr));
  EXPECT_TRUE(allattr(second, app.clearattr));
  for (const auto& s : shots()) {
    EXPECT_EQ(s.cursor.row, 24);
    EXPECT_EQ(s.cursor.col, 0);
  }
  // ESC on the first page turned it; the second key ended the help.
  EXPECT_EQ(keys().pending(), 1u);
  expectrestored();
}

TEST_F(Help, ExactlyTwentyFiveLinesAreOnePage) {
  writefile("h.hlp", numberedlines(25));
  keys().key('a', kMs).key('b', kMs);
  givehelp("h.hlp");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(rowof(shots()[0].page, 24), padded("line 24"));
  EXPECT_EQ(keys().pending(), 1u);
  expectrestored();
}

TEST_F(Help, EmptyTextShowsNothingAndWaitsForNoKey) {
  // A Ctrl-Z first ends the text before it begins.
  for (const char* text : {"", "\x1A",
                           "\x1A"
                           "after\r\n"}) {
    writefile("empty.hlp", text);
    keys().key('a', kMs);
    givehelp("empty.hlp");
    EXPECT_TRUE(shots().empty());
    EXPECT_EQ(keys().pending(), 1u);
    expectrestored();
    // Draws the screen anew and clears the untaken 'a' for the next text.
    begin(true);
  }
}

TEST_F(Help, CtrlZInTheMiddleEndsTheText) {
  writefile("h.hlp", "one\r\ntwo\r\nth\x1Aree\r\nfour\r\n");
  keys().key('a', kMs);
  givehelp("h.hlp");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_EQ(rowof(shots()[0].page, 0), padded("one"));
  EXPECT_EQ(rowof(shots()[0].page, 1), padded("two"));
  // The part of the line before Ctrl-Z still makes a row; "ree" and all after it are dropped.
  EXPECT_EQ(rowof(shots()[0].page, 2), padded("th"));
  EXPECT_EQ(rowof(shots()[0].page, 3), padded(""));
}

TEST_F(Help, LongLinesComeInPiecesOf240ShowingTheFirst80OfEach) {
  std::string l100, l300, l240;
  for (int i = 0; i < 100; ++i) l100 += char('A' + i % 26);
  for (int i = 0; i < 300; ++i) l300 += char('a' + i % 26);
  for (int i = 0; i < 240; ++i) l240 += char('0' + i % 10);
  // Rows expected: one for the 100 characters, two for the 300 (pieces of 240 and 60), one for the
  // 240, then "last" in row 4.
  writefile("h.hlp", l100 + "\r\n" + l300 + "\r\n" + l240 + "\r\nlast\r\n");
  keys().key('a', kMs);
  givehelp("h.hlp");
  ASSERT_EQ(shots().size(), 1u);
  const ScreenBuffer& p = shots()[0].page;
  EXPECT_EQ(rowof(p, 0), l100.substr(0, 80));
  EXPECT_EQ(rowof(p, 1), l300.substr(0, 80));
  EXPECT_EQ(rowof(p, 2), padded(l300.substr(240)));
  // A line of exactly one piece is one row: no empty row after it.
  EXPECT_EQ(rowof(p, 3), l240.substr(0, 80));
  EXPECT_EQ(rowof(p, 4), padded("last"));
  EXPECT_EQ(rowof(p, 5), padded(""));
}

TEST_F(Help, EveryByteButTheLineEndShowsAsItsGlyph) {
  // Tab, control codes, box drawing, NUL and a lone CR are glyphs; a lone LF
  // ends a line like CR LF does; blank lines are blank rows.
  writefile("h.hlp", std::string("\tA\x01\xB3\xDB", 5) + std::string(1, '\0') +
                         "Z\rq\n\r\nlf only\n" + "\xC9\xCD\xBB\r\n");
  keys().key('a', kMs);
  givehelp("h.hlp");
  ASSERT_EQ(shots().size(), 1u);
  const ScreenBuffer& p = shots()[0].page;
  // NUL and the lone CR each take a cell without ending the row; the closing blank shows that the
  // LF after q took none.
  const uint8_t glyphs[] = {0x09, 'A', 0x01, 0xB3, 0xDB, 0x00, 'Z', 0x0D, 'q', ' '};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(p.ch(0, c), glyphs[c]) << c;
  EXPECT_EQ(rowof(p, 1), padded(""));
  EXPECT_EQ(rowof(p, 2), padded("lf only"));
  EXPECT_EQ(rowof(p, 3), padded("\xC9\xCD\xBB"));
  EXPECT_TRUE(allattr(p, app.clearattr));
}

TEST_F(Help, MonochromePagesUseTheMonochromeAttribute) {
  begin(false);
  writefile("h.hlp", "mono\r\n");
  keys().key('a', kMs);
  givehelp("h.hlp");
  ASSERT_EQ(shots().size(), 1u);
  // The number itself, not app.clearattr, so that a wrong colour scheme cannot agree with itself.
  EXPECT_TRUE(allattr(shots()[0].page, 0x07));
  expectrestored();
}

TEST_F(Help, MissingFileShowsTheNoticeForTwoSecondsThenBlanksRowZero) {
  keys().key('a', kMs);
  const int64_t t0 = clock_.now();
  EXPECT_EQ(givehelp("nothere.hlp"), 0);
  const double ticks = double(clock_.now() - t0) * 1193182.0 / 65536.0 / 1e9;
  // The notice lasts 36 ticks, about 1.98 s, less the part of the first tick already gone.
  EXPECT_GT(ticks, 35);
  EXPECT_LE(ticks, 36 + 1e-6);
  ASSERT_FALSE(shots().empty());
  const ScreenBuffer& shown = shots()[0].page;
  EXPECT_EQ(rowof(shown, 0, 0, 31), " Sorry.  No help is available. ");
  for (int c = 0; c < 31; ++c) EXPECT_EQ(shown.attr(0, c), app.messageattr) << c;
  // The notice covers columns 0 to 30 of the 42-character message, so its last 11 characters
  // remain visible.
  EXPECT_EQ(rowof(shown, 0, 31, 11), std::string(kMessage).substr(31));
  // Afterwards row 0 is blank in clearattr and the rest is untouched.
  EXPECT_EQ(row(0), padded(""));
  EXPECT_TRUE(attrs(0, 0, 80, app.clearattr));
  // Skips row 0, which is 80 cells of two bytes, or 160 bytes.
  EXPECT_EQ(
      std::memcmp(page().bytes.data() + 160, before_.bytes.data() + 160, before_.size() - 160), 0);
  EXPECT_EQ(cursor().row, 12);
  EXPECT_EQ(cursor().col, 34);
  // Time alone ended the notice; the key is left for the caller.
  EXPECT_EQ(keys().pending(), 1u);
}

TEST_F(Help, DirectoriesAndDevicesAreNoHelpFiles) {
  fs::create_directory("dir.hlp");
  for (const char* name : {"dir.hlp", "", "/dev/null"}) {
    givehelp(name);
    // A blank row means the notice came and went. Had /dev/null been read as a text without lines,
    // kMessage would still stand here.
    EXPECT_EQ(row(0), padded("")) << name;
    begin(true);
  }
}

// A failing allocator that counts what it hands out and gets back.
struct Heap {
  // Calls count from 1 and failat names the one to fail; with 0 none does, as calls is raised
  // before the comparison.
  static inline int calls = 0, failat = 0;
  // Buffers handed out and not yet returned; empty at the end means nothing leaked.
  static inline std::set<void*> live;
  static inline int badfrees = 0;
  static void* alloc(size_t n) {
    if (++calls == failat) return nullptr;
    void* p = std::malloc(n);
    live.insert(p);
    return p;
  }
  static void release(void* p) {
    // Counts a second release of the same buffer, and also a release of the null pointer that a
    // failed call gave.
    if (!live.erase(p)) ++badfrees;
    std::free(p);
  }
};

TEST_F(Help, FailedAllocationIsReportedAndEveryBufferReleasedOnce) {
  writefile("h.hlp", "text\r\n");
  // With 1 there is nothing to give back; with 2 the first buffer is already held and must be
  // released.
  for (int failat : {1, 2}) {
    begin(true);
    Heap::calls = 0;
    Heap::failat = failat;
    Heap::badfrees = 0;
    screen().helpalloc = Heap::alloc;
    screen().helpfree = Heap::release;
    keys().key(keys::f10, kMs).key('x', kMs);
    givehelp("h.hlp");
    // After a failure no further allocation is tried.
    EXPECT_EQ(Heap::calls, failat);
    EXPECT_TRUE(Heap::live.empty()) << failat;
    EXPECT_EQ(Heap::badfrees, 0);
    // The report waited for one key; no page was shown.
    EXPECT_EQ(keys().pending(), 1u);
    ASSERT_EQ(shots().size(), 1u);
    EXPECT_EQ(rowof(shots()[0].page, 0, 0, 14), " System error ");
    // Read from the live page after the return: the report stays in row 0, while the rows below
    // and the cursor are as before.
    EXPECT_EQ(row(0, 15, 19), "**Malloc givehelp()");
    EXPECT_EQ(row(0, 58, 21), " Press any key to end");
    EXPECT_EQ(
        std::memcmp(page().bytes.data() + 160, before_.bytes.data() + 160, before_.size() - 160),
        0);
    EXPECT_EQ(cursor().row, 12);
    EXPECT_EQ(cursor().col, 34);
  }
}

TEST_F(Help, ScreencopyTakesAndPutsTheWholePage) {
  ScreenBuffer b;
  // Mode 0 copies the page into the buffer, mode 1 the buffer onto the page.
  screencopy(b, 0);
  EXPECT_EQ(std::memcmp(b.bytes.data(), page().bytes.data(), b.size()), 0);
  for (int i = 0; i < kRows * kCols; ++i) {
    // The character wraps at 256, so with 80 columns neighbouring rows differ and a shifted row
    // would show.
    b.bytes[i * 2] = uint8_t(i);
    b.bytes[i * 2 + 1] = 0x4E;
  }
  // Shows anything outstanding first, so that the count taken next can rise only through the copy.
  presentnow();
  const int presented = keys().presents();
  screencopy(b, 1);
  EXPECT_EQ(std::memcmp(b.bytes.data(), page().bytes.data(), b.size()), 0);
  presentnow();  // the copy reaches the terminal
  EXPECT_EQ(keys().presents(), presented + 1);
}

TEST_F(Help, PlainNamesAreLookedUpInTheCurrentDirectoryThenEachPlace) {
  fs::create_directories("a");
  fs::create_directories("b");
  const std::vector<std::string> dirs = {(dir_.path() / "a").string(), "",
                                         (dir_.path() / "b").string()};
  // Each file holds the name of its place, so the text read tells which one was opened.
  auto source = [&](const char* name) -> std::string {
    FILE* f = openhelpfile(name, dirs);
    if (!f) return "none";
    char buf[16] = {};
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
    return buf;
  };
  // Files are added from the last place to the first, and each new one must win over those already
  // there.
  writefile("b/x.hlp", "b");
  EXPECT_EQ(source("x.hlp"), "b");
  writefile("a/x.hlp", "a");
  EXPECT_EQ(source("x.hlp"), "a");
  writefile("x.hlp", "cwd");
  EXPECT_EQ(source("x.hlp"), "cwd");
  // A name with a directory part is taken only as it is given.
  writefile("b/sub.hlp", "b");
  fs::create_directories("a/deep");
  writefile("a/deep/y.hlp", "a");
  // The directory part is neither stripped, though b/sub.hlp exists, nor joined to a search place,
  // though a/deep/y.hlp exists; the last name works from the current directory.
  EXPECT_EQ(source("sub/sub.hlp"), "none");
  EXPECT_EQ(source("deep/y.hlp"), "none");
  EXPECT_EQ(source("a/deep/y.hlp"), "a");
}

TEST_F(Help, TheOtherPlacesAreBesideTheProgramThenTheInstalledOne) {
  const std::vector<std::string> dirs = helpdirs();
  ASSERT_EQ(dirs.size(), 3u);
  const fs::path exedir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(fs::path(dirs[0]), exedir / "help");
  // The installed place seen from the binary (an install under another
  // --prefix), then as configured.
  EXPECT_EQ(dirs[1].rfind(exedir.string() + "/", 0), 0u);
  // Normalising works on the text of the path alone, so the directory need not exist when the
  // tests run.
  EXPECT_EQ(fs::path(dirs[1]).lexically_normal().filename(), fs::path(dirs[2]).filename());
  EXPECT_TRUE(fs::path(dirs[2]).is_absolute());
}

TEST_F(Help, PageBuilderPadsTheLastPage) {
  // 51 lines are 25, 25 and 1, which leaves 24 rows to pad on the third page.
  const std::string text = numberedlines(51);
  const auto pages =
      helppages(reinterpret_cast<const uint8_t*>(text.data()), text.size(), app.clearattr);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(rowof(pages[2], 0), padded("line 50"));
  for (int r = 1; r < 25; ++r) EXPECT_EQ(rowof(pages[2], r), padded(""));
  EXPECT_TRUE(helppages(nullptr, 0, 0x17).empty());
  // A last line without a line end still counts.
  EXPECT_EQ(helppages(reinterpret_cast<const uint8_t*>("x"), 1, 0x17).size(), 1u);
}

// The row a 24-row terminal leaves out of a help page: its lowest blank
// row, else its last.
TEST_F(Help, EachPageNamesItsLowestBlankRowAsTheOneAShortTerminalLeavesOut) {
  struct Case {
    const char* what;
    int lines;                // of the text, one page or less
    std::vector<int> blank;   // the lines that are empty
    std::vector<int> spaces;  // the lines of blanks only
    // The expected row, counted from 0 at the top; the lowest blank row on the screen is the one
    // with the highest number.
    int spare;
  };
  // Of the blank rows 5, 19 and 23 the answer is 23. The two cases of 24 differ in reason: one has
  // no blank row and gives up its last, the other ends after row 9 and row 24 is itself blank.
  const Case cases[] = {
      {"empty lines in the middle, text in the last", 25, {5, 19, 23}, {}, 23},
      {"a line of blanks is blank too", 25, {}, {20}, 20},
      {"no blank row", 25, {}, {}, 24},
      {"a short page: the rows after the text", 10, {3}, {}, 24},
  };
  auto among = [](const std::vector<int>& v, int r) {
    return std::find(v.begin(), v.end(), r) != v.end();
  };
  for (const Case& c : cases) {
    std::string text;
    for (int r = 0; r < c.lines; ++r)
      text += (among(c.blank, r)    ? ""
               : among(c.spaces, r) ? "      "
                                    : "text " + std::to_string(r)) +
              std::string("\r\n");
    const auto pages =
        helppages(reinterpret_cast<const uint8_t*>(text.data()), text.size(), app.clearattr);
    ASSERT_EQ(pages.size(), 1u) << c.what;
    EXPECT_EQ(pages[0].spare, c.spare) << c.what;
  }
}

TEST_F(Help, APageTakesTheTopLeftOfALargerTerminalAndTheScreenComesBackAsItWas) {
  writefile("h.hlp", numberedlines(30));
  term_.setsize(40, 120);
  // Three showings result: page one and page two at 40 by 120, then page two again after the
  // resize, which does not count as the key that ends the help.
  keys().key(keys::esc, kMs).resize(30, 100, kMs).key('z', kMs);
  EXPECT_EQ(givehelp("h.hlp"), 0);
  ASSERT_EQ(shots().size(), 3u);
  EXPECT_EQ(shots()[0].page.rows, 40);
  EXPECT_EQ(shots()[0].page.cols, 120);
  EXPECT_EQ(rowof(shots()[0].page, 24, 0, 120), "line 24" + std::string(113, ' '));
  EXPECT_EQ(rowof(shots()[0].page, 25, 0, 120), std::string(120, ' '));
  // The size changed under the second page: it is drawn again at the new one.
  EXPECT_EQ(shots()[2].page.rows, 30);
  EXPECT_EQ(shots()[2].page.cols, 100);
  EXPECT_EQ(rowof(shots()[2].page, 0, 0, 100), "line 25" + std::string(93, ' '));
  EXPECT_EQ(keys().pending(), 0u);
  // The bytes must match the saved page in its 80-column layout, although the terminal is now 30
  // by 100.
  expectrestored();
}

}  // namespace
}  // namespace quolan::test
