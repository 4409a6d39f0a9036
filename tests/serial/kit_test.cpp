// Every operation of the kit on the scripted device, in virtual time.
#include <gtest/gtest.h>

#include "screen/screen.h"
#include "support/serialfixture.h"
#include "support/virtual_clock.h"

namespace quolan::test {
namespace {

// Drives the serial calls against a scripted peer on port 0 in virtual time, so that byte counts
// and arrival times can be checked exactly. A typical test opens the port, lets the peer send or
// the port write, runs the clock for a number of character times and then looks at the rings, the
// return codes or what the peer received. The fixture opens nothing itself, since refused opens
// are tested too. This constant is one character at 9600 baud: start bit, 8 data bits and stop bit
// make 10 bits, about 1.04 ms.
constexpr int64_t kChar9600 = 10 * kSec / 9600;  // 8N1

class KitTest : public SerialTest {
 protected:
  void SetUp() override { peer_ = &scripted(0); }
  // The last two arguments set DTR and RTS, as ModemInputsAndOutputs shows by passing 0 and 1; the
  // three before them are parity 0, 1 stop bit and 8 data bits.
  int16_t open(int rx = 4000, int tx = 500) { return asiopen(0, 3, rx, tx, 9600, 0, 1, 8, 1, 1); }
  ScriptedPeer& peer() { return *peer_; }
  ScriptedPeer* peer_ = nullptr;
};

TEST_F(KitTest, ErrorCodes) {
  sermap(1, "");
  // The valid numbers end at 16, so -1 and 17 are refused as such. A valid number with no device
  // behind it gives SER_NODEVICE instead, as 1 and 16 do.
  EXPECT_EQ(asiopen(-1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), SER_BADPORT);
  EXPECT_EQ(asiopen(17, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), SER_BADPORT);
  EXPECT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), SER_NODEVICE);  // COM2: nothing mapped
  EXPECT_STRNE(serreason(), "");
  EXPECT_EQ(asiopen(16, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), SER_NODEVICE);
  EXPECT_EQ(serattach(9, 0, 2, 2), SER_NODEVICE);
  // Each buffer needs at least 2 bytes: 1 and 0 are refused, while other tests attach with 2 and
  // 2.
  EXPECT_EQ(asiopen(0, 3, 1, 500, 9600, 0, 1, 8, 1, 1), SER_BADBUFFER);
  EXPECT_EQ(asiopen(0, 3, 4000, 0, 9600, 0, 1, 8, 1, 1), SER_BADBUFFER);
  EXPECT_EQ(serattach(0, 0, 2, 1), SER_BADBUFFER);
  struct Bad {
    long baud;
    int parity, stopbits, databits;
  };
  for (Bad b : {Bad{49, 0, 1, 8}, Bad{4000001, 0, 1, 8}, Bad{0, 0, 1, 8}, Bad{9600, 5, 1, 8},
                Bad{9600, -1, 1, 8}, Bad{9600, 0, 0, 8}, Bad{9600, 0, 3, 8}, Bad{9600, 0, 1, 4},
                Bad{9600, 0, 1, 9}})
    EXPECT_EQ(asiopen(0, 3, 4000, 500, b.baud, b.parity, b.stopbits, b.databits, 1, 1),
              SER_BADPARAM)
        << b.baud << " " << b.parity << b.stopbits << b.databits;
  // Every failure left the port closed.
  for (int op : {serread(0), serrxcount(0), serbufstate(0, 5), sermodem(0, 0, 5), sersetrts(0, 1),
                 sersetline(0, 9600, 0, 1, 8), serhold(0, 3), serpollread(0), serclose(0)})
    EXPECT_EQ(op, SER_NOTOPEN);
  // The port number is checked before the open state, or these would answer SER_NOTOPEN.
  EXPECT_EQ(serread(-5), SER_BADPORT);
  EXPECT_EQ(serclose(40), SER_BADPORT);

  ASSERT_EQ(open(), 0);
  EXPECT_EQ(open(), SER_ALREADYOPEN);
  EXPECT_EQ(serattach(0, 0, 2, 2), SER_ALREADYOPEN);
  EXPECT_EQ(sersetline(0, 9600, 7, 1, 8), SER_BADPARAM);
  EXPECT_EQ(serbufstate(0, 4), SER_BADPARAM);
  EXPECT_EQ(sermodem(0, 0, 9), SER_BADPARAM);
  EXPECT_EQ(serhold(0, 4), SER_BADPARAM);
}

