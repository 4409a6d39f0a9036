// The sending side against a scripted receiver in virtual time: the call
// once a second, the texts, the answers, the progress line, the DSR pacing
// and the wait for the last byte to leave.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>

#include "app/transfertest.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace quolan::test {
namespace {

class Sender : public TransferTest {};

TEST_F(Sender, CallsOnceASecondUntilEscAndSendsNoName) {
  FarReceiver& far = farreceiver();
  far.answer = false;
  term_.key(keys::esc, 3500 * kMs);
  writefile("data.bin", "abc");
  EXPECT_EQ(run('T', "data.bin"), 2);
  ASSERT_EQ(far.calls.size(), 4u);
  for (size_t i = 1; i < far.calls.size(); ++i) {
    const int64_t gap = far.calls[i] - far.calls[i - 1];
    // 18 edges of the 18.2 Hz tick: between 17 and 18 ticks.
    EXPECT_GE(gap, tickstart(17) - tickstart(0));
    EXPECT_LE(gap, tickstart(18) - tickstart(0) + 2 * kMs);
  }
  EXPECT_EQ(far.name, "");
  EXPECT_EQ(row(10, 11), "Waiting for receiver...");
}

// The answer to a call is taken as it comes, not at the next call.
TEST_F(Sender, TheNameFollowsTheReceiversAckAtOnce) {
  FarReceiver& far = farreceiver();
  writefile("data.bin", "abc");
  EXPECT_EQ(run('T', "data.bin"), 0);
  ASSERT_EQ(far.calls.size(), 1u);
  EXPECT_EQ(far.name, "data.bin");
  // The ACK's and the name's own character times, and a pass or two.
  EXPECT_LT(far.namestart - far.calls[0], 20 * kMs);
}

TEST_F(Sender, AFileOf250BytesShowsItsCountAndArrivesWhole) {
  FarReceiver& far = farreceiver();
  const std::string data = pattern(250);
  writefile("q.bin", data);
  // What the progress line showed each time the page changed there.
  std::vector<std::string> shown;
  clock_.onpass = [&] {
    const std::string s = row(10, 11, 30);
    if (shown.empty() || shown.back() != s) shown.push_back(s);
  };
  EXPECT_EQ(run('t', "q.bin"), 0);
  EXPECT_EQ(far.name, "q.bin");
  EXPECT_EQ(far.sizetext, "250");
  EXPECT_EQ(far.data, data);
  EXPECT_EQ(row(5, 11), "Opening q.bin to send");
  // Shown at the 250th byte and at the end, never in between.
  EXPECT_EQ(shown, (std::vector<std::string>{"Waiting for receiver...", "", "Sending byte 250"}));
}

TEST_F(Sender, AnEmptyFileSendsTheSizeZeroAndShowsTheCountZero) {
  FarReceiver& far = farreceiver();
  writefile("empty", "");
  EXPECT_EQ(run('T', "empty"), 0);
  EXPECT_EQ(far.sizetext, "0");
  EXPECT_EQ(far.data, "");
  EXPECT_EQ(row(10, 11), "Sending byte 0");
}

TEST_F(Sender, ALargeFileShowsTheWholeCount) {
  FarReceiver& far = farreceiver();
  const std::string data = pattern(100000, 7);
  writefile("big.bin", data);
  std::vector<std::string> shown;
  clock_.onpass = [&] {
    const std::string s = row(10, 11);
    if (s.starts_with("Sending") && (shown.empty() || shown.back() != s)) shown.push_back(s);
  };
  EXPECT_EQ(run('T', "big.bin"), 0);
  EXPECT_EQ(far.sizetext, "100000");
  EXPECT_EQ(far.data, data);
  EXPECT_EQ(row(10, 11), "Sending byte 100000");
  // Every 250 bytes, in whole numbers up to the last.
  ASSERT_GT(shown.size(), 100u);
  long last = 0;
  for (const std::string& s : shown) {
    const long n = std::stol(s.substr(13));
    EXPECT_EQ(n % 250, 0) << s;
    EXPECT_GT(n, last) << s;
    last = n;
  }
}

struct NakCase {
  const char* what;
  bool atname;  // else at the size text
  const char* reason;
};
void PrintTo(const NakCase& c, std::ostream* os) { *os << c.what; }

class SenderNak : public TransferTest, public ::testing::WithParamInterface<NakCase> {};

TEST_P(SenderNak, TheReceiversNakEndsTheSenderWithThree) {
  const bool atname = GetParam().atname;
  FarReceiver& far = farreceiver();
  (atname ? far.namereply : far.sizereply) = NAK;
  writefile("f", "abc");
  EXPECT_EQ(run('T', "f"), 3);
  EXPECT_EQ(far.data, "");
  EXPECT_EQ(far.sizetext, atname ? "" : "3");
  EXPECT_STREQ(transferreason(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Sender, SenderNak,
    ::testing::Values(NakCase{"at the name", true, "The receiver refused the name."},
                      NakCase{"at the size", false, "The receiver refused the size 3."}));

// Only a regular file is sent. A FIFO held the size query's open for ever
// (no writer), and /dev/zero was announced as 0 and streamed for ever:
// both end at once, nothing sent, and the line after the result says why.
struct MissingCase {
  const char* what;
  std::string name;
  std::function<void()> prepare;
  std::string reason;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.what; }

class SenderMissingFile : public TransferTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(SenderMissingFile, NoRegularFileEndsWithOneBeforeAnythingIsSent) {
  const MissingCase& c = GetParam();
  if (c.prepare) c.prepare();
  farreceiver();
  EXPECT_EQ(run('T', c.name), 1);
  clock_.advance(2 * kSec);
  EXPECT_EQ(peer_->received(), "");
  EXPECT_STREQ(transferreason(), c.reason.c_str());
  EXPECT_EQ(app.sendfile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sender, SenderMissingFile,
    ::testing::Values(
        MissingCase{"no such file", "nosuchfile", nullptr, "nosuchfile: No such file or directory"},
        MissingCase{"no name", "", nullptr, "No file name was given."},
        MissingCase{"fifo", "afifo", [] { mkfifo("afifo", 0600); },
                    "afifo: it is not a regular file"},
        MissingCase{"link to a fifo", "link",
                    [] {
                      mkfifo("afifo", 0600);
                      symlink("afifo", "link");
                    },
                    "link: it is not a regular file"},
        MissingCase{"character device", "/dev/zero", nullptr,
                    "/dev/zero: it is not a regular file"},
        MissingCase{"socket", "sock",
                    [] {
                      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un a{};
                      a.sun_family = AF_UNIX;
                      std::strcpy(a.sun_path, "sock");
                      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                      close(fd);
                    },
                    "sock: it is not a regular file"},
        MissingCase{"dangling link", "dangling", [] { symlink("nowhere", "dangling"); },
                    "dangling: No such file or directory"},
        MissingCase{"name with controls", "bad\x1b[2J", nullptr,
                    "bad\\x1b[2J: No such file or directory"}));

// A name of 79 bytes and more was cut to its first 79, which sent another
// file of that name. The file sent is the one named; the receiver, which
// takes 79 bytes of a name and keeps only its last part, is told that last
// part, cut to whole characters within them.
struct LongNameCase {
  const char* what;
  std::string name;  // of the file sent
  std::string told;  // the name on the line
};
void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.what; }

class SenderLongName : public TransferTest, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(SenderLongName, TheWholeNameIsSentAndTheReceiverIsToldWhatFits) {
  const LongNameCase& c = GetParam();
  FarReceiver& far = farreceiver();
  // The file the cut name would have found.
  writefile(std::string(79, 'A'), "the wrong file");
  if (const auto dir = std::filesystem::path(c.name).parent_path(); !dir.empty())
    std::filesystem::create_directories(dir);
  writefile(c.name, "the file named");
  std::string lines;
  EXPECT_EQ(runheadless('T', c.name, lines), 0) << lines;
  EXPECT_EQ(far.data, "the file named");
  EXPECT_EQ(far.name, c.told);
  EXPECT_NE(lines.find("\nOpening " + c.name + " to send\n"), std::string::npos) << lines;
  const std::string note = "Sent as " + c.told + " (a name of at most 79 bytes)\n";
  EXPECT_EQ(lines.find(note) != std::string::npos, c.told != c.name) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Sender, SenderLongName,
    ::testing::Values(
        LongNameCase{"79 bytes go as they are", std::string(78, 'B') + "C",
                     std::string(78, 'B') + "C"},
        LongNameCase{"a path within 79 bytes goes whole", "sub/dir/f.bin", "sub/dir/f.bin"},
        LongNameCase{"a long name is cut", std::string(79, 'A') + "_long_name.bin",
                     std::string(79, 'A')},
        LongNameCase{"a long path goes as its last part",
                     std::string(60, 'd') + "/" + std::string(60, 'e') + "/short.bin", "short.bin"},
        LongNameCase{"a character is not cut in two",
                     "x/" + std::string(77, 'a') + "\xe2\x82\xac.txt", std::string(77, 'a')},
        LongNameCase{"a character that ends at the cut stays",
                     std::string(76, 'a') + "\xe2\x82\xac.txt",
                     std::string(76, 'a') + "\xe2\x82\xac"}));

TEST_F(Sender, ANameLongerThanAPathCanBeIsRefusedWithItsReason) {
  farreceiver();
  std::string name;
  while (name.size() < PATH_MAX) name += "d/";
  EXPECT_EQ(run('T', name + "f"), 1);
  clock_.advance(2 * kSec);
  EXPECT_EQ(peer_->received(), "");
  EXPECT_EQ(transferreason(), "The file name is " + std::to_string(name.size() + 1) +
                                  " bytes long; a path has at most " +
                                  std::to_string(PATH_MAX - 1) + ".");
}

TEST_F(Sender, ADirectoryIsAnnouncedWithANegativeSize) {
  FarReceiver& far = farreceiver();
  far.sizereply = NAK;
  std::filesystem::create_directory("dir");
  EXPECT_EQ(run('T', "dir"), 3);
  ASSERT_FALSE(far.sizetext.empty());
  EXPECT_EQ(far.sizetext[0], '-');
}

// A receiver that takes a negative size gets no bytes: there is no file.
TEST_F(Sender, ANegativeSizeTakenByTheReceiverSendsNothing) {
  FarReceiver& far = farreceiver();
  std::filesystem::create_directory("dir");
  EXPECT_EQ(run('T', "dir"), 2);
  EXPECT_EQ(far.data, "");
  EXPECT_STREQ(
      transferreason(),
      ("The receiver took the size " + far.sizetext + ": there is no file to send.").c_str());
}

// Each change of DSR, whichever way it goes, holds or resumes the port;
// the first reading only sets the reference. The same on a port the
// sender's own calls write (a UART through termios): the hold stops them
// as it stops the service.
struct PacedPort {
  const char* what;
  bool direct;
};
void PrintTo(const PacedPort& c, std::ostream* os) { *os << c.what; }
class SenderPaced : public TransferTest, public ::testing::WithParamInterface<PacedPort> {};

TEST_P(SenderPaced, EveryDsrChangeHoldsOrResumesTheSender) {
  if (GetParam().direct) peer_->setdirect(true, true);
  const uint64_t directwrites = sercounters().directwrites;
  FarReceiver& far = farreceiver();
  const std::string data = pattern(6000, 3);
  writefile("paced.bin", data);
  peer_->setdsr(true);
  int64_t hold1 = 0, resume1 = 0, hold2 = 0, resume2 = 0;
  far.atcount[1000] = [&] {
    hold1 = clock_.now();
    peer_->setdsr(false);
    timeline_.at(hold1 + 2 * kSec, [&] {
      resume1 = clock_.now();
      peer_->setdsr(true);
    });
  };
  far.atcount[3000] = [&] {
    hold2 = clock_.now();
    peer_->setdsr(false);
    timeline_.at(hold2 + 1 * kSec, [&] {
      resume2 = clock_.now();
      // Held by a fall of DSR, resumed by its rise: the level does not count.
      peer_->setdsr(true);
    });
  };
  std::vector<int16_t> suspended;
  clock_.onpass = [&] {
    if (suspended.empty() || suspended.back() != app.suspended) suspended.push_back(app.suspended);
  };
  EXPECT_EQ(run('T', "paced.bin"), 0);
  EXPECT_EQ(far.data, data);
  ASSERT_GT(resume2, 0);
  EXPECT_EQ(suspended, (std::vector<int16_t>{0, 1, 0, 1, 0}));
  // Held: nothing more arrives than was already on its way.
  const size_t during = far.dataat(hold1 + 100 * kMs);
  EXPECT_EQ(far.dataat(resume1 - kMs), during);
  EXPECT_LT(during, 1000u + 40);
  EXPECT_GT(far.dataat(resume1 + 500 * kMs), during + 300);
  EXPECT_EQ(far.dataat(resume2 - kMs), far.dataat(hold2 + 100 * kMs));
  EXPECT_EQ(sercounters().directwrites > directwrites, GetParam().direct);
}

INSTANTIATE_TEST_SUITE_P(Sender, SenderPaced,
                         ::testing::Values(PacedPort{"a port the service writes", false},
                                           PacedPort{"a port its own calls write", true}));

// After its last byte the sender waits until the transmit side is empty;
// held there, only ESC ends it. Slow passes let the line keep up, so the
// hold comes while the rest of the file still fits the transmit ring.
TEST_F(Sender, HeldAtItsLastByteOnlyEscEndsIt) {
  FarReceiver& far = farreceiver();
  writefile("tail.bin", pattern(100));
  clock_.cost = [] { return app.sendfile ? 2 * kMs : 20'000; };
  far.atcount[20] = [&] { peer_->setdsr(true); };
  term_.key(keys::esc, 30 * kSec);
  EXPECT_EQ(run('T', "tail.bin"), 2);
  EXPECT_LT(far.data.size(), 100u);
  EXPECT_EQ(row(10, 11), "Sending byte 100");
  EXPECT_EQ(app.suspended, 1);
}

TEST_F(Sender, EscWhileSendingEndsWithTwo) {
  FarReceiver& far = farreceiver();
  writefile("long.bin", pattern(20000));
  term_.key(keys::esc, 5 * kSec);
  EXPECT_EQ(run('T', "long.bin"), 2);
  EXPECT_GT(far.data.size(), 1000u);
  EXPECT_LT(far.data.size(), 20000u);
}

// A file that changes under the sender is no success: it sends at most
// the announced count and says what happened. A truncated file ends once
// the block already read is sent; a grown one sends no byte past the count.
struct ChangeCase {
  const char* what;
  size_t length;
  size_t at;  // after this many bytes arrived
  std::function<void(const char*)> change;
  size_t sent;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class SenderFileChanged : public TransferTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SenderFileChanged, AFileThatChangesWhileItIsSentEndsWithTwoAndSaysSo) {
  const ChangeCase& c = GetParam();
  FarReceiver& far = farreceiver();
  const std::string data = pattern(c.length, 9);
  writefile("c.bin", data);
  far.atcount[c.at] = [&] { c.change("c.bin"); };
  std::string lines;
  EXPECT_EQ(runheadless('T', "c.bin", lines), 2);
  EXPECT_EQ(far.data, data.substr(0, c.sent));
  const std::string n = std::to_string(c.length), m = std::to_string(c.sent);
  EXPECT_TRUE(lines.ends_with("Sending byte " + m +
                              "\nc.bin changed while it was sent (announced " + n + ", sent " + m +
                              ")\n"))
      << lines;
  EXPECT_STREQ(transferreason(), "");
}

INSTANTIATE_TEST_SUITE_P(Sender, SenderFileChanged,
                         ::testing::Values(ChangeCase{"truncated", 200000, 1000,
                                                      [](const char* f) { truncate(f, 1000); },
                                                      65536},
                                           ChangeCase{"grown", 5000, 1000,
                                                      [](const char* f) {
                                                        FILE* out = std::fopen(f, "ab");
                                                        std::fputs("more", out);
                                                        std::fclose(out);
                                                      },
                                                      5000},
                                           ChangeCase{"emptied before the data", 3000, 0,
                                                      [](const char* f) { truncate(f, 0); }, 0}));

// The last status line is the final count, also when the send is stopped:
// the count a watcher reads is the count that went.
TEST_F(Sender, HeadlessAnEscWhileSendingLeavesTheFinalCountAsTheLastStatusLine) {
  FarReceiver& far = farreceiver();
  writefile("long.bin", pattern(20000));
  term_.key(keys::esc, 5500 * kMs);
  std::string lines;
  EXPECT_EQ(runheadless('T', "long.bin", lines), 2);
  const size_t at = lines.rfind("Sending byte ");
  ASSERT_NE(at, std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with("\n")) << lines;
  const long shown = std::stol(lines.substr(at + 13));
  // The ring goes on emptying: what was queued all arrives.
  for (int i = 0; i < 200; ++i) clock_.advance(10 * kMs);
  EXPECT_EQ(far.data.size(), size_t(shown));
  EXPECT_NE(shown % 250, 0);
}

TEST_F(Sender, HeadlessTheStatusLineIsPrintedAboutOnceASecond) {
  FarReceiver& far = farreceiver();
  const std::string data = pattern(30000, 5);
  writefile("h.bin", data);
  std::string lines;
  EXPECT_EQ(runheadless('T', "h.bin", lines), 0);
  EXPECT_EQ(far.data, data);
  EXPECT_EQ(lines.rfind("Waiting for receiver...\nOpening h.bin to send\n", 0), 0u) << lines;
  int statuslines = 0;
  for (size_t at = 0; (at = lines.find("Sending byte ", at)) != std::string::npos; ++at)
    ++statuslines;
  // 30000 bytes at 960 a second: about 31 seconds.
  EXPECT_GE(statuslines, 25);
  EXPECT_LE(statuslines, 36);
  EXPECT_TRUE(lines.ends_with("Sending byte 30000\n")) << lines;
}

TEST_F(Sender, AModeLetterOtherThanTOrRPrintsTheUsageLineAndLeavesThePort) {
  drawtransferscreen();
  char name[80] = "x";
  EXPECT_EQ(filetransfer('X', name, 0, transfer_), 0);
  EXPECT_EQ(row(5, 11), "Try it again this way:  QUOLAN T (or R) FILENAME COM");
  EXPECT_EQ(app.messagerow, 6);
  // Not opened: a first open still succeeds.
  EXPECT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), 0);
}

TEST_F(Sender, ThePortIsOpenedAt9600WithRtsAndDtrRaised) {
  FarReceiver& far = farreceiver();
  far.answer = false;
  term_.key(keys::esc, 100 * kMs);
  writefile("f", "x");
  EXPECT_EQ(run('T', "f"), 2);
  EXPECT_EQ(peer_->baud(), 9600);
  EXPECT_EQ(peer_->databits(), 8);
  EXPECT_EQ(peer_->parity(), 0);
  EXPECT_EQ(peer_->stopbits(), 1);
  EXPECT_TRUE(peer_->rts());
  EXPECT_TRUE(peer_->dtr());
  EXPECT_EQ(app.rtsstate, 1);
  EXPECT_EQ(app.dtrstate, 1);
}

TEST_F(Sender, APortThatDoesNotOpenEndsBothSidesWithItsCode) {
  char name[80] = "x";
  writefile("x", "abc");
  EXPECT_EQ(filetransfer('T', name, -1, transfer_), SER_BADPORT);
  EXPECT_STREQ(transferreason(), "port -1 is outside 0..16");
  EXPECT_EQ(filetransfer('R', name, 5, transfer_), SER_NODEVICE);
  EXPECT_STREQ(transferreason(), "COM6: no such port");
  // The reason is the open's, not that of the line toggles after it, which
  // run with both lines off, as at the program's start.
  app.rtsstate = app.dtrstate = 0;
  EXPECT_EQ(filetransfer('T', name, 2, transfer_), SER_NODEVICE);
  EXPECT_STREQ(transferreason(), "COM3: no device is mapped to it");
}

using TransferScreen = ScreenTest;

TEST_F(TransferScreen, TitleWindowFrameAndHintWhereTheyBelong) {
  drawtransferscreen();
  const std::string title = rowtext(1, 17, 46);
  EXPECT_EQ(title.front(), ' ');
  EXPECT_EQ(title.back(), ' ');
  EXPECT_NE(title.find("QUOLAN"), std::string::npos);
  EXPECT_NE(title.find("File Transfer"), std::string::npos);
  EXPECT_EQ(rowtext(1, 16, 1), " ");
  EXPECT_EQ(rowtext(1, 63, 1), " ");
  for (int c = 17; c < 63; ++c) EXPECT_EQ(page().attr(1, c), app.labelattr);
  EXPECT_EQ(page().ch(4, 9), 0xC9);
  EXPECT_EQ(page().ch(4, 71), 0xBB);
  EXPECT_EQ(page().ch(11, 9), 0xC8);
  EXPECT_EQ(page().ch(11, 71), 0xBC);
  EXPECT_EQ(page().ch(4, 40), 0xCD);
  EXPECT_EQ(page().ch(7, 9), 0xBA);
  EXPECT_EQ(page().ch(7, 71), 0xBA);
  for (int r = 5; r <= 10; ++r)
    for (int c = 10; c <= 70; ++c) EXPECT_EQ(page().attr(r, c), app.textattr);
  EXPECT_EQ(rowtext(13, 30, 20), "Press <ESC> to abort");
  EXPECT_EQ(page().attr(13, 30), app.labelattr);
  EXPECT_EQ(app.messagerow, 5);
  EXPECT_EQ(cursor().row, 5);
  EXPECT_EQ(cursor().col, 11);
  for (int i = 0; i < 4; ++i) nextmessagerow();
  EXPECT_EQ(app.messagerow, 9);
  nextmessagerow();
  EXPECT_EQ(app.messagerow, 5);
}

}  // namespace
}  // namespace quolan::test
