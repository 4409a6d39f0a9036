// The send and capture dialogs of F7 and F8 in virtual time: their screen,
// every key of the name field, the replace-or-append question, and the
// files as the main loop then sends and captures them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "serial/serial.h"
#include "support/fixture.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"

namespace quolan::test {
namespace {

namespace fs = std::filesystem;
using namespace keys;
using namespace layout;

// Feeds scripted keys to the two file dialogs and checks the screen rows, the streams in app and
// the files on disk. Keys are queued before a dialog is called; what shows while it is open is
// sampled by term_.onkey, which sees the screen as it is before that key acts, so sample n shows
// the effect of keys 0 to n-1. FileDialogs starts each test with empty remembered names, and its
// send() and capture() check that the dialog returned 0 and used up the script. FilesInTheLoop
// goes through commdisplay() instead, with a scripted port as the far end.
const std::string kLegend =
    "F1 -help   F2 -close file   \x11--\x10 -move cursor   ESC -forget it   \x11\xC4\xD9,F10 -OK";
// Ends in blanks because the answer letter is shown inside this width: the tests expect the first
// kAnswerCol characters and then the letter.
const std::string kQuestion =
    "File already exists.  Press <R> to replace or <A> to append to it?   ";

// The count includes the dot entries and the descriptor opendir() itself holds, so the number
// means nothing alone; compare two calls, where these extras cancel out.
int openfds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Reads from the stream's present position, not from the start, and leaves it at the end. The int
// keeps a 0xFF byte distinct from EOF.
std::string readall(FILE* f) {
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
  return s;
}

// The menu entries the dialogs mark while open.
constexpr int kSendEntry = menurow(7), kCaptureEntry = menurow(8);

class FileDialogs : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    serreset();
    serusevirtualtime(true);
    drawpanel();
    drawmenu();
    // The dialogs keep their last names from one call to the next.
    term_.key(f2);
    sendfiledialog();
    term_.key(f2);
    capturedialog();
    setcursor(kDataWindow.top, kDataWindow.left);
  }
  void TearDown() override {
    serreset();
    serusevirtualtime(false);
    ScreenTest::TearDown();
  }
  void script(const std::vector<KeyCode>& ks) {
    for (KeyCode k : ks) term_.key(k);
  }
  void script(const std::string& s) { term_.text(s); }
  void send(const std::vector<KeyCode>& ks) {
    script(ks);
    sendfiledialog();
    EXPECT_EQ(term_.pending(), 0u) << "keys left over";
  }
  void capture(const std::vector<KeyCode>& ks) {
    script(ks);
    capturedialog();
    EXPECT_EQ(term_.pending(), 0u) << "keys left over";
  }
  // Type a name into the field that is open next.
  std::vector<KeyCode> typed(const std::string& s, std::vector<KeyCode> after = {enter}) {
    std::vector<KeyCode> v(s.begin(), s.end());
    v.insert(v.end(), after.begin(), after.end());
    return v;
  }
  std::string sendhalf() { return row(kFileRow, kSendHalf.from, kHalfWidth); }
  std::string capturehalf() { return row(kFileRow, kCaptureHalf.from, kHalfWidth); }
  bool blankhalf(const FileHalf& h) {
    return row(kFileRow, h.from, kHalfWidth) == std::string(kHalfWidth, ' ') &&
           attrs(kFileRow, h.from, kHalfWidth, app.clearattr);
  }
  // The name in a dialog's field, without the blanks after it.
  std::string field(const FileHalf& h) { return trimmed(row(kFileRow, h.fieldcol, kNameWidth)); }
  void closecapture() {
    std::fclose(app.capturefile);
    app.capturefile = nullptr;
  }

  TempDir dir_;
};

// Each dialog: its menu entry, caption, field and legend while it is open,
// and everything as it was after ESC.
struct DialogCase {
  const char* what;
  int entryrow;
  const char* entry;
  const char* caption;
  FileHalf half;
  bool send;
};
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.what; }