TEST_F(KitTest, RefusedSettingsLeaveTheLineAsItWas) {
  ASSERT_EQ(open(), 0);
  peer().refusesettings(true);
  // The values are valid, since the same call succeeds further down; the refusal comes from the
  // device. The 11 data bits after it are out of range whatever the device says.
  EXPECT_EQ(sersetline(0, 2400, 2, 2, 7), SER_BADPARAM);
  EXPECT_STRNE(serreason(), "");
  EXPECT_EQ(sersetline(0, 9600, 0, 1, 11), SER_BADPARAM);
  EXPECT_EQ(peer().baud(), 9600);
  EXPECT_EQ(peer().databits(), 8);
  // Still paced at 9600: ten bytes take ten characters.
  for (int i = 0; i < 10; ++i) serwrite(0, 'a' + i);
  // At 2400 baud with 7 data bits, parity and 2 stop bits a character takes 11 bits, about 4.6 ms,
  // so only two of the ten would be through by now if the refused settings had stuck.
  run(10 * kChar9600 + kMs / 10);
  EXPECT_EQ(peer().received(), "abcdefghij");
  peer().refusesettings(false);
  ASSERT_EQ(sersetline(0, 2400, 2, 2, 7), 0);
  EXPECT_EQ(peer().baud(), 2400);
  EXPECT_EQ(peer().parity(), 2);
  EXPECT_EQ(peer().stopbits(), 2);
  EXPECT_EQ(peer().databits(), 7);
}

TEST_F(KitTest, AnOpenTheDeviceRefusesLeavesThePortClosed) {
  peer().refusesettings(true);
  EXPECT_EQ(open(), SER_BADPARAM);
  EXPECT_EQ(serread(0), SER_NOTOPEN);
}

TEST_F(KitTest, ReceiveRingCountsAndWraps) {
  // Both rings hold 16 bytes. The first ten received leave the ring empty at position 10, and the
  // next twelve run on to 22, so six of them land at the front again.
  ASSERT_EQ(open(16, 16), 0);
  peer().send("0123456789");
  run(10 * kChar9600);
  EXPECT_EQ(serrxcount(0), 10);
  EXPECT_EQ(readall(0), "0123456789");
  EXPECT_EQ(serrxcount(0), 0);
  // Across the end of the buffer.
  peer().send("abcdefghijkl");
  run(12 * kChar9600);
  EXPECT_EQ(serrxcount(0), 12);
  EXPECT_EQ(serread(0), 'a');
  EXPECT_EQ(serrxcount(0), 11);
  EXPECT_EQ(readall(0), "bcdefghijkl");
  EXPECT_LT(serread(0), 0);
}

