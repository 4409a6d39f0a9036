// The virtual null-modem cable: its frames, two ends over a socketpair in
// virtual time (every call is given its time; nothing sleeps), and the
// rendezvous of ends through a private directory.
#include "serial/devices/cable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "serial/trace/trace.h"
#include "support/serialfixture.h"

namespace quolan {
namespace {

namespace fs = std::filesystem;

// Turns the parser's callbacks into one string, so that a test compares a whole sequence of events
// at once. Each event is a letter, its values and a closing space. Data and refusal texts stand in
// quotes, which is what merged() looks for to join data pieces.
struct Recorder : CableSink {
  std::string log;
  void onhello(int v) override { log += "H" + std::to_string(v) + " "; }
  void ondata(const uint8_t* b, size_t n) override {
    log += "D'" + std::string(reinterpret_cast<const char*>(b), n) + "' ";
  }
  void online(const LineConfig& l) override {
    // Data bits, parity and stop bits follow the slash as one digit each: 2400 baud with 7, 2 and
    // 2 logs as "S2400/722 ".
    log += "S" + std::to_string(l.baud) + "/" + std::to_string(l.databits) +
           std::to_string(l.parity) + std::to_string(l.stopbits) + " ";
  }
  void onmodem(bool rts, bool dtr) override {
    log += std::string("M") + (rts ? "r" : "-") + (dtr ? "d" : "-") + " ";
  }
  void onrefuse(const std::string& why) override { log += "X'" + why + "' "; }
  void onbreak(int ms) override { log += "B" + std::to_string(ms) + " "; }
};

// Data pieces joined, so that a split frame reads the same as a whole one.
std::string merged(const std::string& log) {
  // One pass over the log. "D'a' D'bc' " has its first piece end at 3, so i goes to 5; the inner
  // loop finds another piece there, adds "bc", and one "D'abc' " comes out. The data must not hold
  // a quote followed by a space, which would be taken for the end of a piece.
  std::string out;
  for (size_t i = 0; i < log.size();) {
    if (log.compare(i, 2, "D'") == 0) {
      const size_t end = log.find("' ", i + 2);
      std::string bytes = log.substr(i + 2, end - i - 2);
      i = end + 2;
      while (log.compare(i, 2, "D'") == 0) {
        const size_t e = log.find("' ", i + 2);
        bytes += log.substr(i + 2, e - i - 2);
        i = e + 2;
      }
      out += "D'" + bytes + "' ";
    } else {
      // Other events are copied up to and including their next space. A refusal with spaces in its
      // text would go through in several turns and still come out unchanged, unless one of its
      // words began like a data piece.
      const size_t end = log.find(' ', i);
      out += log.substr(i, end - i + 1);
      i = end + 1;
    }
  }
  return out;
}

TEST(CableFrames, EveryCutOfTheStreamReadsTheSame) {
  LineConfig l{2400, 7, 2, 2};
  // A frame is a letter, a length byte and that many bytes. The unknown "Z" frame and the empty
  // data frame must leave no event, and a break of 70000 ms is expected as 65535, the most two
  // bytes hold.
  const std::string stream =
      cablehello() + cableline(l) + cabledata(reinterpret_cast<const uint8_t*>("abc"), 3) +
      cablemodem(true, false) + std::string("Z\3xyz") + cabledata(nullptr, 0) + cablebreak(300) +
      cablerefuse("full") + cablebreak(70000) + cablemodem(false, true);
  const std::string want = "H2 S2400/722 D'abc' Mr- B300 X'full' B65535 M-d ";
  // Both ends of the range count: at cut 0 and at the full size one of the two feeds is empty.
  // Every cut between them leaves a header or a payload unfinished, or falls between frames, so
  // the parser has to keep its place from one feed to the next.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Recorder r;
    CableParser p;
    p.feed(reinterpret_cast<const uint8_t*>(stream.data()), cut, r);
    p.feed(reinterpret_cast<const uint8_t*>(stream.data()) + cut, stream.size() - cut, r);
    EXPECT_EQ(merged(r.log), want) << "cut at " << cut;
  }
  Recorder bytewise;
  CableParser p;
  for (char c : stream) p.feed(reinterpret_cast<const uint8_t*>(&c), 1, bytewise);
  EXPECT_EQ(merged(bytewise.log), want);
}

TEST(CableFrames, SettingsTheKitWouldRefuseAndWrongLengthsAreIgnored) {
  // Each row breaks one rule: a rate under 50 or over 4000000, data bits of 9 or 4, a parity of 5,
  // or 3 stop bits. The rate 4294967295 fills all four rate bytes, so it must be refused for its
  // value and not for failing to fit.
  const LineConfig bad[] = {{49, 8, 0, 1},   {4000001, 8, 0, 1}, {4294967295, 8, 0, 1},
                            {9600, 9, 0, 1}, {9600, 4, 0, 1},    {9600, 8, 5, 1},
                            {9600, 8, 0, 3}, {0, 8, 0, 1}};
  std::string stream;
  for (const LineConfig& l : bad) stream += cableline(l);
  // Known letters with a length that is not theirs. The "H" frame needs an explicit size because
  // its length byte is a NUL. The good modem frame at the end shows that bad ones are passed over
  // by their stated length; a parser that lost its place would miss it.
  stream += std::string("S\2ab") + std::string("M\2\3\3") + std::string("H\0", 2) +
            std::string("B\1x") + std::string("B\3xyz") + cablemodem(true, true);
  Recorder r;
  CableParser p;
  p.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), r);
  EXPECT_EQ(r.log, "Mrd ");
  std::string data(600, 'q');
  // The length byte reaches 255 at most, so 600 bytes need three frames, each with two bytes of
  // header: 606 in all.
  EXPECT_EQ(cabledata(reinterpret_cast<const uint8_t*>(data.data()), data.size()).size(),
            600u + 3 * 2);
}