class FileDialogLook : public FileDialogs, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(FileDialogLook, ShowsItsCaptionFieldAndLegendAndPutsEverythingBack) {
  const DialogCase& c = GetParam();
  // The widths are pinned because 76 is written out in the checks below. Each hex escape in the
  // legend is one byte and one cell.
  ASSERT_EQ(kLegend.size(), 76u);
  ASSERT_EQ(kQuestion.size(), 69u);
  const int entry = int(std::strlen(c.entry)), caption = int(std::strlen(c.caption));
  bool drawn = false;
  // The script is a single ESC, so this samples the open dialog once, just before it closes.
  term_.onkey = [&](KeyCode) {
    drawn = row(c.entryrow, kMenuEntryCol, entry) == c.entry &&
            attrs(c.entryrow, kMenuEntryCol, entry, app.labelattr) &&
            row(kFileRow, c.half.captioncol, caption) == c.caption &&
            attrs(kFileRow, c.half.captioncol, caption, app.labelattr) &&
            attrs(kFileRow, c.half.fieldcol, kNameWidth, app.inverseattr) &&
            row(kLegendRow, kLegendCol, 76) == kLegend &&
            attrs(kLegendRow, kLegendCol, 76, app.labelattr) && cursor().row == kFileRow &&
            cursor().col == c.half.fieldcol;
  };
  if (c.send)
    send({esc});
  else
    capture({esc});
  EXPECT_TRUE(drawn);
  EXPECT_EQ(row(c.entryrow, kMenuEntryCol, entry), c.entry);
  EXPECT_TRUE(attrs(c.entryrow, kMenuEntryCol, entry, app.valueattr));
  EXPECT_EQ(row(kLegendRow), std::string(kPageWidth, ' '));
  EXPECT_TRUE(blankhalf(c.half));
  EXPECT_EQ(cursor().row, kDataWindow.top);
  EXPECT_EQ(cursor().col, kDataWindow.left);
}

// The generator turns `what` into the end of the test name, so it must be unique and contain no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Dialogs, FileDialogLook,
                         ::testing::Values(DialogCase{"send", kSendEntry, "-Send",
                                                      "Send File:", kSendHalf, true},
                                           DialogCase{"capture", kCaptureEntry, "-Capture",
                                                      "Save in File:", kCaptureHalf, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileDialogs, AnAcceptedSendNameOpensTheFileAndStaysOnTheFileLine) {
  writefile("DATA.BIN", "payload");
  // Planted so that the blank message row checked below proves the dialog cleared it, not that it
  // was empty from the start.
  putstring(app.windowattr, kMessageRow, 0, "an old message");
  send(typed("data.bin"));
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "payload");
  EXPECT_EQ(row(kFileRow, kSendHalf.captioncol, 10), "Send File:");
  EXPECT_EQ(field(kSendHalf), "DATA.BIN");
  EXPECT_TRUE(attrs(kFileRow, kSendHalf.fieldcol, kNameWidth, app.inverseattr));
  EXPECT_EQ(row(kMessageRow), std::string(kPageWidth, ' '));
  // The next dialog starts from the accepted name; F10 accepts as Enter does.
  std::string shown;
  term_.onkey = [&](KeyCode) { shown = field(kSendHalf); };
  send({f10});
  EXPECT_EQ(shown, "DATA.BIN");
  ASSERT_NE(app.sendfile, nullptr);
}

TEST_F(FileDialogs, ASendNameThatCannotBeOpenedStaysInTheDialogUntilCorrected) {
  writefile("A.BIN", "abc");
  std::vector<std::string> top, fieldseen;
  // NONE is missing, a directory is no file to send; then A.BIN opens.
  fs::create_directory("SUB");
  bool inwindowattr = false;
  term_.onkey = [&](KeyCode) {
    top.push_back(row(kMessageRow, 0, 21));
    fieldseen.push_back(field(kSendHalf));
    // The sixth sample is taken at Home, the first key after the Enter that failed, when the
    // message is up.
    if (top.size() == 6) inwindowattr = attrs(kMessageRow, 0, 21, app.windowattr);
  };
  // Typing overwrites. Home and "sub" turn NONE into SUBE and Del drops the E, which is sample 10.
  // After the second failure the field starts again at its first column, so "a.bin" replaces SUB
  // without another Home.
  send(typed("none", {enter, home, 's', 'u', 'b', del, enter, 'a', '.', 'b', 'i', 'n', enter}));
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "abc");
  EXPECT_EQ(top[5], "Cannot open this file");
  EXPECT_TRUE(inwindowattr);
  EXPECT_EQ(fieldseen[5], "NONE") << "the name stays in the field";
  EXPECT_EQ(fieldseen[10], "SUB");
  EXPECT_EQ(top[11], "Cannot open this file");
  EXPECT_EQ(row(kMessageRow), std::string(kPageWidth, ' '))
      << "a successful open blanks the message line";
  EXPECT_EQ(field(kSendHalf), "A.BIN");
}

