// The receiving side against a scripted sender in virtual time: the call,
// the name and size texts and their limits, the name kept to a file of the
// current directory, the overwrite question, the flow control and the data.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "app/transfertest.h"
#include "transfer/receivename.h"

namespace quolan::test {
namespace {

class Receiver : public TransferTest {};

TEST_F(Receiver, CallsInFrontOfTheNameAreRemovedAndTheFileArrives) {
  FarSender& far = farsender();
  far.name = "report.txt";
  far.extracalls = 3;
  far.data = pattern(5000);
  EXPECT_EQ(run('R', "whatever"), 0);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, ACK}));
  EXPECT_EQ(readfile("report.txt"), far.data);
  EXPECT_EQ(received_, "report.txt");
  EXPECT_EQ(workfiles(), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(row(5, 11), "Receiving report.txt");
  EXPECT_EQ(row(10, 45), "Receiving byte 5000");
}

TEST_F(Receiver, AnEmptyFileArrivesAfterOnePass) {
  FarSender& far = farsender();
  far.name = "empty";
  EXPECT_EQ(run('r', "x"), 0);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, ACK}));
  ASSERT_TRUE(std::filesystem::exists("empty"));
  EXPECT_EQ(std::filesystem::file_size("empty"), 0u);
  EXPECT_EQ(row(10, 45), "Receiving byte 0");
}

// The texts end at their buffers: a name of 79 characters and a size text
// of 14 fit; one more character without the zero byte ends the receiver
// without an answer and without a file.
struct TextCase {
  const char* what;
  std::string name, sizetext;
  bool fits;
  std::string replies;
  std::string reason;  // the line after the result
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class ReceiverTexts : public TransferTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ReceiverTexts, TextsThatDoNotFitTheirBuffersEndTheReceiverSilently) {
  const TextCase& c = GetParam();
  FarSender& far = farsender();
  far.name = c.name;
  far.sizetext = c.sizetext;
  far.data = "abc";
  EXPECT_EQ(run('R', "x"), c.fits ? 0 : 3);
  EXPECT_EQ(far.replies, c.replies);
  if (c.fits)
    EXPECT_EQ(readfile(c.name), "abc");
  else
    EXPECT_TRUE(workfiles().empty());
  // The name buffer stays a text even when the name filled it.
  EXPECT_LT(received_.size(), 80u);
  EXPECT_STREQ(transferreason(), c.reason.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverTexts,
    ::testing::Values(
        TextCase{"name of 79 fits", std::string(79, 'n'), "", true, {ACK, ACK, ACK}, ""},
        TextCase{"name of 80 does not",
                 std::string(80, 'n'),
                 "",
                 false,
                 {ACK},
                 "The sender's name did not end within 80 bytes."},
        TextCase{"size of 14 fits", "short", "00000000000003", true, {ACK, ACK, ACK}, ""},
        TextCase{"size of 15 does not",
                 "short",
                 "000000000000003",
                 false,
                 {ACK, ACK},
                 "The sender's size did not end within 15 bytes."}));

// "-0" was taken as the size 0: a minus is a negative size, however written.
class ReceiverNegativeSize : public TransferTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ReceiverNegativeSize, ANegativeSizeIsRefusedWithNakAndLeavesNoFile) {
  const std::string text = GetParam();
  FarSender& far = farsender();
  far.name = "neg.bin";
  far.sizetext = text;
  EXPECT_EQ(run('R', "x"), -1);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, NAK}));
  EXPECT_TRUE(workfiles().empty());
  EXPECT_EQ(transferreason(),
            "The sender cannot read its file (it announced the size " + text + ").");
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverNegativeSize,
                         ::testing::Values("-1", "-0", "-000", "-2147483648", "-99999999999"));

TEST_F(Receiver, TheLargestSizeIsStillTaken) {
  FarSender& far = farsender();
  far.name = "most.bin";
  far.sizetext = "2147483647";
  far.data = "abc";
  term_.key(keys::esc, 5 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, ACK}));
  EXPECT_EQ(readfile("most.bin"), "abc");
}