// The rate goes in four bytes: every rate the kit takes reads back as sent.
TEST(CableFrames, EveryRateOfTheKitCrossesInTheLineFrame) {
  // The pairs 255 and 256, 65535 and 65536 lie on either side of a byte boundary, where a dropped
  // or swapped byte of the rate would show. 50 and 4000000 are the lowest and highest rates taken.
  for (long rate :
       {50L, 75L, 255L, 256L, 65535L, 65536L, 74880L, 250000L, 921600L, 3999999L, 4000000L}) {
    Recorder r;
    CableParser p;
    const std::string frame = cableline({rate, 7, 3, 2});
    p.feed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), r);
    EXPECT_EQ(r.log, "S" + std::to_string(rate) + "/732 ");
  }
}

// Two ends joined over a socketpair, stepped by hand in virtual time.
class CablePair : public ::testing::Test {
 protected:
  // Each end gets one side of the socketpair, and the test does not close the descriptors itself.
  // The closing step(0) lets both ends run once before a test begins.
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a.openconnected(sv[0]);
    b.openconnected(sv[1]);
    step(0);
  }
  // Virtual time, in nanoseconds, moves only here. Both ends see the same t, and a is poked before
  // b. step(0) lets the ends handle what is waiting without any character time passing.
  void step(int64_t dt) {
    t += dt;
    a.poke(t);
    b.poke(t);
  }
  // Reads until the end has nothing more due at t, so a result longer than the 64-byte buffer is
  // still whole. It does not move time: bytes whose character time is not over stay for a later
  // call.
  std::string drain(CableEnd& e) {
    std::string got;
    uint8_t buf[64];
    for (ssize_t n; (n = e.read(buf, sizeof buf, t)) > 0;)
      got.append(reinterpret_cast<char*>(buf), size_t(n));
    return got;
  }
  void setline(CableEnd& e, const LineConfig& l) {
    std::string why;
    ASSERT_EQ(e.setline(l, why), 0);
  }

  CableEnd a, b;
  int64_t t = 1'000'000'000;
};