TEST_F(KitTest, AFullReceiveRingStopsReadingAndLosesNothing) {
  ASSERT_EQ(open(16, 16), 0);
  std::string sent;
  for (int i = 0; i < 300; ++i) sent.push_back(char(i));
  peer().send(sent);
  // Longer than 300 characters need, so the ring is full and the other 284 bytes are waiting on
  // the device's side.
  run(400 * kChar9600);
  EXPECT_EQ(serrxcount(0), 16);
  std::string got;
  // A slow reader: one byte per character time and a bit.
  while (got.size() < sent.size()) {
    const int b = serread(0);
    if (b >= 0) got.push_back(char(b));
    ASSERT_LE(serrxcount(0), 16);
    run(kChar9600 / 3);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(serrxpeak(0), 16);
}

// Runs through the same rings: a block takes what there is room for, in
// order, and byte and block calls mix without losing or reordering.
TEST_F(KitTest, BlocksTakeWhatFitsAndKeepTheOrder) {
  ASSERT_EQ(open(16, 8), 0);
  // 2 holds the transmitter, 1 the receiver and 3 both. With sending held, the ring of 8 only
  // fills: 5 bytes and then 1 leave room for 2 of the next 5, so F and G go in and the caller must
  // offer the rest again.
  serhold(0, 2);
  const auto* text = reinterpret_cast<const uint8_t*>("ABCDEFGHIJ");
  EXPECT_EQ(serwriteblock(0, text, 5), 5);
  EXPECT_EQ(serwrite(0, 'x'), 0);
  EXPECT_EQ(serwriteblock(0, text + 5, 5), 2);  // the ring's free space
  EXPECT_EQ(serwriteblock(0, text, 1), 0);
  EXPECT_EQ(serwriteblock(0, text, 0), 0);
  serresume(0, 2);
  run(8 * kChar9600 + kMs / 10);
  EXPECT_EQ(peer().received(), "ABCDExFG");

  peer().send("0123456789abcdefghij");  // more than the ring holds
  run(30 * kChar9600);
  uint8_t buf[32];
  EXPECT_EQ(serread(0), '0');
  EXPECT_EQ(serreadblock(0, buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "123");
  std::string got = "0123";
  // The pass limit makes a lost byte end in a failed comparison instead of an endless loop. The 20
  // bytes exceed the ring's 16, so the last ones come in only as reading makes room.
  for (int pass = 0; pass < 100 && got.size() < 20; ++pass) {
    const int32_t n = serreadblock(0, buf, sizeof buf);
    ASSERT_GE(n, 0);
    got.append(reinterpret_cast<char*>(buf), size_t(n));
    run(kChar9600);
  }
  EXPECT_EQ(got, "0123456789abcdefghij");
  EXPECT_EQ(serreadblock(0, buf, sizeof buf), 0);
  EXPECT_EQ(serreadblock(1, buf, 1), SER_NOTOPEN);
  EXPECT_EQ(serwriteblock(99, buf, 1), SER_BADPORT);
}

TEST_F(KitTest, TransmitRingCountsFullAndEmpty) {
  ASSERT_EQ(open(16, 8), 0);
  // With both directions held the bytes stay in the ring, so its fill level can be checked step by
  // step. Question 6 asks whether it is full, question 5 whether nothing is left to send.
  serhold(0, 3);
  EXPECT_EQ(serbufstate(0, 5), 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(serwrite(0, 'A' + i), 0);
  EXPECT_EQ(serbufstate(0, 6), 0);
  EXPECT_EQ(serbufstate(0, 5), 0);
  EXPECT_EQ(serwrite(0, 'H'), 0);
  EXPECT_EQ(serbufstate(0, 6), 1);
  EXPECT_LT(serwrite(0, 'I'), 0);  // no room: refused, not queued
  run(100 * kMs);
  EXPECT_EQ(peer().received(), "");
  serresume(0, 3);
  EXPECT_EQ(serbufstate(0, 6), 0);
  run(8 * kChar9600 + kMs / 10);
  EXPECT_EQ(peer().received(), "ABCDEFGH");
  EXPECT_EQ(serbufstate(0, 5), 1);
}

TEST_F(KitTest, TransmitterEmptyMeansTheLastByteIsOnTheLine) {
  ASSERT_EQ(open(), 0);
  serwrite(0, 'x');
  serwrite(0, 'y');
  // Both bytes left the ring for the device at once; they are not out yet.
  run(kChar9600 + kChar9600 / 2);
  EXPECT_EQ(peer().received(), "x");
  EXPECT_EQ(serbufstate(0, 5), 0);
  // The 1 makes up for what halving an odd length would drop, so the run reaches the end of the
  // second character.
  run(kChar9600 / 2 + 1);
  EXPECT_EQ(peer().received(), "xy");
  EXPECT_EQ(serbufstate(0, 5), 1);
}

TEST_F(KitTest, HoldAndResumeKeepBufferedBytes) {
  ASSERT_EQ(open(), 0);
  peer().send("early");
  run(10 * kChar9600);
  serhold(0, 3);
  peer().send("held in");
  serwrite(0, 'o');
  serwrite(0, 'u');
  serwrite(0, 't');
  run(200 * kMs);
  // These are the five bytes from before the hold; "held in" waits on the device's side and
  // follows in order after the resume.
  EXPECT_EQ(serrxcount(0), 5);
  EXPECT_EQ(peer().received(), "");
  EXPECT_EQ(serbufstate(0, 5), 0);
  serresume(0, 3);
  run(10 * kChar9600);
  EXPECT_EQ(readall(0), "earlyheld in");
  EXPECT_EQ(peer().received(), "out");
}

TEST_F(KitTest, HoldingOneDirectionLeavesTheOtherRunning) {
  ASSERT_EQ(open(), 0);
  serhold(0, 2);
  serwrite(0, 'a');
  peer().send("b");
  run(5 * kChar9600);
  EXPECT_EQ(readall(0), "b");
  EXPECT_EQ(peer().received(), "");
  serresume(0, 2);
  serhold(0, 1);
  peer().send("c");
  run(5 * kChar9600);
  EXPECT_EQ(peer().received(), "a");
  EXPECT_EQ(serrxcount(0), 0);
}

TEST_F(KitTest, ShortWritesAndInterruptedWritesLoseNothing) {
  ASSERT_EQ(open(4000, 500), 0);
  peer().shortwrites(1, 3);
  std::string sent;
  // 7 shares no factor with 256, so the pattern goes through all byte values before it repeats,
  // and a lost, doubled or swapped byte shows up.
  for (int i = 0; i < 3000; ++i) sent.push_back(char((i * 7) & 0xFF));
  size_t next = 0;
  while (next < sent.size()) {
    while (next < sent.size() && serbufstate(0, 6) == 0) serwrite(0, uint8_t(sent[next++]));
    run(kMs);
  }
  while (serbufstate(0, 5) == 0) run(kMs);
  EXPECT_EQ(peer().received(), sent);
}

TEST_F(KitTest, ModemInputsAndOutputs) {
  // Opened with DTR off and RTS on. The setters return the state from before the call, which is
  // why the same sersetdtr call gives 0 and then 1.
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 0, 1), 0);
  EXPECT_TRUE(peer().rts());
  EXPECT_FALSE(peer().dtr());
  EXPECT_EQ(sersetdtr(0, 1), 0);
  EXPECT_EQ(sersetdtr(0, 1), 1);
  EXPECT_TRUE(peer().dtr());
  EXPECT_EQ(sersetrts(0, 0), 1);
  EXPECT_FALSE(peer().rts());
  // The inputs are 5 for CTS, 6 for DSR, 7 for CD and 8 for RI.
  for (int which = 5; which <= 8; ++which) EXPECT_EQ(sermodem(0, 0, which), 0);
  peer().setcts(true);
  EXPECT_EQ(sermodem(0, 0, 5), 1);
  peer().setdsr(true);
  peer().setcd(true);
  peer().setri(true);
  EXPECT_EQ(sermodem(0, 0, 6), 1);
  EXPECT_EQ(sermodem(0, 0, 7), 1);
  EXPECT_EQ(sermodem(0, 0, 8), 1);
  peer().setdsr(false);
  EXPECT_EQ(sermodem(0, 0, 6), 0);
  EXPECT_EQ(sermodem(0, 0, 5), 1);
}

TEST_F(KitTest, SetLineKeepsBuffersAndLines) {
  ASSERT_EQ(open(), 0);
  peer().send("kept");
  run(5 * kChar9600);
  ASSERT_EQ(sersetline(0, 1200, 1, 2, 8), 0);
  EXPECT_EQ(readall(0), "kept");
  EXPECT_TRUE(peer().rts());
  EXPECT_TRUE(peer().dtr());
  // 1200 baud, odd parity, 2 stop bits: 12 bits a character.
  serwrite(0, 'z');
  // Twelve bits at 1200 baud take 10 ms. The clock stops at 9.9 ms and then at 10.1 ms, with the
  // end of the character in between.
  run(12 * kSec / 1200 - kMs / 10);
  EXPECT_EQ(peer().received(), "");
  run(kMs / 5);
  EXPECT_EQ(peer().received(), "z");
}

TEST_F(KitTest, ABytesArrivalWakesAnIdleWait) {
  ASSERT_EQ(open(), 0);
  run(kMs);
  const int64_t t0 = clock_.now();
  peer().send("!");
  clock_.waituntil(t0 + kSec, true);
  EXPECT_EQ(clock_.now(), t0 + kChar9600);
  EXPECT_EQ(serread(0), '!');
}

TEST_F(KitTest, IdlePortsLeaveTheClockAlone) {
  ASSERT_EQ(open(), 0);
  run(kMs);
  // Nothing will happen on the port: a wait for it would never end.
  EXPECT_THROW(clock_.waituntil(kNever, true), VirtualTimeStall);
}

TEST_F(KitTest, PollReadAnswersAtOnce) {
  ASSERT_EQ(serattach(0, 0, 2, 2), 0);
  const int64_t t0 = clock_.now();
  EXPECT_EQ(serpollread(0), SER_TIMEOUT);
  EXPECT_EQ(clock_.now(), t0);
  peer().send("q");
  run(kChar9600);
  EXPECT_EQ(serpollread(0), 'q');
  EXPECT_EQ(serpollwrite(0, 'r'), 0);
  run(kChar9600);
  EXPECT_EQ(peer().received(), "r");
}

TEST_F(KitTest, PollWriteGivesUpAfterFourTicksOfABusyTransmitter) {
  ASSERT_EQ(serattach(0, 0, 2, 2), 0);
  peer().shortwrites(1, 1);  // every write fails
  const int64_t t0 = clock_.now();
  EXPECT_EQ(serpollwrite(0, 'x'), SER_TIMEOUT);
  // The start can lie anywhere within a tick, so four tick changes can take little more than three
  // whole ticks; hence the bound of three below.
  const int64_t ticks = tickindex(clock_.now()) - tickindex(t0);
  EXPECT_EQ(ticks, 4);
  EXPECT_GT(clock_.now() - t0, 3 * tickstart(1));
  EXPECT_EQ(peer().received(), "");
}

TEST_F(KitTest, LoopbackOnlyWhereTheDeviceCanLoop) {
  ASSERT_EQ(open(), 0);
  EXPECT_FALSE(sercanloop(0));
  EXPECT_EQ(serloopback(0, 1), SER_BADPARAM);
  EXPECT_EQ(serloopback(0, 0), 0);
  EXPECT_FALSE(sercanloop(1));
}

TEST_F(KitTest, CloseSendsWhatIsStillQueued) {
  ASSERT_EQ(open(), 0);
  std::string sent(200, 'w');
  for (char c : sent) serwrite(0, c);
  // 200 bytes need about 208 ms and the run below adds only 50, so serclose itself has to let time
  // pass while the queue goes out.
  EXPECT_EQ(serclose(0), 0);
  run(50 * kMs);
  EXPECT_EQ(peer().received(), sent);
}

TEST_F(KitTest, ClosingAHeldPortDoesNotPushItsBytesPastTheHold) {
  ASSERT_EQ(open(), 0);
  serhold(0, 3);
  for (char c : std::string(200, 'h')) serwrite(0, c);
  const int64_t t0 = clock_.now();
  EXPECT_EQ(serclose(0), 0);
  run(500 * kMs);
  EXPECT_EQ(peer().received(), "");
  // The run took 500 ms of this, so serclose may use less than 100 ms.
  EXPECT_LT(clock_.now() - t0, 600 * kMs);  // no wait for a line that is held
}

TEST_F(KitTest, BytesSentToAClosedPortAreLost) {
  peer().send("lost");
  ASSERT_EQ(open(), 0);
  peer().send("found");
  run(10 * kChar9600);
  EXPECT_EQ(readall(0), "found");
}

TEST_F(KitTest, CloseAllAndOpenAgain) {
  loop(1);
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(serattach(1, 0, 2, 2), 0);
  // Here -1 means all ports, though asiopen refuses it as a bad number.
  EXPECT_EQ(serclose(-1), 0);
  EXPECT_EQ(serread(0), SER_NOTOPEN);
  EXPECT_EQ(serread(1), SER_NOTOPEN);
  ASSERT_EQ(open(), 0);
  peer().send("again");
  run(10 * kChar9600);
  EXPECT_EQ(readall(0), "again");
}

TEST_F(KitTest, AGoneDeviceReadsNothingAndOpensAgain) {
  ASSERT_EQ(open(), 0);
  peer().send("before");
  run(10 * kChar9600);
  peer().hangup();
  // Sent after the hangup, so it must not be read, while "before" was already in the ring and
  // survives.
  peer().send("after");
  run(10 * kChar9600);
  EXPECT_EQ(readall(0), "before");
  EXPECT_LT(serread(0), 0);
  for (int which = 5; which <= 8; ++which) EXPECT_EQ(sermodem(0, 0, which), 0);
  // Gone, it wants nothing of the clock: once its news is taken, no step is
  // scheduled for it.
  clock_.waituntil(clock_.now() + kMs, true);
  EXPECT_THROW(clock_.waituntil(kNever, true), VirtualTimeStall);
  EXPECT_EQ(serclose(0), 0);
  ASSERT_EQ(open(), 0);
  peer().send("back");
  run(10 * kChar9600);
  EXPECT_EQ(readall(0), "back");
}

// The status line draws the state whenever the news count moved. A loop
// that looks while the kit marks the device gone or back (here: from inside
// each of the kit's calls on the device) and then sees no more news must
// have drawn the new state: a count taken before its state never is.
TEST_F(KitTest, AnUnplugIsNotCountedBeforeItsStateIsStored) {
  TempDir dir;
  peer().atpath((dir.path() / "ttyX").string());
  ASSERT_EQ(open(), 0);
  uint32_t drawnnews = sernews(0);
  int16_t drawn = serstate(0);
  const auto look = [&] {
    if (const uint32_t news = sernews(0); news != drawnnews) {
      drawnnews = news;
      drawn = serstate(0);
    }
  };
  peer().whilecalled(look);
  peer().hangup();
  run(10 * kChar9600);
  look();
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);
  EXPECT_EQ(drawn, SER_UNPLUGGED);
  peer().plugin();
  run(10 * kChar9600);
  look();
  EXPECT_EQ(serstate(0), SER_BACK);
  EXPECT_EQ(drawn, SER_BACK);
  peer().whilecalled(nullptr);
}