TEST_F(FileDialogs, AFailedSendOpenLeavesNoFileBeingSent) {
  writefile("A.BIN", "abc");
  send(typed("a.bin"));
  ASSERT_NE(app.sendfile, nullptr);
  bool message = false;
  term_.onkey = [&](KeyCode k) {
    if (k == esc)
      message = row(kMessageRow, 0, 21) == "Cannot open this file" &&
                attrs(kMessageRow, 0, 21, app.windowattr);
  };
  // 'x' over the first letter turns the remembered A.BIN into X.BIN, which does not exist.
  send({home, 'x', enter, esc});
  EXPECT_TRUE(message);
  // The old file is given up even though the new name failed, so ESC afterwards finds nothing
  // being sent and blanks the half.
  EXPECT_EQ(app.sendfile, nullptr);
  EXPECT_TRUE(blankhalf(kSendHalf));
}

TEST_F(FileDialogs, EmptyNameEscAndF2InTheSendDialog) {
  writefile("A.BIN", "abc");
  send(typed("a.bin"));
  FILE* const sending = app.sendfile;
  ASSERT_NE(sending, nullptr);

  // ESC: the file goes on being sent, the right half is blanked.
  send(typed("other", {esc}));
  EXPECT_EQ(app.sendfile, sending);
  EXPECT_TRUE(blankhalf(kSendHalf));

  // A field of blanks accepted: nothing opened, the file stays open.
  send({del, del, del, del, del, enter});
  // The five Del presses removed the five characters of A.BIN. An empty name differs from a failed
  // one: the stream being sent is left alone.
  EXPECT_EQ(app.sendfile, sending);
  EXPECT_TRUE(blankhalf(kSendHalf));

  // F2 closes the file and empties the name for the next dialog.
  send(typed("a.bin", {f2}));
  EXPECT_EQ(app.sendfile, nullptr);
  EXPECT_TRUE(blankhalf(kSendHalf));
  // Starts as "?" so that an empty result can come only from the hook having seen an empty field.
  std::string shown = "?";
  term_.onkey = [&](KeyCode) { shown = field(kSendHalf); };
  send({esc});
  EXPECT_EQ(shown, "");
}

TEST_F(FileDialogs, SendingANewFileClosesTheOneBeingSent) {
  writefile("A.BIN", "aaaaaaaa");
  writefile("B.BIN", "bbbb");
  send(typed("a.bin"));
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(std::fgetc(app.sendfile), 'a');
  // Counted while the first file is open. One closed and one opened must leave the same number; a
  // forgotten close would make it one higher.
  const int fds = openfds();
  send({home, 'b', enter});
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "bbbb") << "the new file is sent from its start";
  EXPECT_EQ(openfds(), fds) << "the first file was closed";
}

TEST_F(FileDialogs, OtherKeysGoBackToTheFieldAndF1ShowsTheDialogsHelp) {
  writefile("send.hlp", "SEND HELP\r\n");
  writefile("capture.hlp", "CAPTURE HELP\r\n");
  writefile("A.BIN", "abc");
  std::vector<std::string> top;
  std::vector<std::string> fieldseen;
  term_.onkey = [&](KeyCode) {
    top.push_back(row(0, 0, 12));
    fieldseen.push_back(field(kSendHalf));
  };
  // F5 and Up end the field editor and the dialog starts it again, from the
  // last accepted name: what was typed before them is forgotten.
  send({'x', f5, up, f1, ' ', 'a', '.', 'b', 'i', 'n', enter});
  EXPECT_EQ(fieldseen[1], "X");
  EXPECT_EQ(fieldseen[2], "");
  EXPECT_EQ(top[4].substr(0, 9), "SEND HELP");
  EXPECT_EQ(top[5], std::string(12, ' '));
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "abc");

  top.clear();
  term_.onkey = [&](KeyCode) { top.push_back(row(0, 0, 12)); };
  capture({f1, ' ', esc});
  EXPECT_EQ(top[1], "CAPTURE HELP");
}