// A size text is what a sender writes: an optional minus, then digits. The
// file gets exactly the announced count, even when more arrives at once.
struct SizeCase {
  const char* what;
  std::string text;
  size_t expect;
  size_t sent;  // bytes the far end sends in one go
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class ReceiverSizeText : public TransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReceiverSizeText, TheFileHoldsTheAnnouncedCountAndNotOneByteMore) {
  const SizeCase& c = GetParam();
  FarSender& far = farsender();
  far.name = "s";
  far.sizetext = c.text;
  far.data = pattern(c.sent);
  // Slow passes in the data phase: what the far end sent at once waits
  // whole when the receiver looks.
  clock_.cost = [] { return app.capturefile ? 500 * kMs : 20'000; };
  EXPECT_EQ(run('R', "x"), 0);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, ACK}));
  EXPECT_EQ(readfile("s"), far.data.substr(0, c.expect));
  EXPECT_EQ(row(10, 45), "Receiving byte " + std::to_string(c.expect));
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverSizeText,
                         ::testing::Values(SizeCase{"announce 3, send 1000 at once", "3", 3, 1000},
                                           SizeCase{"announce 0, send 50", "0", 0, 50},
                                           SizeCase{"leading zeros", "0005", 5, 45},
                                           SizeCase{"more than a ring", "6000", 6000, 9000},
                                           SizeCase{"exactly the count", "250", 250, 250}));

// A size text that is no decimal number, or one past the 32 bits the
// receiver counts in, is refused with its line. (99999999999 was taken and
// cut to 2147483647.)
struct RefusedSize {
  std::string text;
  const char* why;
};
void PrintTo(const RefusedSize& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ReceiverSizeRefused : public TransferTest,
                            public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(ReceiverSizeRefused, ASizeThatIsNoNumberOrPast32BitsIsRefusedWithNak) {
  const RefusedSize& c = GetParam();
  FarSender& far = farsender();
  far.name = "s";
  far.sizetext = c.text;
  far.emptysize = c.text.empty();
  far.data = pattern(2000);
  std::string lines;
  EXPECT_EQ(runheadless('R', "x", lines), 3);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, NAK}));
  EXPECT_TRUE(workfiles().empty());
  // The text came from the far end: printed as names are.
  EXPECT_TRUE(lines.ends_with("Refused the sender's size \"" + shownname(c.text.c_str()) +
                              "\": " + c.why + "\n"))
      << lines;
}

std::vector<RefusedSize> refusedsizes() {
  std::vector<RefusedSize> out;
  for (const char* t : {"", "1,000,000", "1e6", "abc", "0x10", "+7", " 12", "\t12", "12abc", "x9",
                        "-", "--1", "1-", "12 "})
    out.push_back({t, "it is no decimal number."});
  for (const char* t : {"99999999999", "2147483648", "00004294967296"})
    out.push_back({t, "it is larger than 2147483647."});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverSizeRefused, ::testing::ValuesIn(refusedsizes()));