// A device that cannot be had: its words, and its cause, which is what the
// kit and the status line decide on. Words that read as a claim decide
// nothing; a claim in words of its own is still a claim.
struct Refused {
  const char* name;
  const char* words;
  int16_t cause;
  int16_t state;  // when a device that went away is refused on its return
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
const Refused kRefusals[] = {
    {"busy", "COM1: the far end keeps it for itself", SER_BUSY, SER_INUSE},
    {"denied", "COM1: not for this user", SER_DENIED, SER_UNPLUGGED},
    {"claim in words alone", "/dev/ttyX: in use by another program", SER_NOCAUSE, SER_UNPLUGGED},
    {"refusal in words alone", "/dev/ttyX: permission denied", SER_NOCAUSE, SER_UNPLUGGED},
};

class KitRefusal : public KitTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(KitRefusal, AFailedOpenTellsItsCauseNotItsWords) {
  const Refused& c = GetParam();
  peer().refuseopen(c.words, c.cause);
  EXPECT_EQ(open(), SER_NODEVICE);
  EXPECT_STREQ(serreason(), c.words);
  EXPECT_EQ(sercause(), c.cause);
  // The next failure, of another kind, tells its own.
  EXPECT_EQ(serclose(40), SER_BADPORT);
  EXPECT_EQ(sercause(), SER_NOCAUSE);
  peer().refuseopen("", SER_NOCAUSE);
  EXPECT_EQ(open(), 0) << serreason();
}

TEST_P(KitRefusal, AReturnRefusedIsInUseOnlyByItsCause) {
  const Refused& c = GetParam();
  TempDir dir;
  peer().atpath((dir.path() / "ttyX").string());
  ASSERT_EQ(open(), 0);
  peer().hangup();
  run(10 * kChar9600);
  ASSERT_EQ(serstate(0), SER_UNPLUGGED);
  peer().refuseopen(c.words, c.cause);
  peer().plugin();
  run(10 * kChar9600);
  EXPECT_EQ(serstate(0), c.state);
  // Let go, it is had at the next try.
  peer().refuseopen("", SER_NOCAUSE);
  run(2 * kSec);
  EXPECT_EQ(serstate(0), SER_BACK);
}

INSTANTIATE_TEST_SUITE_P(Causes, KitRefusal, ::testing::ValuesIn(kRefusals));

TEST_F(KitTest, TheFirstOpenTurnsBreakCheckingOff) {
  breakcheck(1);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(breakcheck(2), 0);
}

TEST_F(KitTest, PortsFoundCountsTheMappedNames) {
  loop(2);
  EXPECT_EQ(serportsfound(), 2);
  sermap(2, "");
  EXPECT_EQ(serportsfound(), 1);
  // A mapped path counts only while the device is there.
  sermap(1, "/nonexistent/quolan-tty");
  EXPECT_EQ(serportsfound(), 1);
  sermap(1, "/dev/null");
  // Existence is all that is asked: /dev/null counts although it is no serial device.
  EXPECT_EQ(serportsfound(), 2);
}

using KitDeathTest = KitTest;

TEST_F(KitDeathTest, ExitClosesThePortsAndEndsTheProgram) {
  ASSERT_EQ(open(), 0);
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(serexit(7), ::testing::ExitedWithCode(7), "");
}

// The byte-echo check of the port diagnostic, on the plug's internal
// loopback: 100 bytes, each read back by polling.
TEST_F(KitTest, InternalLoopbackPassesTheByteEcho) {
  loop(1);
  ASSERT_EQ(serattach(1, 0, 2, 2), 0);
  ASSERT_TRUE(sercanloop(1));
  sersetline(1, 1200, 2, 1, 8);
  ASSERT_EQ(serloopback(1, 1), 0);
  delayticks(2);
  EXPECT_EQ(sermodem(1, 0, 7), 1);  // CD follows OUT2
  sersetdtr(1, 1);
  sersetrts(1, 1);
  // Inside the loopback DTR comes back as DSR and RTS as CTS, so both inputs read 1 once the
  // outputs are set.
  EXPECT_EQ(sermodem(1, 0, 6), 1);
  EXPECT_EQ(sermodem(1, 0, 5), 1);
  int failures = 0;
  for (int value = 1; value <= 100; ++value) {
    if (serpollwrite(1, value) != 0) ++failures;
    // A poll that finds nothing returns at once, so an echo may need many tries; the limit keeps a
    // lost byte from hanging the loop.
    int r = SER_TIMEOUT;
    for (int i = 0; i < 1000 && r == SER_TIMEOUT; ++i) r = serpollread(1);
    if (r != value) ++failures;
  }
  EXPECT_EQ(failures, 0);
  serloopback(1, 0);
  EXPECT_EQ(serclose(1), 0);
}

// A device the system's thread may call itself (a pty, a UART through
// termios): what is written while nothing is queued and no hold is on goes
// to it in the caller's call; what it does not take the service sees out,
// behind what the ring already held and never past a hold.
class DirectWrites : public KitTest {
 protected:
  int16_t opendirect(bool queue, int rx = 4000, int tx = 500) {
    peer().setdirect(true, queue);
    return open(rx, tx);
  }
  static uint64_t direct() { return sercounters().directwrites; }
  static const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  }
  static std::string text(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char('A' + (i * 7 + size_t(seed)) % 26));
    return s;
  }
  // Let the line take everything (bounded).
  void settle(size_t want) {
    for (int i = 0; i < 10000 && (peer().received().size() < want || serbufstate(0, 5) == 0); ++i)
      run(kChar9600);
  }
};

