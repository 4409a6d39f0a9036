// The copy on its own: no screen and no system state, its lines handed to
// a sink the test keeps, its waits in virtual time, the far end scripted.
#include "transfer/copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/farends.h"
#include "support/fixture.h"
#include "support/serialfixture.h"

namespace quolan::test {
namespace {

// Every line the copy gave, and the answer to its question.
class KeptLines : public TransferSink, public TransferWaits {
 public:
  std::vector<std::string> messages, statuses;
  Overwrite answer = Overwrite::nokeyboard;
  int asked = 0;
  int64_t escat = INT64_MAX;  // ESC from this time on

  void message(const char* text) override { messages.emplace_back(text); }
  void status(bool last, const char* text) override {
    statuses.push_back((last ? "last " : "") + std::string(text));
  }
  Overwrite mayoverwrite(const char*) override {
    ++asked;
    return answer;
  }
  // Each look is a pass of the loop, as the keyboard's is.
  TransferKey key() override {
    clock().pass();
    return clock().now() >= escat ? TransferKey::esc : TransferKey::none;
  }
  void idle(int64_t maxns) override { clock().waituntil(clock().now() + maxns, true); }
};

class Copy : public SerialTest {
 protected:
  void SetUp() override { peer_ = &scripted(0); }
  void TearDown() override {
    for (auto& s : ends_) clock_.removesource(s.get());
  }
  template <class T>
  T& play() {
    ends_.push_back(std::make_unique<T>(*peer_));
    clock_.addsource(ends_.back().get());
    return static_cast<T&>(*ends_.back());
  }
  int run(bool sender, std::string name) {
    name.resize(std::max<size_t>(name.size() + 1, kCopyNameSize), '\0');
    FileCopy copy(line_, lines_, lines_);
    const int r = copy.run(sender, name.data(), 9600);
    reason_ = copy.reason();
    received_ = name.c_str();
    return r;
  }

  TempDir dir_;
  ScriptedPeer* peer_ = nullptr;
  int16_t rts_ = 0, dtr_ = 0, dsr_ = 0, suspended_ = 0, flowhold_ = 0;
  FILE* sendfile_ = nullptr;
  FILE* receivefile_ = nullptr;
  TransferLine line_{0, rts_, dtr_, dsr_, suspended_, flowhold_, sendfile_, receivefile_};
  KeptLines lines_;
  std::string reason_, received_;