TEST_F(Receiver, EscWhileWaitingForTheCallEndsWithThree) {
  term_.key(keys::esc, 3 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  EXPECT_EQ(peer_->received(), "");
  // The result line says it all.
  EXPECT_STREQ(transferreason(), "");
}

TEST_F(Receiver, EscInTheDataPhaseKeepsWhatArrived) {
  FarSender& far = farsender();
  far.name = "part.bin";
  far.data = pattern(2000);
  far.sizetext = "100000";
  term_.key(keys::esc, 3 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  const std::string got = readfile("part.bin");
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got, far.data.substr(0, got.size()));
}

// Waiting costs no CPU: a pass that finds nothing sleeps until a byte, a
// key or its deadline instead of spinning.
TEST_F(Receiver, WaitingForACallSleepsInsteadOfSpinning) {
  term_.key(keys::esc, 10 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  // A spinning loop makes a pass every 20 us of virtual time: half a
  // million in ten seconds.
  EXPECT_LT(clock_.passes, 2000);
}

// The far end names the file, never the place: the receiver keeps the last
// component of the name and refuses what is no file name.
TEST(LocalName, KeepsTheLastComponentOrRefuses) {
  struct Case {
    const char* wire;
    const char* local;  // nullptr: refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"C:\\DATA\\A.TXT", "A.TXT"},
      {"C:A.TXT", "A.TXT"},
      {"c:x", "x"},
      {"../../etc/passwd", "passwd"},
      {"/etc/cron.d/job", "job"},
      {"dir\\..\\up", "up"},
      {"mixed/dir\\name.bin", "name.bin"},
      {"1:x", "1:x"},
      {"a:b:c", "b:c"},
      {"..a", "..a"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"nb\xc2\xa0sp \xe2\x82\xac\xf0\x9f\x98\x80", "nb\xc2\xa0sp \xe2\x82\xac\xf0\x9f\x98\x80"},
      {"C1/../ok", "ok"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"dir/", nullptr},
      {"x/..", nullptr},
      {"C:", nullptr},
      {"D:\\", nullptr},
      {"tab\there", nullptr},
      {"line\nfeed", nullptr},
      {"del\x7f", nullptr},
      {"esc\x1b[2J", nullptr},
      {"csi\xc2\x9b", nullptr},
      {"apc\xc2\x9f", nullptr},
      {"lone\x9b", nullptr},
      {"dir/\xff", nullptr},
      {"cut\xf0\x9f\x98", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    char buffer[80] = {};
    std::strncpy(buffer, c.wire, sizeof buffer - 1);
    const char* refused = localname(buffer);
    if (c.local) {
      EXPECT_EQ(refused, nullptr);
      EXPECT_STREQ(buffer, c.local);
    } else {
      EXPECT_NE(refused, nullptr);
    }
  }
}

struct WireCase {
  const char* what;
  std::string wire;
  bool underroot;  // the wire name is an absolute one under the test's directory
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.what; }

class ReceiverNamesWithDirectories : public TransferTest,
                                     public ::testing::WithParamInterface<WireCase> {};

TEST_P(ReceiverNamesWithDirectories, ANameWithDirectoriesLandsInTheCurrentDirectory) {
  const WireCase& c = GetParam();
  FarSender& far = farsender();
  far.name = c.underroot ? (root_ / c.wire).string() : c.wire;
  far.data = "payload";
  EXPECT_EQ(run('R', "x"), 0);
  EXPECT_EQ(workfiles().size(), 1u);
  EXPECT_EQ(readfile(workfiles()[0]), "payload");
  EXPECT_TRUE(besidework().empty());
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverNamesWithDirectories,
                         ::testing::Values(WireCase{"parent directory", "../up.bin", false},
                                           WireCase{"absolute path", "abs.bin", true},
                                           WireCase{"drive and directory", "C:\\DATA\\A.TXT",
                                                    false}));

struct NoFileNameCase {
  const char* what;
  std::string wire;
  std::string why;
};
void PrintTo(const NoFileNameCase& c, std::ostream* os) { *os << c.what; }

class ReceiverNoFileName : public TransferTest,
                           public ::testing::WithParamInterface<NoFileNameCase> {};

TEST_P(ReceiverNoFileName, ANameThatIsNoFileNameIsRefusedWithNakAndSaysWhy) {
  const NoFileNameCase& c = GetParam();
  FarSender& far = farsender();
  far.name = c.wire;
  far.data = "payload";
  std::string lines;
  EXPECT_EQ(runheadless('R', "x", lines), 3);
  EXPECT_EQ(far.replies, std::string({ACK, NAK}));
  EXPECT_EQ(row(5, 11), "Refused the sender's name: " + c.why);
  EXPECT_TRUE(lines.ends_with("Refused the sender's name: " + c.why + "\n")) << lines;
  EXPECT_TRUE(workfiles().empty());
  EXPECT_TRUE(besidework().empty());
}

// Refused before it is looked for: a file of that name is left as it was.
TEST_F(Receiver, AnExistingFileWithAC1ControlInItsNameIsRefusedAndKept) {
  const std::string name =
      "old\xc2\x9b"
      "2J";
  writefile(name, "kept");
  FarSender& far = farsender();
  far.name = name;
  far.data = "new";
  std::string lines;
  EXPECT_EQ(runheadless('R', "x", lines), 3);
  EXPECT_EQ(far.replies, std::string({ACK, NAK}));
  EXPECT_EQ(readfile(name), "kept");
  EXPECT_TRUE(lines.ends_with("Refused the sender's name: it holds a control character.\n"))
      << lines;
}

const char kControl[] = "it holds a control character.";
const char kNoUtf8[] = "it is no UTF-8 text.";

// Names with C1 controls, and bytes that are no UTF-8, were taken and
// stored: they are refused as C0 controls are.
INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverNoFileName,
    ::testing::Values(NoFileNameCase{"empty", "", "no file name in it."},
                      NoFileNameCase{"parent", "..", "it is no file name."},
                      NoFileNameCase{"directory", "sub/", "no file name in it."},
                      NoFileNameCase{"control character", "bell\a", kControl},
                      NoFileNameCase{"CSI in UTF-8",
                                     "a\xc2\x9b"
                                     "2Jb",
                                     kControl},
                      NoFileNameCase{"NEL in UTF-8", "n\xc2\x85l", kControl},
                      NoFileNameCase{"first C1 in UTF-8", "\xc2\x80x", kControl},
                      NoFileNameCase{"a lone CSI byte",
                                     "a\x9b"
                                     "2J",
                                     kControl},
                      NoFileNameCase{"a lone byte 0x80", "a\x80", kControl},
                      NoFileNameCase{"a cut sequence", "x\xe2\x82", kNoUtf8},
                      NoFileNameCase{"an overlong slash",
                                     "a\xc0\xaf"
                                     "b",
                                     kNoUtf8},
                      NoFileNameCase{"a surrogate", "s\xed\xa0\x80", kNoUtf8},
                      NoFileNameCase{"Latin-1", "caf\xe9", kNoUtf8},
                      NoFileNameCase{"0xff", "\xff\xfe", kNoUtf8}));

// A sender that pauses leaves nothing in the receiver's buffer for long:
// what arrived is on the disk within about a second, as the capture is.
TEST_F(Receiver, WhatArrivedReachesTheDiskWithinASecond) {
  FarSender& far = farsender();
  far.name = "slow.bin";
  far.sizetext = "100000";
  far.data = pattern(3000);
  int64_t counted = -1, ondisk = -1;
  clock_.onpass = [&] {
    if (counted < 0 && row(10, 45) == "Receiving byte 3000") counted = clock_.now();
    std::error_code ec;
    if (ondisk < 0 && std::filesystem::file_size("slow.bin", ec) == 3000) ondisk = clock_.now();
  };
  term_.key(keys::esc, 15 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  ASSERT_GE(counted, 0);
  ASSERT_GE(ondisk, 0);
  EXPECT_LE(ondisk - counted, kSec + 100 * kMs);
  EXPECT_EQ(readfile("slow.bin"), far.data);
}

// A file that cannot be made is found out when the name arrives, so the
// sender hears NAK instead of sending into nothing.
struct CreateCase {
  const char* what;
  const char* name;
  // Makes the place in the way, given the test's directory and the working one.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& work)> prepare;
  const char* message;
};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.what; }

class ReceiverCannotCreate : public TransferTest,
                             public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ReceiverCannotCreate, AFileThatCannotBeCreatedIsRefusedWhenTheNameArrives) {
  const CreateCase& c = GetParam();
  c.prepare(root_, work_);
  FarSender& far = farsender();
  far.name = c.name;
  far.data = "payload";
  EXPECT_EQ(run('R', "x"), 3);
  EXPECT_EQ(far.replies, std::string({ACK, NAK}));
  EXPECT_EQ(row(5, 11), c.message);
  EXPECT_FALSE(std::filesystem::exists(root_ / "target"));
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverCannotCreate,
    ::testing::Values(CreateCase{"directory", "sub",
                                 [](auto&, auto&) { std::filesystem::create_directory("sub"); },
                                 "Can't replace sub: Is a directory"},
                      CreateCase{"symbolic link", "link",
                                 [](auto& root, auto&) {
                                   std::filesystem::create_symlink(root / "target", "link");
                                 },
                                 "Can't replace link: it is a symbolic link"},
                      CreateCase{"fifo", "fifo", [](auto&, auto&) { mkfifo("fifo", 0600); },
                                 "Can't replace fifo: it is a FIFO, not a regular file"},
                      // Writing there acts on the machine: refused before the question.
                      CreateCase{"a file of the kernel", "comm",
                                 [](auto&, auto&) { std::filesystem::current_path("/proc/self"); },
                                 "Can't replace comm: it is on proc, a kernel file system"},
                      CreateCase{"working directory gone", "gone",
                                 [](auto&, auto& work) { std::filesystem::remove(work); },
                                 "Can't create gone: No such file or directory"}));

// A file that could not be written whole must not be reported as done.
TEST_F(Receiver, AFileThatDoesNotFitIsNoSuccess) {
  FarSender& far = farsender();
  far.name = "big.bin";
  far.data = pattern(3000);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldhandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  const TransferResult r = run('R', "x");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldhandler);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(row(6, 11), "Can't write big.bin: File too large");
}