TEST_F(DirectWrites, ALoneByteGoesToTheDeviceInTheCallersCall) {
  ASSERT_EQ(opendirect(false), 0);
  const uint64_t before = direct();
  EXPECT_EQ(serwrite(0, 'k'), 0);
  EXPECT_EQ(peer().accepted(), "k");
  EXPECT_EQ(direct() - before, 1u);
  run(2 * kMs);
  EXPECT_EQ(serwriteblock(0, bytes("abc"), 3), 3);
  EXPECT_EQ(peer().accepted(), "kabc");
  EXPECT_EQ(direct() - before, 2u);
  settle(4);
  EXPECT_EQ(peer().received(), "kabc");
  EXPECT_EQ(serbufstate(0, 5), 1);
}

// Single bytes in a quick loop make one device call of the caller's own a
// millisecond at most, not one a byte: the rest go by the ring, in order.
TEST_F(DirectWrites, SingleBytesInAQuickLoopShareTheDeviceCalls) {
  ASSERT_EQ(opendirect(false), 0);
  const uint64_t before = direct();
  for (char c : std::string("lone bytes")) EXPECT_EQ(serwrite(0, c), 0);
  EXPECT_EQ(direct() - before, 1u);
  settle(10);
  EXPECT_EQ(peer().received(), "lone bytes");
  EXPECT_EQ(serwrite(0, '!'), 0);
  EXPECT_EQ(direct() - before, 2u);
}