// A line and the nanoseconds one character takes on it, counting start, data, parity and stop
// bits. For 2400 baud, 7 data bits, parity and 2 stop bits that is 1 + 7 + 1 + 2 = 11 bits, or 11
// / 2400 s = 4583333 ns.
struct PairLine {
  LineConfig line;
  double charns;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PairLine. Without it a failing case would be printed as raw bytes.
void PrintTo(const PairLine& c, std::ostream* os) { PrintTo(c.line, os); }

class CablePairLine : public CablePair, public ::testing::WithParamInterface<PairLine> {};

// Both ends alike, as a line must be for its bytes to pass unchanged.
TEST_P(CablePairLine, BytesCrossAtTheSendersCharacterRate) {
  const PairLine p = GetParam();
  setline(a, p.line);
  setline(b, p.line);
  step(0);
  EXPECT_TRUE(a.connected());
  EXPECT_TRUE(b.connected());
  // Stepping by 7 takes the first text through all 256 byte values, as 7 and 256 share no factor.
  // The second has the top bit set in every byte, so a line of 7 data bits must change each of
  // them.
  std::string ab(2000, 0), ba(500, 0);
  for (size_t i = 0; i < ab.size(); ++i) ab[i] = char(i * 7);
  for (size_t i = 0; i < ba.size(); ++i) ba[i] = char(0x80 | i);
  size_t senta = 0, sentb = 0;
  std::string gota, gotb;
  const int64_t start = t;
  int64_t donea = 0, doneb = 0;
  // The limit is virtual time and ends the loop if bytes go missing. The slower case needs 2000 *
  // 4.583 ms, about 9.17 s, so 10 s leaves little room: a longer text or a slower line needs a
  // higher limit.
  while ((gotb.size() < ab.size() || gota.size() < ba.size()) && t - start < 10'000'000'000) {
    // As the kit does: keep each transmitter short, take what has arrived.
    while (senta < ab.size() && a.pending(t) < 10) {
      // A write may take fewer bytes than offered, so the position moves by what it returned. With
      // a step of 0.1 ms against characters of 1 ms and more, a few pending characters are enough
      // to keep the line from running dry.
      const ssize_t n = a.write(reinterpret_cast<uint8_t*>(&ab[senta]), ab.size() - senta, t);
      if (n <= 0) break;
      senta += size_t(n);
    }
    while (sentb < ba.size() && b.pending(t) < 3) {
      const ssize_t n = b.write(reinterpret_cast<uint8_t*>(&ba[sentb]), ba.size() - sentb, t);
      if (n <= 0) break;
      sentb += size_t(n);
    }
    step(100'000);
    gotb += drain(b);
    gota += drain(a);
    // Named for the sender but timed at the receiver, when its last byte has been read. Zero
    // stands for not done yet, so only the first moment is kept.
    if (!donea && gotb.size() == ab.size()) donea = t - start;
    if (!doneb && gota.size() == ba.size()) doneb = t - start;
  }
  // With 7 data bits the eighth never crosses: 0x85 is expected as 0x05. With 8 data bits the
  // texts are expected as they were sent.
  std::string maskab = ab, maskba = ba;
  for (char& c : maskab) c = char(maskdata(uint8_t(c), p.line.databits));
  for (char& c : maskba) c = char(maskdata(uint8_t(c), p.line.databits));
  EXPECT_EQ(gotb, maskab);
  EXPECT_EQ(gota, maskba);
  // Each way at the line's character time, within 1%.
  EXPECT_NEAR(double(donea), 2000 * p.charns, 2000 * p.charns * 0.01);
  EXPECT_NEAR(double(doneb), 500 * p.charns, 500 * p.charns * 0.01);
  EXPECT_FALSE(a.lineerrors().any());
  EXPECT_FALSE(b.lineerrors().any());
}

INSTANTIATE_TEST_SUITE_P(Lines, CablePairLine,
                         ::testing::Values(PairLine{{9600, 8, 0, 1}, 1041666.0},    // 10 bits
                                           PairLine{{2400, 7, 2, 2}, 4583333.0}));  // 11 bits

// All ten bytes are written at one moment, so the spacing seen at b comes from the cable's pacing
// and not from the writer. Ten characters of 8.33 ms take about 83 ms, well inside the 200 steps
// of 1 ms. As arrivals are seen only at whole steps, gaps read as 8 or 9 ms, hence the tolerance
// of 1 ms.
TEST_F(CablePair, BurstFromTheSocketStillArrivesACharacterApart) {
  setline(a, {1200, 8, 0, 1});  // 8333333 ns
  setline(b, {1200, 8, 0, 1});
  step(0);
  const std::string text = "0123456789";
  ASSERT_EQ(a.write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), t), 10);
  std::vector<int64_t> when;
  for (int i = 0; i < 200 && when.size() < 10; ++i) {
    step(1'000'000);
    for (size_t k = drain(b).size(); k > 0; --k) when.push_back(t);
  }
  ASSERT_EQ(when.size(), 10u);
  for (size_t i = 1; i < when.size(); ++i)
    EXPECT_NEAR(double(when[i] - when[i - 1]), 8333333.0, 1'000'000.0);
  // The sender's transmitter counts down as the characters go.
  EXPECT_EQ(a.pending(t), 0);
}

TEST_F(CablePair, RtsIsCtsAndDtrIsDsrAndCdOfTheOtherEnd) {
  struct Case {
    bool rts, dtr;
    int want;
  } cases[] = {{true, false, kCTS},
               {false, true, kDSR | kCD},
               {true, true, kCTS | kDSR | kCD},
               {false, false, 0}};
  for (const Case& c : cases) {
    a.setoutputs(c.rts, c.dtr);
    // b gets the two values swapped, so one round checks both directions with different settings.
    // In the first row a raises only RTS and b only DTR: b must see CTS alone, and a must see DSR
    // and CD without CTS.
    b.setoutputs(c.dtr, c.rts);
    step(0);
    EXPECT_EQ(b.modeminputs(t), c.want) << c.rts << c.dtr;
    EXPECT_EQ(a.modeminputs(t) & kCTS, c.dtr ? kCTS : 0);
    EXPECT_EQ(a.modeminputs(t) & (kDSR | kCD), c.rts ? kDSR | kCD : 0);
  }
}