TEST_F(FileDialogs, ANewCaptureFileIsCreatedAndKeepsEveryByteAsReceived) {
  capture(typed("cap.bin"));
  ASSERT_NE(app.capturefile, nullptr);
  EXPECT_EQ(row(kFileRow, kCaptureHalf.captioncol, 13), "Save in File:");
  EXPECT_EQ(field(kCaptureHalf), "CAP.BIN");
  std::string all;
  // All 256 values and then CR LF make 258 bytes, enough to show up a stream that translates line
  // ends or stops at a control character.
  for (int b = 0; b < 256; ++b) all += char(b);
  all += "\r\n";
  for (char c : all) std::fputc(static_cast<unsigned char>(c), app.capturefile);
  closecapture();
  EXPECT_EQ(readfile("CAP.BIN"), all);
}

// One way to answer the question, and the file content that proves which way the answer was taken.
struct Answer {
  const char* what;
  std::vector<KeyCode> keys;  // at the question
  const char* content;        // of the file afterwards, after writing "new"
};

TEST_F(FileDialogs, TheReplaceOrAppendQuestion) {
  // clang-format off
  const Answer answers[] = {
      {"the first answer is R: Enter replaces", {enter}, "new"},
      {"F10 takes the letter shown", {f10}, "new"},
      {"a shows A and Enter appends", {'a', enter}, "oldnew"},
      {"x asks again, then a appends", {'x', enter, 'a', enter}, "oldnew"},
      {"digits do nothing, r replaces", {'7', 'r', enter}, "new"},
      {"a cursor key asks again", {'a', up, enter}, "oldnew"},
  };
  // clang-format on
  for (const Answer& a : answers) {
    // Written again on each pass, since the pass before has replaced or extended it.
    writefile("OLD.TXT", "old");
    std::vector<std::string> top;
    term_.onkey = [&](KeyCode) { top.push_back(row(kMessageRow, 0, int(kQuestion.size()))); };
    std::vector<KeyCode> ks = typed("old.txt");
    ks.insert(ks.end(), a.keys.begin(), a.keys.end());
    capture(ks);
    ASSERT_NE(app.capturefile, nullptr) << a.what;
    // "old.txt" and Enter are keys 0 to 7, so sample 8 is the question before its first answer. It
    // shows R also after a pass that ended with A: the letter is not remembered between calls.
    EXPECT_EQ(top[8], kQuestion.substr(0, kAnswerCol) + "R") << a.what;
    std::fputs("new", app.capturefile);
    closecapture();
    EXPECT_EQ(readfile("OLD.TXT"), a.content) << a.what;
    EXPECT_EQ(row(kMessageRow), std::string(kPageWidth, ' ')) << a.what;
    EXPECT_EQ(field(kCaptureHalf), "OLD.TXT");
  }
}

TEST_F(FileDialogs, TheQuestionIsAskedInTheWindowAttributeAndAWrongLetterAsksWithTheLetterAlone) {
  writefile("OLD.TXT", "old");
  std::vector<std::string> top;
  bool questionattr = false;
  term_.onkey = [&](KeyCode k) {
    top.push_back(row(kMessageRow));
    if (k == 'x') questionattr = attrs(kMessageRow, 0, kAnswerCol, app.windowattr);
  };
  // Thirteen keys: 'x' is key 8 and the Enters that try it are keys 9 and 10. Sample 9 still has
  // the question with X in it; from sample 10 the text is gone and just the letter remains, until
  // 'a' at key 11.
  capture(typed("old.txt", {enter, 'x', enter, enter, 'a', enter}));
  ASSERT_EQ(top.size(), 13u);
  const std::string after(kPageWidth - kAnswerCol - 1, ' ');
  EXPECT_EQ(top[8], kQuestion.substr(0, kAnswerCol) + "R" + after);
  EXPECT_TRUE(questionattr);
  EXPECT_EQ(top[9], kQuestion.substr(0, kAnswerCol) + "X" + after);
  EXPECT_EQ(top[10], std::string(kAnswerCol, ' ') + "X" + after);
  EXPECT_EQ(top[11], top[10]) << "X is no answer: Enter asks again";
  ASSERT_NE(app.capturefile, nullptr);
  std::fputs("+", app.capturefile);
  closecapture();
  EXPECT_EQ(readfile("OLD.TXT"), "old+");
}