 private:
  std::vector<std::unique_ptr<WakeSource>> ends_;
};

TEST_F(Copy, AFileArrivesWithItsLinesInTheSinkAndNoScreen) {
  FarSender& far = play<FarSender>();
  far.name = "dir/report.txt";
  far.data = pattern(5000);
  EXPECT_EQ(run(false, "x"), 0);
  EXPECT_EQ(readfile("report.txt"), far.data);
  EXPECT_EQ(received_, "report.txt");
  EXPECT_EQ(lines_.messages, std::vector<std::string>{"Receiving report.txt"});
  ASSERT_FALSE(lines_.statuses.empty());
  EXPECT_EQ(lines_.statuses.front(), "Waiting for sender...");
  EXPECT_EQ(lines_.statuses.back(), "last Receiving byte 5000");
  // The line state is the caller's: raised for the copy, the file handed
  // back closed.
  EXPECT_EQ(rts_, 1);
  EXPECT_EQ(dtr_, 1);
  EXPECT_EQ(receivefile_, nullptr);
  EXPECT_EQ(reason_, "");
}

TEST_F(Copy, AFileGoesAcrossWithItsLinesInTheSink) {
  FarReceiver& far = play<FarReceiver>();
  writefile("out.bin", pattern(600));
  EXPECT_EQ(run(true, "out.bin"), 0);
  clock_.advance(100 * kMs);
  EXPECT_EQ(far.name, "out.bin");
  EXPECT_EQ(far.sizetext, "600");
  EXPECT_EQ(far.data, pattern(600));
  EXPECT_EQ(lines_.messages, std::vector<std::string>{"Opening out.bin to send\n"});
  EXPECT_EQ(lines_.statuses.front(), "Waiting for receiver...");
  EXPECT_EQ(lines_.statuses.back(), "last Sending byte 600");
  EXPECT_EQ(sendfile_, nullptr);
}

// A sink without a keyboard cannot be asked: the copy keeps the file and
// says so itself.
TEST_F(Copy, AnExistingFileIsKeptWhereNoKeyboardCanBeAsked) {
  FarSender& far = play<FarSender>();
  far.name = "kept.txt";
  far.data = "new";
  writefile("kept.txt", "old");
  EXPECT_EQ(run(false, "x"), 3);
  EXPECT_EQ(lines_.asked, 1);
  EXPECT_EQ(readfile("kept.txt"), "old");
  EXPECT_EQ(lines_.messages,
            std::vector<std::string>{"kept.txt already exists.  Kept: no keyboard to ask."});
}

TEST_F(Copy, AnOverwriteTheSinkAllowsReplacesTheFile) {
  FarSender& far = play<FarSender>();
  far.name = "kept.txt";
  far.data = "new";
  writefile("kept.txt", "old and longer");
  lines_.answer = Overwrite::yes;
  EXPECT_EQ(run(false, "x"), 0);
  EXPECT_EQ(readfile("kept.txt"), "new");
}

TEST_F(Copy, ACreateThatFailsLaterWritesNothingAndEndsWithThree) {
  FileCopy copy(line_, lines_, lines_);
  EXPECT_EQ(copy.receivefiledata("missing/dir.bin", 10), 3);
  EXPECT_EQ(lines_.messages,
            std::vector<std::string>{"Can't create missing/dir.bin: No such file or directory"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Copy, EscWhileWaitingEndsTheSenderWithTwo) {
  writefile("out.bin", "abc");
  lines_.escat = clock_.now() + 3 * kSec;
  EXPECT_EQ(run(true, "out.bin"), 2);
  EXPECT_EQ(lines_.messages, std::vector<std::string>{});
}

// The stream reads through the copy's own buffer, so none is left open
// for the caller once the copy is gone, however the data ended.
TEST_F(Copy, EscWhileSendingTheDataHandsTheFileBackClosed) {
  FarReceiver& far = play<FarReceiver>();
  writefile("long.bin", pattern(20000));
  lines_.escat = clock_.now() + 5 * kSec;
  EXPECT_EQ(run(true, "long.bin"), 2);
  EXPECT_GT(far.data.size(), 1000u);
  EXPECT_LT(far.data.size(), 20000u);
  EXPECT_EQ(sendfile_, nullptr);
}

// The sender reads the announced count and no byte past it, and says when
// the file ended before it or went on after it.
struct ReadCase {
  const char* what;
  size_t filesize;
  int64_t announced;
  size_t read;
  bool changed;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadAnnounced : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAnnounced, TheSenderReadsTheAnnouncedCountAndSaysWhenTheFileDiffers) {
  const ReadCase& c = GetParam();
  TempDir dir;
  writefile("f", pattern(c.filesize));
  FILE* f = std::fopen("f", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> run(64);
  size_t total = 0;
  bool changed = false;
  for (size_t n;
       (n = readannounced(f, run.data(), run.size(), c.announced - int64_t(total), changed)) > 0;)
    total += n;
  std::fclose(f);
  EXPECT_EQ(total, c.read);
  EXPECT_EQ(changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(Copy, ReadAnnounced,
                         ::testing::Values(ReadCase{"as announced", 200, 200, 200, false},
                                           ReadCase{"empty as announced", 0, 0, 0, false},
                                           ReadCase{"grown", 200, 150, 150, true},
                                           ReadCase{"grown by one byte past a run", 129, 128, 128,
                                                    true},
                                           ReadCase{"shrunk", 100, 150, 100, true},
                                           ReadCase{"emptied", 0, 10, 0, true}));

// The receiver keeps 79 bytes of a name: a longer one goes as its last
// part, cut before a character that would not fit whole.
TEST(WireName, ALongNameGoesAsItsLastPartCutToWholeCharacters) {
  EXPECT_EQ(wirename("short/name.txt", 79), "short/name.txt");
  EXPECT_EQ(wirename((std::string(90, 'd') + "/name.txt").c_str(), 79), "name.txt");
  const std::string cut = wirename((std::string(78, 'a') + "\xc3\xa9").c_str(), 79);
  EXPECT_EQ(cut, std::string(78, 'a'));
}

}  // namespace
}  // namespace quolan::test