TEST_F(CablePair, AClosedEndLeavesTheOtherWithInputsOffAndNothingToRead) {
  a.setoutputs(true, true);
  const std::string last = "bye";
  a.write(reinterpret_cast<const uint8_t*>(last.data()), last.size(), t);
  step(0);
  ASSERT_EQ(b.modeminputs(t), kCTS | kDSR | kCD);
  a.close();
  step(10'000'000);
  EXPECT_EQ(drain(b), "bye");  // what was on the line before the close
  EXPECT_EQ(b.modeminputs(t), 0);
  EXPECT_FALSE(b.connected());
  step(10'000'000);
  uint8_t buf[8];
  // With the far end gone, read still answers as a quiet non-blocking descriptor does. A return of
  // 0 would mean end of file to a reader, though another end may still join.
  EXPECT_EQ(b.read(buf, sizeof buf, t), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Nothing to wait for: no deadline, no busy descriptor.
  EXPECT_EQ(b.nextevent(t), kNever);
  // Writing into a cable with no far end takes the line's time and loses the bytes.
  EXPECT_EQ(b.write(buf, 4, t), 4);
  EXPECT_GT(b.pending(t), 0);
}

TEST_F(CablePair, AFullReceiverHoldsTheSenderBack) {
  setline(a, {115200, 8, 0, 1});
  setline(b, {115200, 8, 0, 1});
  std::string chunk(64, 'x');
  size_t sent = 0;
  // The writes offer 20000 * 64 = 1280000 bytes, more than the 1048576 allowed below, so a sender
  // that took everything would fail the test. A write that takes nothing is expected here and is
  // not counted.
  for (int i = 0; i < 20000; ++i) {
    const ssize_t n = a.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), t);
    if (n > 0) sent += size_t(n);
    step(100'000);  // b is never read
  }
  // The socket and both ends' buffers hold some; the rest waits in the sender.
  EXPECT_LT(sent, 1u << 20);
  EXPECT_GT(sent, 256u);
  std::string got;
  // The backlog comes out at the line's rate, 11520 bytes a second. These 200000 steps are 20 s
  // and can carry about 230000 bytes, so larger buffers may need a longer loop. Only the count is
  // compared, as every byte is the same.
  for (int i = 0; i < 200000 && got.size() < sent; ++i) {
    step(100'000);
    got += drain(b);
  }
  EXPECT_EQ(got.size(), sent);
}

TEST_F(CablePair, ABreakReachesTheFarEndBetweenTheBytesAroundIt) {
  setline(a, {9600, 8, 0, 1});
  setline(b, {9600, 8, 0, 1});
  step(0);
  ASSERT_EQ(a.write(reinterpret_cast<const uint8_t*>("ab"), 2, t), 2);
  ASSERT_EQ(a.sendbreak(250, t), 0);
  // The transmitter holds the break: nothing more goes until it is over.
  EXPECT_GT(a.pending(t), 200);
  std::string got;
  int64_t nulat = 0, cat = 0;
  size_t sent = 0;
  // While the break holds the transmitter a write may take nothing, so "cd" is offered again each
  // step from the position reached. The loop ends when five bytes are in: the four sent and the
  // NUL that stands for the break.
  for (int i = 0; i < 1000 && got.size() < 5; ++i) {
    if (sent < 2) {
      const ssize_t n = a.write(reinterpret_cast<const uint8_t*>("cd") + sent, 2 - sent, t);
      if (n > 0) sent += size_t(n);
    }
    step(1'000'000);
    for (char c : drain(b)) {
      if (c == '\0') nulat = t;
      if (c == 'c') cat = t;
      got.push_back(c);
    }
  }
  EXPECT_EQ(got, std::string("ab\0cd", 5));
  // The break counts once, as a break only. Its NUL must not also raise the framing count.
  EXPECT_EQ(b.lineerrors().breaks, 1u);
  EXPECT_EQ(b.lineerrors().framing + b.lineerrors().parity + b.lineerrors().overrun, 0u);
  EXPECT_FALSE(a.lineerrors().any());
  // The NUL once the line has been at space for a character; the next
  // byte after the break and a character of mark.
  EXPECT_GE(cat - nulat, 249'000'000);
  EXPECT_LE(cat - nulat, 255'000'000);
}

// A far end of the first version knows no break and says so in its hello:
// everything else still crosses.
TEST(CableVersions, AnEndOfVersionOneStillJoins) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CableEnd end;
  end.openconnected(sv[0]);
  // The far end is only a raw descriptor with frames written by hand. "H", length 1, version 1
  // comes first, and everything is in the socket before the end is first poked, so hello,
  // settings, modem lines and data may arrive in one read.
  const std::string old = std::string("H\1\1") + cableline({9600, 8, 0, 1}) +
                          cablemodem(true, true) +
                          cabledata(reinterpret_cast<const uint8_t*>("old"), 3);
  ASSERT_EQ(::write(sv[1], old.data(), old.size()), ssize_t(old.size()));
  int64_t t = 1'000'000'000;
  std::string got;
  uint8_t buf[16];
  for (int i = 0; i < 100 && got.size() < 3; ++i, t += 1'000'000) {
    end.poke(t);
    for (ssize_t n; (n = end.read(buf, sizeof buf, t)) > 0;)
      got.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  EXPECT_TRUE(end.connected());
  EXPECT_EQ(got, "old");
  EXPECT_EQ(end.modeminputs(t), kCTS | kDSR | kCD);
  // What we send it starts with our own hello, of version 2.
  char hello[3];
  ASSERT_EQ(::read(sv[1], hello, 3), 3);
  EXPECT_EQ(std::string(hello, 3), cablehello());
  EXPECT_EQ(cablehello(), std::string("H\1\2"));
  ::close(sv[1]);
}

// Ends that find each other through a private directory of their own.
class CableRendezvous : public ::testing::Test {
 protected:
  // Points XDG_RUNTIME_DIR at a fresh directory, so tests neither meet the user's own cables nor
  // each other's. The old value is copied before setenv, which may invalidate the pointer getenv
  // gave. dir_ is the directory the ends are expected to make, named by the effective user id.
  void SetUp() override {
    char tmpl[] = "/tmp/quolan-cabletest-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? old : "";
    hadsaved_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    dir_ = base_ + "/quolan-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    // A variable that was unset is unset again, since an empty value is not the same as none.
    if (hadsaved_)
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(base_);
  }
  // Pokes the ends in turn without moving time. What one end sends is seen by the other only when
  // it runs, so several rounds let an answer come back whatever the order of the list.
  void settle(std::initializer_list<CableEnd*> ends) {
    for (int i = 0; i < 3; ++i)
      for (CableEnd* e : ends) e->poke(t);
  }

  std::string base_, saved_, dir_;
  bool hadsaved_ = false;
  int64_t t = 1'000'000'000;
};

TEST_F(CableRendezvous, TwoOpenersJoinAndAThirdIsRefusedWithAReason) {
  CableEnd a, b, c;
  std::string why;
  ASSERT_TRUE(a.open("lab", why)) << why;
  struct stat st;
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(a.listening());
  ASSERT_TRUE(b.open("lab", why)) << why;
  EXPECT_FALSE(b.listening());
  // No end has been poked since b joined, so the refusal must not depend on the first end running
  // in the meantime.
  EXPECT_FALSE(c.open("lab", why));
  EXPECT_EQ(why, "cable:lab already joins two ends");
  settle({&a, &b});
  EXPECT_TRUE(a.connected());
  EXPECT_TRUE(b.connected());
  a.setoutputs(true, false);
  settle({&a, &b});
  EXPECT_EQ(b.modeminputs(t), kCTS);
  // Another name is another cable.
  CableEnd d;
  EXPECT_TRUE(d.open("lab2", why)) << why;
}

TEST_F(CableRendezvous, TheEndLeftBehindIsJoinedByTheNextOpener) {
  // Both passes use the name "bench". The ends are local to the loop body, so they are gone and
  // the name is free before the second pass opens it.
  for (bool listenerleaves : {true, false}) {
    SCOPED_TRACE(listenerleaves ? "the listener leaves" : "the joiner leaves");
    auto first = std::make_unique<CableEnd>();
    auto second = std::make_unique<CableEnd>();
    std::string why;
    ASSERT_TRUE(first->open("bench", why)) << why;
    ASSERT_TRUE(second->open("bench", why)) << why;
    settle({first.get(), second.get()});
    ASSERT_TRUE(second->connected());
    // The end that stays must notice the close and listen before the next opener comes, hence the
    // settle before next.open. When the first listener leaves, this means that the joiner takes
    // over listening.
    std::unique_ptr<CableEnd>& stays = listenerleaves ? second : first;
    (listenerleaves ? first : second)->close();
    settle({stays.get()});
    EXPECT_FALSE(stays->connected());
    EXPECT_TRUE(stays->listening());
    // Waiting for a partner is no deadline: a past one would spin the kit.
    EXPECT_EQ(stays->nextevent(t), kNever);
    CableEnd next;
    ASSERT_TRUE(next.open("bench", why)) << why;
    settle({stays.get(), &next});
    EXPECT_TRUE(stays->connected());
    EXPECT_TRUE(next.connected());
    stays->setoutputs(false, true);
    settle({stays.get(), &next});
    EXPECT_EQ(next.modeminputs(t), kDSR | kCD);
  }
}

TEST_F(CableRendezvous, ADeadEndsSocketIsReplaced) {
  std::string why;
  // Called for its effect as well: the directory has to exist before a socket can be bound in it.
  // Closing a bound Unix socket leaves its file behind, and a later bind to that path fails until
  // the file is removed, so opening has to replace it.
  ASSERT_FALSE(CableEnd::directory(why).empty()) << why;
  // A socket file with nobody listening, as a killed process leaves it.
  const std::string path = dir_ + "/lab.sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  CableEnd a, b;
  ASSERT_TRUE(a.open("lab", why)) << why;
  EXPECT_TRUE(a.listening());
  ASSERT_TRUE(b.open("lab", why)) << why;
  settle({&a, &b});
  EXPECT_TRUE(a.connected());
}

TEST_F(CableRendezvous, ADirectoryOthersCanEnterIsNotUsed) {
  // Each function puts something unsuitable at the directory's path. The modes are set with chmod
  // because the umask can take bits from mkdir's. The symbolic link leads to a directory that is
  // itself 0700, so being a link is the only reason to refuse it.
  struct Case {
    const char* what;
    void (*make)(const std::string& dir);
  } cases[] = {
      {"mode 0755",
       [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0755); }},
      {"mode 0710",
       [](const std::string& d) { ::mkdir(d.c_str(), 0700), ::chmod(d.c_str(), 0710); }},
      {"a symbolic link",
       [](const std::string& d) {
         ::mkdir((d + "-real").c_str(), 0700);
         (void)!::symlink((d + "-real").c_str(), d.c_str());
       }},
      {"a plain file", [](const std::string& d) { ::close(::creat(d.c_str(), 0600)); }},
  };
  for (const Case& c : cases) {
    // Clears what the case before left; for the link this removes the link and not its target,
    // which goes with base_.
    fs::remove_all(dir_);
    c.make(dir_);
    CableEnd a;
    std::string why;
    EXPECT_FALSE(a.open("lab", why)) << c.what;
    EXPECT_NE(why.find("only you can enter"), std::string::npos) << c.what << ": " << why;
  }
  fs::remove_all(dir_);
  CableEnd a;
  std::string why;
  // Under this umask a mkdir with 0700 gives 0500, without write permission for the owner. The
  // 0700 expected below therefore cannot come from mkdir's argument alone. The umask belongs to
  // the whole process, so it is put back at once.
  const mode_t before = ::umask(0277);  // a umask that would leave the owner locked out
  EXPECT_TRUE(a.open("lab", why)) << why;
  ::umask(before);
  struct stat st;
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CableRendezvous, NamesThatCouldLeaveTheDirectoryAreRefused) {
  // The name becomes part of a file name, as "lab" does in lab.sock, so a slash would lead out of
  // the directory. The empty name, a leading dot and a space are refused with the same message.
  for (const char* name : {"", "../x", "a/b", ".hidden", "sp ace"}) {
    CableEnd a;
    std::string why;
    EXPECT_FALSE(a.open(name, why)) << name;
    EXPECT_NE(why.find("a cable's name takes"), std::string::npos) << why;
  }
}