TEST_F(FileDialogs, EscAtTheQuestionLeavesTheFileUntouchedAndReturnsToTheField) {
  writefile("OLD.TXT", "old");
  std::vector<std::string> fieldseen;
  term_.onkey = [&](KeyCode) { fieldseen.push_back(field(kCaptureHalf)); };
  capture(typed("old.txt", {enter, esc, esc}));
  EXPECT_EQ(app.capturefile, nullptr);
  EXPECT_EQ(readfile("OLD.TXT"), "old");
  EXPECT_EQ(fieldseen[9], "OLD.TXT") << "back in the field with the name";
  EXPECT_TRUE(blankhalf(kCaptureHalf)) << "ESC with no capture file blanks the left half";
}

// ESC at the question closed the running capture: CAPA.LOG stopped growing.
// Neither ESC there nor a name that does not open touches it; the file line
// and the field's next start show the file still in use.
TEST_F(FileDialogs, EscAtTheQuestionOrAFailedOpenKeepsTheRunningCapture) {
  writefile("CAPB.LOG", "b");
  // Over the name in the field, from its start.
  auto over = [&](const std::string& name, std::vector<KeyCode> after) {
    std::vector<KeyCode> ks = typed(name, after);
    ks.insert(ks.begin(), home);
    return ks;
  };
  const struct {
    const char* what;
    std::vector<KeyCode> keys;
  } cases[] = {
      {"ESC at the question", over("capb.log", {enter, esc, esc})},
      {"a name that cannot be opened", over("nodir/x.log", {enter, esc})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    capture(typed("capa.log"));
    FILE* const running = app.capturefile;
    ASSERT_NE(running, nullptr);
    std::fputs("one", app.capturefile);
    capture(c.keys);
    EXPECT_EQ(app.capturefile, running);
    std::fputs("two", app.capturefile);
    std::fflush(app.capturefile);
    EXPECT_EQ(readfile("CAPA.LOG"), "onetwo");
    EXPECT_EQ(readfile("CAPB.LOG"), "b");
    EXPECT_EQ(field(kCaptureHalf), "CAPA.LOG");
    EXPECT_EQ(row(kFileRow, kCaptureHalf.captioncol, 13), "Save in File:");
    std::string startsfrom = "?";
    term_.onkey = [&](KeyCode) { startsfrom = field(kCaptureHalf); };
    capture({esc});
    term_.onkey = nullptr;
    EXPECT_EQ(startsfrom, "CAPA.LOG");
    capture({f2});
    std::filesystem::remove("CAPA.LOG");
  }
}

TEST_F(FileDialogs, ACaptureNameThatCannotBeOpenedStaysInTheDialog) {
  std::vector<std::string> top;
  term_.onkey = [&](KeyCode) { top.push_back(row(kMessageRow, 0, 21)); };
  capture(typed("nodir/x.cap", {enter, esc}));
  EXPECT_EQ(top.back(), "Cannot open this file");
  EXPECT_EQ(app.capturefile, nullptr);
  // Looked for in upper case because that is how a typed name is used; a failed open must not
  // create the directory.
  EXPECT_FALSE(fs::exists("NODIR"));
}

TEST_F(FileDialogs, EmptyNameEscAndF2InTheCaptureDialog) {
  capture(typed("cap.bin"));
  FILE* const capturing = app.capturefile;
  ASSERT_NE(capturing, nullptr);

  // ESC with a file open keeps the line showing the file in use, also after
  // another name was typed and forgotten.
  capture(typed("other", {esc}));
  EXPECT_EQ(app.capturefile, capturing);
  // The half is drawn again from the file in use, so the forgotten OTHER does not stay on the
  // line.
  EXPECT_EQ(row(kFileRow, kCaptureHalf.captioncol, 13), "Save in File:");
  EXPECT_EQ(field(kCaptureHalf), "CAP.BIN");

  // A field of blanks accepted: nothing opened, the file stays open.
  capture({del, del, del, del, del, del, del, enter});
  EXPECT_EQ(app.capturefile, capturing);
  EXPECT_TRUE(blankhalf(kCaptureHalf));

  // F2 closes it; F2 again with none open only empties the name.
  capture({f2});
  EXPECT_EQ(app.capturefile, nullptr);
  EXPECT_TRUE(blankhalf(kCaptureHalf));
  capture(typed("name", {f2}));
  EXPECT_EQ(app.capturefile, nullptr);
  EXPECT_TRUE(blankhalf(kCaptureHalf));
  std::string shown = "?";
  term_.onkey = [&](KeyCode) { shown = field(kCaptureHalf); };
  capture({esc});
  EXPECT_EQ(shown, "");
  EXPECT_TRUE(blankhalf(kCaptureHalf));
}

TEST_F(FileDialogs, NamingTheFileBeingCapturedToAppendsOrStartsAfresh) {
  capture(typed("cap.bin"));
  std::fputs("one", app.capturefile);
  const int fds = openfds();
  // The field already holds CAP.BIN, so Enter accepts it and the question follows. "one" may still
  // sit in the stream's buffer here; the old stream has to be closed, and so flushed, for "two" to
  // land after it.
  capture({enter, 'a', enter});
  EXPECT_EQ(openfds(), fds);
  std::fputs("two", app.capturefile);
  // The capture stays open for the next step, so its buffer is pushed out by hand before the file
  // is read.
  std::fflush(app.capturefile);
  EXPECT_EQ(readfile("CAP.BIN"), "onetwo");
  // The first Enter accepts the name and the second takes the R on offer, which drops "onetwo".
  capture({enter, enter});  // R
  std::fputs("three", app.capturefile);
  closecapture();
  EXPECT_EQ(readfile("CAP.BIN"), "three");
}

TEST_F(FileDialogs, SendingAndCapturingShowBothNames) {
  writefile("A.BIN", "abc");
  capture(typed("cap.bin"));
  // Opened second, so this also shows that the send dialog leaves the capture half as it was.
  send(typed("a.bin"));
  EXPECT_EQ(row(kFileRow, kCaptureHalf.captioncol, 13), "Save in File:");
  EXPECT_EQ(field(kCaptureHalf), "CAP.BIN");
  EXPECT_EQ(row(kFileRow, kSendHalf.captioncol, 10), "Send File:");
  EXPECT_EQ(field(kSendHalf), "A.BIN");
}

// Names are typed in upper case; the files of this system keep theirs.
TEST_F(FileDialogs, NamesFindTheirFilesWhateverTheCase) {
  fs::create_directory("Logs");
  writefile("Logs/data.bin", "lower");
  writefile("Mixed.Bin", "mixed");
  send(typed("logs/data.bin"));
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "lower");
  // "mixed.bin" covers nine of the thirteen characters of LOGS/DATA.BIN; four blanks wipe the rest
  // and are not part of the name.
  send({home, 'm', 'i', 'x', 'e', 'd', '.', 'b', 'i', 'n', ' ', ' ', ' ', ' ', enter});
  ASSERT_NE(app.sendfile, nullptr);
  EXPECT_EQ(readall(app.sendfile), "mixed");

  // An existing file is asked about and appended to under its own name; a
  // new one is made under the typed name.
  capture(typed("logs/data.bin", {enter, 'a', enter}));
  ASSERT_NE(app.capturefile, nullptr);
  std::fputs("+", app.capturefile);
  closecapture();
  EXPECT_EQ(readfile("Logs/data.bin"), "lower+");
  // Twelve characters over the remembered thirteen leave a final N, which Del removes. The
  // directory is matched whatever its case, while the new file takes the upper-case name.
  capture(typed("logs/new.cap", {del, enter}));
  ASSERT_NE(app.capturefile, nullptr);
  closecapture();
  EXPECT_TRUE(fs::exists("Logs/NEW.CAP"));
}