class Overwrite : public TransferTest {
 protected:
  FarSender& existing() {
    writefile("a.txt", "old contents");
    FarSender& far = farsender();
    far.name = "a.txt";
    far.data = "new";
    return far;
  }
};

TEST_F(Overwrite, NoKeepsTheFileAndAnswersNak) {
  FarSender& far = existing();
  term_.key('n', 3 * kSec);
  EXPECT_EQ(run('R', "x"), 3);
  EXPECT_EQ(far.replies, std::string({ACK, NAK}));
  EXPECT_EQ(readfile("a.txt"), "old contents");
  EXPECT_EQ(row(5, 11), "a.txt already exists.  Overwrite <Y/N> ?");
}

TEST_F(Overwrite, EscIsIgnoredAndYesReplacesTheFile) {
  FarSender& far = existing();
  term_.key(keys::esc, 3 * kSec).key(keys::f1, 100 * kMs).key('Y', 100 * kMs);
  EXPECT_EQ(run('R', "x"), 0);
  EXPECT_EQ(far.replies, std::string({ACK, ACK, ACK}));
  EXPECT_EQ(readfile("a.txt"), "new");
}

TEST_F(Overwrite, HeadlessTheFileIsKeptAndTheLineSaysSo) {
  FarSender& far = existing();
  std::string lines;
  EXPECT_EQ(runheadless('R', "x", lines), 3);
  EXPECT_EQ(far.replies, std::string({ACK, NAK}));
  EXPECT_EQ(readfile("a.txt"), "old contents");
  EXPECT_EQ(lines, "Waiting for sender...\na.txt already exists.  Kept: no keyboard to ask.\n");
}