// A hold arriving between two writes: the second stays in the ring until
// the resume, and the service sends it then.
TEST_F(DirectWrites, AHoldKeepsWhatIsWrittenInTheRing) {
  ASSERT_EQ(opendirect(false), 0);
  EXPECT_EQ(serwrite(0, 'a'), 0);
  serhold(0, 2);
  const uint64_t before = direct();
  EXPECT_EQ(serwrite(0, 'b'), 0);
  EXPECT_EQ(serwriteblock(0, bytes("cd"), 2), 2);
  run(100 * kMs);
  EXPECT_EQ(peer().accepted(), "a");
  EXPECT_EQ(serbufstate(0, 5), 0);
  serresume(0, 2);
  settle(4);
  EXPECT_EQ(peer().received(), "abcd");
  EXPECT_EQ(direct(), before);
}

// More than the device takes at once: the rest joins the ring, and what
// comes next waits behind it, also a lone byte.
TEST_F(DirectWrites, WhatTheDeviceDidNotTakeGoesBeforeAnythingNew) {
  ASSERT_EQ(opendirect(false), 0);
  const std::string first = text(40, 1);
  const uint64_t before = direct();
  EXPECT_EQ(serwriteblock(0, bytes(first), 40), 40);
  EXPECT_EQ(peer().accepted(), first.substr(0, 16));  // the device's FIFO
  EXPECT_EQ(serwrite(0, 'z'), 0);
  EXPECT_EQ(serwriteblock(0, bytes("yx"), 2), 2);
  EXPECT_EQ(direct() - before, 1u);
  settle(43);
  EXPECT_EQ(peer().received(), first + "zyx");
}