// A FIFO would block the display: on the open, or on a write nobody reads.
TEST_F(FileDialogs, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  // The FIFO exists, so the replace-or-append question comes first and the refusal follows the A.
  // ESC then leaves the field; had the dialog accepted the FIFO, ESC would be left over and fail
  // the check.
  capture(typed("pipe", {enter, 'a', enter, esc}));
  EXPECT_EQ(app.capturefile, nullptr);
  send(typed("pipe", {enter, esc}));
  EXPECT_EQ(app.sendfile, nullptr);
}

// In a shared sticky directory (owned here by the other user, so that the
// kernel's own guard for such links stays out of it), a link another user
// planted under the capture's name is never followed: neither to append to
// root's own file nor, dangling, to make a file where it points.
TEST_F(FileDialogs, ACaptureNeverFollowsALinkPlantedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  constexpr uid_t kOtherUser = 65534;
  fs::create_directory("SHARED");
  ASSERT_EQ(chown("SHARED", kOtherUser, kOtherUser), 0);
  fs::permissions("SHARED", fs::perms(01777));
  writefile("SECRET", "root only\n");
  fs::permissions("SECRET", fs::perms(0600));
  for (const char* link : {"SHARED/CAP.LOG", "SHARED/NEW.LOG"}) {
    fs::create_symlink(link == std::string("SHARED/CAP.LOG") ? "../SECRET" : "../MADE", link);
    ASSERT_EQ(lchown(link, kOtherUser, kOtherUser), 0);
  }
  std::vector<std::string> top;
  term_.onkey = [&](KeyCode) { top.push_back(row(kMessageRow, 0, 21)); };
  capture(typed("shared/cap.log", {enter, 'a', enter, esc}));
  EXPECT_EQ(top.back(), "Cannot open this file");
  EXPECT_EQ(app.capturefile, nullptr);
  capture(typed("shared/new.log", {enter, esc}));
  EXPECT_EQ(top.back(), "Cannot open this file");
  EXPECT_EQ(app.capturefile, nullptr);
  EXPECT_EQ(readfile("SECRET"), "root only\n");
  EXPECT_FALSE(fs::exists("MADE"));
}