// Both ends in one process, through the kit's operations, in virtual time:
// what the kit's service makes of the cable's pacing and lines.
class KitOverCable : public test::SerialTest {
 protected:
  // The variable is set before either port opens, and both ports are mapped to one cable name, so
  // each is the other's far end. The last two arguments of asiopen in these tests are the starting
  // DTR and RTS.
  KitOverCable() {
    char tmpl[] = "/tmp/quolan-kitcable-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadsaved_ = old != nullptr;
    saved_ = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    sermap(0, "cable:vt");
    sermap(1, "cable:vt");
  }
  ~KitOverCable() override {
    // The ports close first, while the directory and the variable they were opened with are still
    // in place.
    serclose(-1);
    if (hadsaved_)
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(base_);
  }
  std::string base_, saved_;
  bool hadsaved_ = false;
};

TEST_F(KitOverCable, ComOneToComTwoAtTheLineRateWithTheLinesCrossed) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), 0) << serreason();
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), 0) << serreason();
  // Port 2 fails with the same code twice, first with no mapping and then on a full cable, so only
  // the reason text shows that the second refusal came from the cable.
  EXPECT_EQ(asiopen(2, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), SER_NODEVICE);
  sermap(2, "cable:vt");
  EXPECT_EQ(asiopen(2, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), SER_NODEVICE);
  EXPECT_STREQ(serreason(), "cable:vt already joins two ends");
  run(test::kMs);
  sersetdtr(0, 1);
  run(test::kMs);
  EXPECT_EQ(sermodem(1, 0, 5), 0);
  EXPECT_EQ(sermodem(1, 0, 6), 1);
  EXPECT_EQ(sermodem(1, 0, 7), 1);
  sersetrts(1, 1);
  run(test::kMs);
  EXPECT_EQ(sermodem(0, 0, 5), 1);
  EXPECT_EQ(sermodem(0, 0, 6), 0);

  // 960 bytes at 9600 8N1 take a second, and the transmitter is not empty
  // until the last of them is on the line.
  std::string sent, got;
  for (int i = 0; i < 960; ++i) sent.push_back(char(i * 13));
  const int64_t start = clock_.now();
  size_t at = 0;
  int64_t empty = 0, done = 0;
  while ((got.size() < sent.size() || !empty) && clock_.now() - start < 5 * test::kSec) {
    while (at < sent.size() && serbufstate(0, 6) == 0) serwrite(0, uint8_t(sent[at++]));
    run(test::kMs);
    got += test::readall(1);
    if (!done && got.size() == sent.size()) done = clock_.now() - start;
    // Empty counts only once all 960 bytes are handed over, since the transmitter may also run dry
    // between two rounds. Both times are seen in rounds of 1 ms, which is why empty may trail done
    // by up to 2 ms.
    if (!empty && at == sent.size() && serbufstate(0, 5) == 1) empty = clock_.now() - start;
  }
  EXPECT_EQ(got, sent);
  EXPECT_NEAR(double(done), 1e9, 1e9 * 0.02);
  EXPECT_NEAR(double(empty), 1e9, 1e9 * 0.02);
  EXPECT_LE(empty, done + 2 * test::kMs);

  // One end closed: the other's inputs drop and nothing more arrives.
  EXPECT_EQ(serclose(1), 0);
  run(10 * test::kMs);
  EXPECT_EQ(sermodem(0, 0, 5), 0);
  EXPECT_EQ(serrxcount(0), 0);
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 0, 1), 0) << serreason();
  run(10 * test::kMs);
  EXPECT_EQ(sermodem(0, 0, 5), 1);  // the new end's RTS
}