// A ring of 8 bytes: the device takes 16 of a long run and the ring 8 more;
// then calls take what the ring has room for, none while it is full, and
// every byte arrives in order.
TEST_F(DirectWrites, AFullRingTakesNoMoreAndLosesNothing) {
  ASSERT_EQ(opendirect(false, 4000, 8), 0);
  const std::string sent = text(100, 2);
  EXPECT_EQ(serwriteblock(0, bytes(sent), 100), 24);
  size_t next = 24;
  int refused = 0;
  for (int pass = 0; pass < 10000 && next < sent.size(); ++pass) {
    const int32_t n = serwriteblock(0, bytes(sent) + next, int32_t(sent.size() - next));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 8);
    next += size_t(n);
    if (n == 0) {
      ++refused;
      EXPECT_EQ(serbufstate(0, 6), 1);
      EXPECT_EQ(serwrite(0, '!'), SER_FULL);
      run(kChar9600);
    }
  }
  EXPECT_GT(refused, 0);
  settle(100);
  EXPECT_EQ(peer().received(), sent);
}

TEST_F(DirectWrites, ShortWritesAndEagainLeaveTheRestToTheService) {
  ASSERT_EQ(opendirect(false), 0);
  peer().shortwrites(1, 3);
  const std::string sent = text(3000, 3);
  const uint64_t before = direct();
  size_t next = 0;
  for (int pass = 0; pass < 100000 && next < sent.size(); ++pass) {
    const int32_t n =
        serwriteblock(0, bytes(sent) + next, int32_t(std::min<size_t>(700, sent.size() - next)));
    ASSERT_GE(n, 0);
    next += size_t(n);
    if (n == 0) run(kChar9600);
  }
  settle(sent.size());
  EXPECT_EQ(peer().received(), sent);
  EXPECT_GT(direct() - before, 0u);
}

// A device with a queue of its own (a UART): the caller's call hands it no
// more than the service would let it hold, about 10 ms of the line (9
// characters at 9600), and the ring keeps the rest.
TEST_F(DirectWrites, ADeviceWithAQueueIsKeptShort) {
  ASSERT_EQ(opendirect(true), 0);
  const std::string sent = text(100, 4);
  const uint64_t before = direct();
  EXPECT_EQ(serwriteblock(0, bytes(sent), 100), 100);
  EXPECT_EQ(direct() - before, 1u);
  EXPECT_EQ(peer().accepted(), sent.substr(0, 9));
  settle(100);
  EXPECT_EQ(peer().received(), sent);
}

}  // namespace
}  // namespace quolan::test