// The main loop on a scripted port: what it captures and what it sends.
class FilesInTheLoop : public FileDialogs {
 protected:
  void SetUp() override {
    FileDialogs::SetUp();
    // Mapped after the base SetUp(), whose serreset() comes before the scripted device is put on
    // the port.
    peer_ = &sermapscripted(0);
  }
  ScriptedPeer* peer_ = nullptr;
};

TEST_F(FilesInTheLoop, ACapturedCrLfKeepsBothBytesAndEveryValueArrivesUnchanged) {
  std::string all = "line\r\n";
  for (int b = 0; b < 256; ++b) all += char(b);
  term_.key(f8, 50 * kMs);
  term_.text("cap.bin");
  term_.key(enter);
  // The second argument is the wait before the key. The 262 bytes need a little over two seconds
  // at about 120 a second, so F10 comes after the last one.
  term_.key(f10, 4000 * kMs);
  bool sent = false;
  term_.onkey = [&](KeyCode k) {
    // The bytes leave the far end as the name is accepted; `sent` keeps a further Enter from
    // sending them again.
    if (k == enter && !sent) {
      peer_->send(all);
      sent = true;
    }
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(readfile("CAP.BIN"), all);
  EXPECT_EQ(readfile("CAP.BIN").substr(4, 2), std::string("\x0D\x0A", 2));
}

TEST_F(FilesInTheLoop, AppendingKeepsWhatTheFileHeld) {
  writefile("LOG.TXT", "before|");
  term_.key(f8, 50 * kMs);
  term_.text("log.txt");
  term_.key(enter).key('a').key(enter);
  term_.key(f10, 2000 * kMs);
  term_.onkey = [&](KeyCode k) {
    // Sent while the question is still open, one key before the Enter that confirms it, so the
    // bytes start arriving before the file is ready and must still end up in it.
    if (k == 'a') peer_->send("after");
  };
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(readfile("LOG.TXT"), "before|after");
}

TEST_F(FilesInTheLoop, ANewSendFileReplacesTheOneBeingSentFromItsStart) {
  const std::string a(3000, 'a');
  writefile("A.BIN", a);
  writefile("B.BIN", "the second file");
  // 1200 baud: about 120 bytes a second, so A is still going after 2 s.
  term_.key(f7, 50 * kMs);
  term_.text("a.bin");
  term_.key(enter);
  term_.key(f7, 2000 * kMs);
  // Both names have five characters, so typing from the first column replaces A.BIN completely.
  term_.key(home).text("b.bin");
  term_.key(enter);
  term_.key(f10, 8000 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  const std::string got = peer_->received();
  // The first file holds nothing but 'a' and the second begins with 't', so this index is the
  // number of bytes of A that went out. Two seconds give about 240, well inside the bounds below.
  const size_t cut = got.find('t');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_GT(cut, 100u);
  EXPECT_LT(cut, 1000u);
  EXPECT_EQ(got.substr(0, cut), std::string(cut, 'a'));
  // Compared to the very end of what arrived, so a byte of A sent after the change would fail
  // here.
  EXPECT_EQ(got.substr(cut), "the second file");
  EXPECT_TRUE(blankhalf(kSendHalf)) << "the main loop blanks the send half when the file ends";
}

}  // namespace
}  // namespace quolan::test
