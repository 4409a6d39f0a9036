// The sending side against a scripted receiver in virtual time: the call
// once a second, the texts, the answers, the progress line, the DSR pacing
// and the wait for the last byte to leave.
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
}

INSTANTIATE_TEST_SUITE_P(Sender, SenderNak,
                         ::testing::Values(NakCase{"at the name", true},
                                           NakCase{"at the size", false}));

struct MissingCase {
  const char* what;
  const char* name;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.what; }

class SenderMissingFile : public TransferTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(SenderMissingFile, AMissingFileEndsWithOneBeforeAnythingIsSent) {
  farreceiver();
  EXPECT_EQ(run('T', GetParam().name), 1);
  EXPECT_EQ(peer_->received(), "");
}

INSTANTIATE_TEST_SUITE_P(Sender, SenderMissingFile,
                         ::testing::Values(MissingCase{"no such file", "nosuchfile"},
                                           MissingCase{"no name", ""}));

TEST_F(Sender, ADirectoryIsAnnouncedWithANegativeSize) {
  FarReceiver& far = farreceiver();
  far.sizereply = NAK;
  std::filesystem::create_directory("dir");
  EXPECT_EQ(run('T', "dir"), 3);
  ASSERT_FALSE(far.sizetext.empty());
  EXPECT_EQ(far.sizetext[0], '-');
}

// Each change of DSR, whichever way it goes, holds or resumes the port;
// the first reading only sets the reference.
TEST_F(Sender, EveryDsrChangeHoldsOrResumesTheSender) {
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
}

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

TEST_F(Sender, HeadlessTheStatusLineIsPrintedAboutOnceASecond) {
  FarReceiver& far = farreceiver();
  const std::string data = pattern(30000, 5);
  writefile("h.bin", data);
  std::string lines;
  EXPECT_EQ(runheadless('T', "h.bin", lines), 0);
  EXPECT_EQ(far.data, data);
  EXPECT_EQ(lines.rfind("Waiting for receiver...\nOpening h.bin to send\n", 0), 0u) << lines;
  int statuslines = 0;
  for (size_t at = 0; (at = lines.find("Sending byte ", at)) != std::string::npos; ++at) ++statuslines;
  // 30000 bytes at 960 a second: about 31 seconds.
  EXPECT_GE(statuslines, 25);
  EXPECT_LE(statuslines, 36);
  EXPECT_TRUE(lines.ends_with("Sending byte 30000\n")) << lines;
}

TEST_F(Sender, AModeLetterOtherThanTOrRPrintsTheUsageLineAndLeavesThePort) {
  drawtransferscreen();
  char name[80] = "x";
  EXPECT_EQ(filetransfer('X', name, 0), 0);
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
  EXPECT_EQ(filetransfer('T', name, -1), SER_BADPORT);
  EXPECT_EQ(filetransfer('R', name, 5), SER_NODEVICE);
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