// Hold at 3900 waiting bytes or more by dropping RTS and DTR, release at
// 2000 or fewer by raising both: passes are made long enough to find
// thousands of bytes waiting.
TEST_F(Receiver, FlowControlHoldsAt3900AndReleasesAt2000) {
  FarSender& far = farsender();
  far.name = "flow.bin";
  far.data = pattern(16000);
  // The first pass lets the data start; the ring holds 4000 bytes, and what
  // arrives while it is full waits in the device.
  const int64_t costs[] = {5 * kMs, 3700 * kMs, 4500 * kMs, 2200 * kMs, 2000 * kMs};
  struct Pass {
    int waiting;
    int16_t heldbefore, heldafter;
    bool rts, dtr;
  };
  std::vector<Pass> passes;
  int waiting = -1;
  int16_t heldbefore = 0;
  size_t k = 0;
  clock_.onpass = [&] {
    if (!app.capturefile) return;
    // What the pass before this one saw and did.
    if (waiting >= 0)
      passes.push_back({waiting, heldbefore, app.flowhold, peer_->rts(), peer_->dtr()});
  };
  clock_.cost = [&]() -> int64_t {
    if (!app.capturefile) return 20'000;
    return k < std::size(costs) ? costs[k++] : 20'000;
  };
  // The count the coming pass will see, once the pass's time went by.
  clock_.afterpass = [&] {
    if (app.capturefile) {
      waiting = serrxcount(0);
      heldbefore = app.flowhold;
    }
  };
  EXPECT_EQ(run('R', "x"), 0);
  EXPECT_EQ(readfile("flow.bin"), far.data);

  bool notyet = false, held = false, keptheld = false, released = false;
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.waiting);
    if (!p.heldbefore && p.waiting >= 3900) {
      EXPECT_EQ(p.heldafter, 1);
      held = true;
    } else if (p.heldbefore && p.waiting <= 2000) {
      EXPECT_EQ(p.heldafter, 0);
      released = true;
    } else {
      EXPECT_EQ(p.heldafter, p.heldbefore);
      keptheld = keptheld || (p.heldbefore && p.waiting > 2000);
      notyet = notyet || (!p.heldbefore && p.waiting > 3500);
    }
    EXPECT_EQ(p.rts, p.heldafter == 0);
    EXPECT_EQ(p.dtr, p.heldafter == 0);
  }
  EXPECT_TRUE(notyet);
  EXPECT_TRUE(held);
  EXPECT_TRUE(keptheld);
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace quolan::test