TEST_F(KitOverCable, ATraceOfBothEndsKeepsEachStreamApart) {
  const std::string path = base_ + "/trace";
  ASSERT_EQ(sertrace(path.c_str()), 0) << serreason();
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0) << serreason();
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0) << serreason();
  run(test::kMs);
  std::string sent[2], got[2];
  // Even bytes go to port 0 and odd ones to port 1, 150 each, so the two streams have the same
  // length but different contents and a mix-up shows. They need about 156 ms, inside the 400
  // rounds below.
  for (int i = 0; i < 300; ++i) {
    sent[i % 2].push_back(char(i * 7));
    ASSERT_EQ(serwrite(i % 2, uint8_t(sent[i % 2].back())), 0);
  }
  for (int i = 0; i < 400 && got[0].size() + got[1].size() < 300; ++i) {
    run(test::kMs);
    got[0] += test::readall(0);
    got[1] += test::readall(1);
  }
  serclose(-1);
  trace::stop();

  std::map<std::string, std::string> streams;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // The part after the bar is cut off, as its words would otherwise be read as hex bytes. Each
    // rx or tx line gives the offset of its first byte in its own port's stream, so it must equal
    // the bytes gathered for that stream so far.
    std::istringstream words(line.substr(0, line.find('|')));
    std::string t, port, kind, offset, hex;
    words >> t >> port >> kind;
    if (kind != "rx" && kind != "tx") continue;
    words >> offset;
    std::string& s = streams[port + " " + kind];
    EXPECT_EQ(offset, std::to_string(s.size())) << line;
    while (words >> hex) s.push_back(char(std::stoi(hex, nullptr, 16)));
  }
  EXPECT_EQ(streams["COM1 tx"], sent[0]);
  EXPECT_EQ(streams["COM2 tx"], sent[1]);
  EXPECT_EQ(streams["COM2 rx"], sent[0]);
  EXPECT_EQ(streams["COM1 rx"], sent[1]);
  EXPECT_EQ(got[1], sent[0]);
}

TEST_F(KitOverCable, ATraceCountsTheErrorsOfEndsThatDisagree) {
  const std::string path = base_ + "/trace";
  ASSERT_EQ(sertrace(path.c_str()), 0) << serreason();
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0) << serreason();
  // 8N1 and 7E1 both take 10 bits, so the characters stay aligned and the sender's eighth data bit
  // lands where the parity bit is read. The first byte sent is 1: its one set bit wants a parity
  // bit of 1, the eighth bit is 0, and that is a parity error.
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 2, 1, 7, 1, 1), 0) << serreason();  // 7E1
  run(test::kMs);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(serwrite(0, uint8_t(i * 37 + 1)), 0);
  run(200 * test::kMs);
  SerLineErrors e{};
  ASSERT_EQ(sererrors(1, e), 0);
  serclose(-1);
  trace::stop();
  ASSERT_GT(e.framing + e.parity, 0u);

  // Each count's last line says the count the kit gives.
  std::map<std::string, std::string> last;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string t, port, kind, name, more, total, count;
    words >> t >> port >> kind >> name >> more >> total >> count;
    if (kind != "error") continue;
    EXPECT_EQ(port, "COM2") << line;
    EXPECT_EQ(more[0], '+') << line;
    // Later lines overwrite earlier ones, so the running count of the last line remains. A kind of
    // error that never happened has no line and is compared as 0.
    last[name] = count;
  }
  const std::pair<const char*, uint32_t> counts[] = {
      {"framing", e.framing}, {"parity", e.parity}, {"overrun", e.overrun}, {"break", e.breaks}};
  for (const auto& [name, n] : counts)
    EXPECT_EQ(last.count(name) ? last[name] : "0", std::to_string(n)) << name;
}

// Fast lines: each wake-up takes every byte due, about one a millisecond,
// and the line stays full.
class KitOverFastCable : public KitOverCable, public ::testing::WithParamInterface<long> {};

TEST_P(KitOverFastCable, HoldsTheLineRateWithAWakeUpAMillisecond) {
  const long baud = GetParam();
  ASSERT_EQ(asiopen(0, 3, 4000, 500, baud, 0, 1, 8, 0, 0), 0) << serreason();
  ASSERT_EQ(asiopen(1, 3, 4000, 500, baud, 0, 1, 8, 0, 0), 0) << serreason();
  test::expectlinerate(test::streamfor(0, 1, 2 * test::kSec), baud);
}

// At 10 bits a character these are about 92 and 400 bytes a millisecond, so taking one byte per
// wake-up would fall far short of the line's rate.
INSTANTIATE_TEST_SUITE_P(Rates, KitOverFastCable, ::testing::Values(921600L, 4000000L));

TEST_F(KitOverCable, EqualSettingsCountNoErrorsOverAMebibyteAt921600) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 921600, 0, 1, 8, 0, 0), 0) << serreason();
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 921600, 0, 1, 8, 0, 0), 0) << serreason();
  // A mebibyte takes 1048576 / 92160, about 11.38 s, and 11.6 s leaves a margin of some 20000
  // bytes.
  const test::Stream s = test::streamfor(0, 1, 11600 * test::kMs);  // 1 MiB at 92160 bytes a second
  EXPECT_GE(s.bytes, 1L << 20);
  EXPECT_TRUE(s.inorder);
  for (int port : {0, 1}) {
    // Filled with nines so that a count sererrors left untouched would not pass for zero.
    SerLineErrors e{9, 9, 9, 9};
    ASSERT_EQ(sererrors(port, e), 0);
    EXPECT_EQ(e.framing + e.parity + e.overrun + e.breaks, 0u) << port;
  }
}

struct Mismatch {
  // Also the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  long baud0, baud1;
  int parity0, parity1;
  bool garbled;
  bool framing, parity;  // the count rises with each burst
};
void PrintTo(const Mismatch& c, std::ostream* os) { *os << c.what; }

class KitOverMismatchedCable : public KitOverCable,
                               public ::testing::WithParamInterface<Mismatch> {};

// Bytes typed at COM1, a burst at a time, read at COM2 at its own settings.
TEST_P(KitOverMismatchedCable, TheFarEndReadsWhatItsUartWould) {
  const Mismatch m = GetParam();
  ASSERT_EQ(asiopen(0, 3, 4000, 500, m.baud0, m.parity0, 1, 8, 0, 0), 0) << serreason();
  ASSERT_EQ(asiopen(1, 3, 4000, 500, m.baud1, m.parity1, 1, 8, 0, 0), 0) << serreason();
  run(10 * test::kMs);
  const std::string text = "Hello, far end! 0123456789";
  SerLineErrors before{};
  // The counts run on from burst to burst, so each round is compared with the one before. From
  // even to odd parity the data bits still arrive intact, but every character has the wrong parity
  // bit: the count must rise by exactly 26, the length of the text.
  for (int burst = 0; burst < 3; ++burst) {
    for (char c : text) ASSERT_EQ(serwrite(0, uint8_t(c)), 0);
    run(200 * test::kMs);
    const std::string got = test::readall(1);
    EXPECT_EQ(got != text, m.garbled) << burst << ": " << got;
    SerLineErrors e{};
    ASSERT_EQ(sererrors(1, e), 0);
    EXPECT_EQ(e.framing > before.framing, m.framing) << burst;
    EXPECT_EQ(e.parity > before.parity, m.parity) << burst;
    if (m.parity) {
      EXPECT_EQ(e.parity - before.parity, text.size()) << burst;
    }
    EXPECT_EQ(e.overrun, 0u);
    before = e;
    SerLineErrors sender{};
    ASSERT_EQ(sererrors(0, sender), 0);
    EXPECT_FALSE(sender.framing || sender.parity || sender.breaks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KitOverMismatchedCable,
    ::testing::Values(Mismatch{"rate9600to19200", 9600, 19200, 0, 0, true, true, false},
                      Mismatch{"rate19200to57600", 19200, 57600, 0, 0, true, true, false},
                      Mismatch{"evenToOdd", 9600, 9600, 2, 1, false, false, true},
                      Mismatch{"alike", 19200, 19200, 2, 2, false, false, false}),
    [](const ::testing::TestParamInfo<Mismatch>& i) { return std::string(i.param.what); });

TEST_F(KitOverCable, ABreakFromOneEndRaisesTheOthersBreakCount) {
  // The far end's rate must not matter. 100 ms is about 96 characters at 9600 and 192 at 19200,
  // yet either way one break and a single NUL are expected.
  for (long far : {9600L, 19200L}) {
    SCOPED_TRACE(far);
    ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 0, 0), 0) << serreason();
    ASSERT_EQ(asiopen(1, 3, 4000, 500, far, 0, 1, 8, 0, 0), 0) << serreason();
    run(10 * test::kMs);
    ASSERT_EQ(serbreak(0, 100), 0);
    // Half way through the 100 ms break the far end's count must still be 0. The next look is 150
    // ms after the start, when the break is over.
    run(50 * test::kMs);
    SerLineErrors e{};
    ASSERT_EQ(sererrors(1, e), 0);
    EXPECT_EQ(e.breaks, 0u);
    run(100 * test::kMs);
    ASSERT_EQ(sererrors(1, e), 0);
    EXPECT_EQ(e.breaks, 1u);
    EXPECT_EQ(test::readall(1), std::string(1, '\0'));
    ASSERT_EQ(sererrors(0, e), 0);
    EXPECT_EQ(e.framing + e.parity + e.breaks, 0u);
    // Both ends close so that the next pass can open the ports again with another rate.
    serclose(0);
    serclose(1);
  }
}

}  // namespace
}  // namespace quolan
