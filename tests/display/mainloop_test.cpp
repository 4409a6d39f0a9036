// The main loop in virtual time on a scripted device: the order of a pass,
// the receive flow control, the handshake line, the key table, the port
// messages, the files and the idle sleep.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"
#include "include/rxflow.h"
#include "settings/settings.h"
#include "support/virtual_clock.h"

namespace quolan::test {
namespace {

using namespace layout;

long filelength(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Watches every step of the clock: a busy pass of the loop makes one.
class Probe : public WakeSource {
 public:
  explicit Probe(std::function<void()> fn) : fn_(std::move(fn)) {}
  void advanceto(int64_t) override { fn_(); }

 private:
  std::function<void()> fn_;
};

class MainLoop : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
  }
  // Run the display to its end; the script must end in F10.
  int run() { return commdisplay(); }
  // Open the port as the display will (1200 8N1 from the defaults), so the
  // far end's bytes can wait in the receive ring before the first pass.
  ScriptedPeer& preopened(int dtr = 0, int rts = 0) {
    ScriptedPeer& peer = sermapscripted(0);
    asiopen(0, 3, 4000, 500, 1200, 0, 1, 8, dtr, rts);
    app.dtrstate = int16_t(dtr);
    app.rtsstate = int16_t(rts);
    return peer;
  }
  // The far end sends `n` bytes and they all reach the receive ring.
  void fillring(ScriptedPeer& peer, int n) {
    peer.send(std::string(size_t(n), 'r'));
    settle(int64_t(n + 10) * 9 * kMs);
    ASSERT_EQ(serrxcount(0), n);
  }
};

TEST_F(MainLoop, StartDrawsThePanelWithDsrChosenAndTheDataCursorPlaced) {
  ScriptedPeer& peer = sermapscripted(0);
  peer.setcts(true);
  term_.key(keys::f10, 50 * kMs);
  timeline_.at(later(30 * kMs), [&] {
    EXPECT_EQ(app.handshakeline, 2);
    EXPECT_EQ(ch(kMarkerRow, kDsrMarker), '*');
    EXPECT_EQ(attr(kLineRow, kCtsCol), 0x1F);  // CTS was on before the panel was drawn
    EXPECT_EQ(app.ctsstate, 1);
    EXPECT_EQ(row(kSettingsRow, kPortLabelCol, 15), "Port: COM1 of 1");
    EXPECT_EQ(cursor().row, kDataWindow.top);
    EXPECT_EQ(cursor().col, kDataWindow.left);
    EXPECT_EQ(app.suspended, 0);
    EXPECT_EQ(app.flowhold, 0);
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(peer.baud(), 1200);
  EXPECT_EQ(peer.databits(), 8);
  EXPECT_FALSE(peer.rts());
  EXPECT_FALSE(peer.dtr());
}

// A defaults file its user made read-only is theirs to keep: F10 leaves it
// as it was (a rename beside it would have replaced it) and says so.
TEST_F(MainLoop, F10LeavesAReadOnlyDefaultsFileAloneAndRowZeroSaysSo) {
  sermapscripted(0);
  const std::string held("\x00\x00\x00\x4b\x08\x00\x01\x00\x00\x00", 10);
  writefile("QUOLAN.DEF", held);
  chmod("QUOLAN.DEF", 0444);
  term_.key(keys::f10, 50 * kMs);
  app.baud = 9600;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(kMessageRow, 0, 53), "QUOLAN.DEF is read-only: the settings were not saved.");
  EXPECT_EQ(attr(kMessageRow, 0), app.windowattr);
  EXPECT_EQ(readfile("QUOLAN.DEF"), held);
}

TEST_F(MainLoop, ReceivedByteIsShownBeforeTheKeyOfTheSamePass) {
  ScriptedPeer& peer = preopened();
  fillring(peer, 1);
  term_.key('A').key(keys::f10, 50 * kMs);
  run();
  EXPECT_EQ(row(kDataWindow.top, kDataWindow.left, 2), "rA");
  EXPECT_EQ(attr(kDataWindow.top, kDataWindow.left), 0x70);
  EXPECT_EQ(attr(kDataWindow.top, kDataWindow.left + 1), 0x0F);
}

TEST_F(MainLoop, KeysAreSentAndShownAsTheirLowByte) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.key('A').key(keys::up);
  for (int i = 0; i < 3; ++i) term_.key(keys::f6).key(keys::up);
  term_.key(0x03).key(keys::f10, 100 * kMs);
  run();
  // Up in ASCII shows nothing, then "0", "00", "00000000"; Ctrl-C is an
  // ordinary key once the port is open.
  EXPECT_EQ(window(0),
            "A"
            "0"
            "00"
            "00000000"
            "00000011");
  EXPECT_TRUE(attrs(kDataWindow.top, kDataWindow.left, 20, 0x0F));
  EXPECT_EQ(peer.received(), std::string("A\0\0\0\0\x03", 6));
}

// The lines as they were before the hold.
struct LinesCase {
  const char* what;
  int dtr, rts;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.what; }

class MainLoopFlowControl : public MainLoop, public ::testing::WithParamInterface<LinesCase> {};

// The display takes what has arrived as one run, after the rule on the
// count before it: a ring that filled to 3900 between two passes drops both
// lines, and the next pass, with at most 2000 waiting, turns both on again.
TEST_P(MainLoopFlowControl, FlowControlHoldsAt3900AndReleasesAt2000) {
  const LinesCase& c = GetParam();
  ScriptedPeer& peer = preopened(c.dtr, c.rts);
  fillring(peer, 3900);
  const std::string before = peer.outputhistory();
  term_.key(keys::f10, 200 * kMs);
  run();
  // One line at a time: both off for the hold, then RTS and DTR back on.
  const std::string history = peer.outputhistory();
  EXPECT_GT(history.size(), before.size());
  EXPECT_TRUE(history.ends_with("rd Rd RD")) << history;
  EXPECT_EQ(app.flowhold, 0);
  EXPECT_EQ(serrxcount(0), 0);
  // Released: both lines on, also one that was off before the hold.
  EXPECT_TRUE(attrs(kLineRow, kRtsCol, 3, 0x1F));
  EXPECT_TRUE(attrs(kLineRow, kDtrCol, 3, 0x1F));
}

INSTANTIATE_TEST_SUITE_P(MainLoop, MainLoopFlowControl,
                         ::testing::Values(LinesCase{"RTS on", 0, 1}, LinesCase{"both off", 0, 0},
                                           LinesCase{"both on", 1, 1}));

TEST_F(MainLoop, With3899WaitingNothingIsHeld) {
  ScriptedPeer& peer = preopened(1, 1);
  fillring(peer, 3899);
  const std::string before = peer.outputhistory();
  term_.key(keys::f10, 100 * kMs);
  run();
  EXPECT_EQ(peer.outputhistory(), before);
  EXPECT_TRUE(peer.rts());
  EXPECT_TRUE(peer.dtr());
}

// The rule itself at both edges of both thresholds: the loop takes what
// waits in one run, so it seldom meets a count near either.
struct FlowCase {
  const char* what;
  int16_t flowhold;
  int waiting;
  int16_t after;
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.what; }

class ReceiveFlowRule : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ReceiveFlowRule, HoldsFrom3900AndReleasesFrom2000) {
  const FlowCase& c = GetParam();
  app.flowhold = c.flowhold;
  app.rtsstate = int16_t(!c.flowhold);
  app.dtrstate = int16_t(!c.flowhold);
  int flips = 0;
  auto flip = [&](int) { ++flips; };
  rxflowstep(c.waiting, flip, flip);
  EXPECT_EQ(app.flowhold, c.after);
  EXPECT_EQ(flips, c.flowhold != c.after ? 2 : 0);
  app.flowhold = app.rtsstate = app.dtrstate = 0;
}

INSTANTIATE_TEST_SUITE_P(MainLoop, ReceiveFlowRule,
                         ::testing::Values(FlowCase{"3899 waiting: no hold", 0, 3899, 0},
                                           FlowCase{"3900 waiting: held", 0, 3900, 1},
                                           FlowCase{"held, 2001 waiting: still held", 1, 2001, 1},
                                           FlowCase{"held, 2000 waiting: released", 1, 2000, 0}));

// The handshake line paces a send file: DSR chosen at start.
class Handshake : public MainLoop {
 protected:
  // A send file long enough to outlast the test (120 bytes a second).
  void sendfile(size_t size = 4000) {
    writefile("send.bin", std::string(size, 's'));
    app.sendfile = std::fopen("send.bin", "rb");
  }
};

TEST_F(Handshake, ChosenLineHoldsAndResumesAndOthersDoNothing) {
  ScriptedPeer& peer = sermapscripted(0);
  sendfile();
  size_t before = 0, held = 0;
  timeline_.at(later(500 * kMs), [&] { peer.setcts(true); });
  timeline_.at(later(1000 * kMs), [&] {
    EXPECT_EQ(app.suspended, 0) << "CTS changed";
    peer.setdsr(true);
  });
  timeline_.at(later(1100 * kMs), [&] {
    EXPECT_EQ(app.suspended, 1);
    before = peer.received().size();
  });
  timeline_.at(later(2000 * kMs), [&] {
    held = peer.received().size();
    peer.setdsr(false);
  });
  timeline_.at(later(3000 * kMs), [&] { EXPECT_EQ(app.suspended, 0); });
  term_.key(keys::f10, 3500 * kMs);
  run();
  EXPECT_GT(before, 50u);
  EXPECT_LE(held - before, 1u) << "bytes left while the port was held";
  EXPECT_GT(peer.received().size(), held + 50);
}

TEST_F(Handshake, DsrAndCdChangingTogetherReportCdAndDoNotHold) {
  ScriptedPeer& peer = sermapscripted(0);
  sendfile();
  timeline_.at(later(500 * kMs), [&] {
    peer.setdsr(true);
    peer.setcd(true);
  });
  timeline_.at(later(700 * kMs), [&] {
    EXPECT_EQ(app.dsrstate, 1);
    EXPECT_EQ(app.cdstate, 1);
    EXPECT_EQ(app.suspended, 0);
  });
  term_.key(keys::f10, 1000 * kMs);
  run();
  EXPECT_GT(peer.received().size(), 100u);
}

TEST_F(Handshake, ChangesBeforeTheSendFileOpensDoNotCount) {
  ScriptedPeer& peer = sermapscripted(0);
  timeline_.at(later(200 * kMs), [&] { peer.setdsr(true); });
  timeline_.at(later(400 * kMs), [&] {
    EXPECT_EQ(app.suspended, 0);
    sendfile();
  });
  timeline_.at(later(900 * kMs), [&] { EXPECT_EQ(app.suspended, 0); });
  term_.key(keys::f10, 1000 * kMs);
  run();
  EXPECT_GT(peer.received().size(), 40u);
}

TEST_F(Handshake, PortHeldWhenTheSendFileEndsRunsAgain) {
  ScriptedPeer& peer = sermapscripted(0);
  // A file that fits the transmit ring goes into it at once; the hold
  // comes before its end, which then finds the port held.
  sendfile(400);
  long passes = 0;
  Probe probe([&] {
    if (++passes == 1) peer.setdsr(true);
  });
  clock_.addsource(&probe);
  timeline_.at(later(300 * kMs), [&] {
    EXPECT_EQ(app.sendfile, nullptr);
    peer.send("k");
  });
  term_.key(keys::f10, 5000 * kMs);
  run();
  clock_.removesource(&probe);
  EXPECT_EQ(app.dsrstate, 1);
  EXPECT_EQ(app.suspended, 0);
  EXPECT_EQ(peer.received(), std::string(400, 's'));
  // The byte from the far end was received and shown after the file, in
  // the window's 401st cell.
  const Rect& w = kDataWindow;
  const int r = w.top + 400 / w.width(), c = w.left + 400 % w.width();
  EXPECT_EQ(app.datarow, r);
  EXPECT_EQ(app.datacol, c + 1);
  EXPECT_EQ(ch(r, c), 'k');
  EXPECT_EQ(attr(r, c), 0x70);
  EXPECT_EQ(ch(r, c - 1), 's');
}

// The device goes away while a send file runs, or is gone when one is
// opened: nothing is taken from the file or shown as sent while it is gone;
// back, the send goes on from where it stopped, to the file's end.
struct GoneCase {
  const char* what;
  bool running;  // else the file opens once the device is gone
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.what; }

class SendWhileGone : public Handshake, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(SendWhileGone, ASendFileIsNotThrownAwayWhileTheDeviceIsGone) {
  ScriptedPeer& peer = sermapscripted(0);
  peer.atpath("ttyX");
  std::string file;
  for (int i = 0; i < 300; ++i) file += std::to_string(10000 + i) + ",";  // 1800 bytes
  writefile("send.bin", file);
  const auto open = [] { app.sendfile = std::fopen("send.bin", "rb"); };
  bool hungup = false;
  // Unplugged after a step that took bytes out of the ring, so that the
  // ring has room for the sender.
  Probe probe([&] {
    if (!hungup && GetParam().running && app.sendfile && serbufstate(0, SER_TXFULL) == 0 &&
        peer.received().size() > 100) {
      hungup = true;
      peer.hangup();
    }
  });
  clock_.addsource(&probe);
  if (GetParam().running) {
    open();
  } else {
    timeline_.at(later(500 * kMs), [&] {
      peer.hangup();
      hungup = true;
    });
    timeline_.at(later(1000 * kMs), open);
  }
  long taken = -1;
  int16_t row = 0, col = 0;
  timeline_.at(later(2000 * kMs), [&] {
    ASSERT_TRUE(hungup);
    EXPECT_EQ(serstate(0), SER_UNPLUGGED);
    ASSERT_NE(app.sendfile, nullptr);
    taken = std::ftell(app.sendfile);
    row = app.datarow;
    col = app.datacol;
  });
  std::string after;
  timeline_.at(later(4000 * kMs), [&] {
    ASSERT_NE(app.sendfile, nullptr);
    EXPECT_EQ(std::ftell(app.sendfile), taken);
    EXPECT_EQ(app.datarow, row);
    EXPECT_EQ(app.datacol, col);
    peer.takereceived();
    peer.plugin();
  });
  timeline_.at(later(25000 * kMs), [&] {
    EXPECT_EQ(serstate(0), SER_BACK);
    EXPECT_EQ(app.sendfile, nullptr) << "the file has not ended";
    after = peer.takereceived();
  });
  term_.key(keys::f10, 26000 * kMs);
  run();
  clock_.removesource(&probe);
  ASSERT_GE(taken, 0);
  EXPECT_LT(size_t(taken), file.size());
  // What the ring held when the device went may be lost with it; the file
  // from where it stopped reaches the far end whole.
  ASSERT_GE(after.size(), file.size() - size_t(taken));
  EXPECT_EQ(after.substr(after.size() - (file.size() - size_t(taken))), file.substr(size_t(taken)));
  if (!GetParam().running) {
    EXPECT_EQ(after, file);
  }
}

INSTANTIATE_TEST_SUITE_P(Handshake, SendWhileGone,
                         ::testing::Values(GoneCase{"unplugged while it runs", true},
                                           GoneCase{"opened while unplugged", false}));

struct KeyCase {
  const char* what;
  KeyCode key;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class HandshakeNewPort : public Handshake, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HandshakeNewPort, NewPortOrNewSettingsLeaveThePortRunningAndNotHeld) {
  const KeyCode k = GetParam().key;
  ScriptedPeer& peer = sermapscripted(0);
  sendfile();
  size_t before = 0;
  timeline_.at(later(200 * kMs), [&] { peer.setdsr(true); });
  timeline_.at(later(400 * kMs), [&] {
    EXPECT_EQ(app.suspended, 1);
    before = peer.received().size();
  });
  term_.key(k, 500 * kMs).key(keys::esc, 10 * kMs);
  // Closing the old port lets its queued bytes out first, which takes a
  // while at 1200 baud.
  bool looked = false;
  timeline_.at(later(6000 * kMs), [&] {
    EXPECT_EQ(app.suspended, 0);
    before = peer.received().size();
    looked = true;
  });
  term_.key(keys::f10, 7000 * kMs);
  run();
  EXPECT_TRUE(looked);
  // The file goes on being sent.
  EXPECT_GT(peer.received().size(), before + 100);
}

INSTANTIATE_TEST_SUITE_P(Handshake, HandshakeNewPort,
                         ::testing::Values(KeyCase{"F2 onto the same single port", keys::f2},
                                           KeyCase{"F3 left with ESC", keys::f3}));

TEST_F(Handshake, EndOfTheSendFileBlanksTheSendHalfAndKeepsTheDataCursor) {
  ScriptedPeer& peer = sermapscripted(0);
  sendfile(3);
  putstring(app.labelattr, kFileRow, kSendHalf.captioncol, "Send File:");
  timeline_.at(later(500 * kMs), [&] { peer.send("x"); });
  term_.key(keys::f10, 1000 * kMs);
  run();
  EXPECT_EQ(window(0), "sssx");
  EXPECT_EQ(row(kFileRow, kSendHalf.from, kHalfWidth), std::string(kHalfWidth, ' '));
  EXPECT_TRUE(attrs(kFileRow, kSendHalf.fieldcol, kNameWidth, 0x17));
}

TEST_F(MainLoop, WhileHelpIsOpenTheLoopStandsStillAndBytesWait) {
  ScriptedPeer& peer = sermapscripted(0);
  writefile("quolan.hlp", "The help page\r\n");
  // The key after F1 closes the help page and is not sent.
  term_.key(keys::f1).key('q', 500 * kMs).key(keys::f10, 100 * kMs);
  timeline_.at(later(100 * kMs), [&] { peer.send("xy"); });
  timeline_.at(later(300 * kMs), [&] {
    EXPECT_EQ(row(0, 0, 13), "The help page");
    EXPECT_EQ(serrxcount(0), 2);
  });
  run();
  EXPECT_EQ(window(0), "xy");
  EXPECT_EQ(row(kTitle.row, kTitle.col, 21), "Communication Display");
  EXPECT_EQ(peer.received(), "");
}

const std::string kNoMessage(kPageWidth, ' ');
const std::string kUnavailable =
    "This port not available.  Press <F2> again." + std::string(kPageWidth - 43, ' ');

// A mapped device that is not there: F2 reaches it and its open fails.
constexpr const char* kMissing = "/nonexistent/ttyQ";

struct WalkCase {
  const char* what;
  std::vector<std::string> map;       // COM2..COM4 ("" nothing mapped)
  std::vector<std::string> ports;     // after each F2
  std::vector<std::string> messages;  // the message row after each F2
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class MainLoopPortWalk : public MainLoop, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MainLoopPortWalk, F2WalksThePortsWithTheirMessages) {
  const WalkCase& c = GetParam();
  sermapscripted(0);
  for (int p = 1; p < 4; ++p) sermap(p, p - 1 < int(c.map.size()) ? c.map[p - 1] : "");
  app.portcount = highestport();
  for (size_t i = 0; i < c.ports.size(); ++i) {
    term_.key(keys::f2, 100 * kMs);
    timeline_.at(later(int64_t(i + 1) * 100 * kMs + 50 * kMs), [&, i] {
      EXPECT_EQ(row(kSettingsRow, kPortCol, 4), c.ports[i]) << "step " << i;
      EXPECT_EQ(row(kMessageRow), c.messages[i]) << "step " << i;
      if (c.messages[i] != kNoMessage) {
        EXPECT_TRUE(attrs(kMessageRow, 0, 43, app.labelattr));
      }
    });
  }
  term_.key(keys::f10, 100 * kMs);
  run();
}

INSTANTIATE_TEST_SUITE_P(
    MainLoop, MainLoopPortWalk,
    ::testing::Values(
        WalkCase{"a second port that is not there",
                 {kMissing},
                 {"COM2", "COM1", "COM2"},
                 {kUnavailable, kNoMessage, kUnavailable}},
        WalkCase{"one port", {}, {"COM1", "COM1"}, {kNoMessage, kNoMessage}},
        WalkCase{"COM1 and COM3", {"", kMissing}, {"COM3", "COM1"}, {kUnavailable, kNoMessage}},
        WalkCase{"four ports",
                 {kMissing, kMissing, kMissing},
                 {"COM2", "COM3", "COM4", "COM1"},
                 {kUnavailable, kUnavailable, kUnavailable, kNoMessage}}));

TEST_F(MainLoop, F2KeepsTheLineStatesOnTheNewPort) {
  ScriptedPeer& one = sermapscripted(0);
  ScriptedPeer& two = sermapscripted(1);
  app.portcount = 1;
  writefile("QUOLAN.DEF", std::string("\0\0\xB0\x04\x08\0\x01\0\0\0", 10));
  term_.key(keys::f4).key(keys::f2, 50 * kMs).key('z', 50 * kMs).key(keys::f10, 50 * kMs);
  run();
  EXPECT_TRUE(two.rts());
  EXPECT_FALSE(two.dtr());
  EXPECT_EQ(two.received(), "z");
  EXPECT_EQ(one.received(), "");
  EXPECT_EQ(readfile("QUOLAN.DEF"), std::string("\x01\0\xB0\x04\x08\0\x01\0\0\0", 10));
}

TEST_F(MainLoop, F3OnAClosedPortShowsItsMessageOverTheOldOne) {
  sermapscripted(0);
  sermap(1, kMissing);
  app.portcount = 1;
  // ESC leaves the options editor without a change.
  term_.key(keys::f2).key(keys::f3, 50 * kMs).key(keys::esc).key(keys::f10, 50 * kMs);
  const std::string unavailable = "This port not available.  Press <F2> again.";
  const std::string notopen = "Port is not opened.  Error = -6.  Call KVB.";
  timeline_.at(later(75 * kMs), [&] {
    // No blanking before the F3 message: the end of a longer one stays.
    std::string want = notopen;
    if (unavailable.size() > want.size()) want += unavailable.substr(want.size());
    EXPECT_EQ(row(kMessageRow, 0, int(want.size())), want);
    EXPECT_TRUE(attrs(kMessageRow, 0, int(notopen.size()), app.labelattr));
  });
  run();
}

TEST_F(MainLoop, F8LeavesDtrAndRtsOn) {
  ScriptedPeer& peer = sermapscripted(0);
  // ESC leaves the capture dialog without a file.
  term_.key(keys::f4).key(keys::f8, 20 * kMs).key(keys::esc).key(keys::f10, 50 * kMs);
  run();
  EXPECT_TRUE(peer.dtr());
  EXPECT_TRUE(peer.rts());
  EXPECT_TRUE(attrs(kLineRow, kRtsCol, 3, 0x1F));
  EXPECT_TRUE(attrs(kLineRow, kDtrCol, 3, 0x1F));
}

TEST_F(MainLoop, F4F5F6F9ThroughTheKeyTable) {
  ScriptedPeer& peer = sermapscripted(0);
  term_.key(keys::f5).key(keys::f9).key(keys::f6).key(keys::f6);
  term_.key(keys::f10, 50 * kMs);
  run();
  EXPECT_TRUE(peer.dtr());
  EXPECT_FALSE(peer.rts());
  EXPECT_EQ(ch(kMarkerRow, kCdMarker), '*');
  EXPECT_EQ(row(menurow(6), kMenuEntryCol, 8), "-Hex    ");
}

TEST_F(MainLoop, F10ClosesTheFilesAndWritesTheDefaults) {
  ScriptedPeer& peer = sermapscripted(0);
  writefile("send.bin", "abc");
  app.sendfile = std::fopen("send.bin", "rb");
  app.capturefile = std::fopen("capture.bin", "wb+");
  timeline_.at(later(10 * kMs), [&] { peer.send("\r\nz"); });
  term_.key(keys::f10, 500 * kMs);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(app.capturefile, nullptr);
  EXPECT_EQ(app.sendfile, nullptr);
  EXPECT_EQ(readfile("capture.bin"), "\r\nz");
  EXPECT_EQ(readfile("QUOLAN.DEF"), std::string("\0\0\xB0\x04\x08\0\x01\0\0\0", 10));
}

TEST_F(MainLoop, IdleLoopSleepsInsteadOfSpinning) {
  sermapscripted(0);
  StepCounter steps;
  clock_.addsource(&steps);
  term_.key(keys::f10, 20'000 * kMs);
  run();
  clock_.removesource(&steps);
  // A spinning loop would step the clock a million times in 20 s.
  EXPECT_LT(steps.steps, 100);
}

TEST_F(MainLoop, CapturedBytesReachTheDiskWithinASecond) {
  ScriptedPeer& peer = sermapscripted(0);
  app.capturefile = std::fopen("capture.bin", "wb+");
  timeline_.at(later(100 * kMs), [&] { peer.send("hello"); });
  timeline_.at(later(1100 * kMs), [&] { EXPECT_EQ(filelength("capture.bin"), 5); });
  term_.key(keys::f10, 1500 * kMs);
  run();
}

TEST_F(MainLoop, CaptureIsFlushedWhileBytesKeepComing) {
  // Passes that cost a millisecond against a byte every half millisecond:
  // every pass finds a byte, so the loop is never idle to flush then.
  VirtualClock slow(1 * kMs);
  useterminal(nullptr);
  useclock(&slow);
  useterminal(&term_);
  clock_.removesource(&timeline_);
  slow.addsource(&timeline_);
  ScriptedPeer& peer = sermapscripted(0);
  writefile("QUOLAN.DEF", std::string("\0\0\x00\x4B\x08\0\x01\0\0\0", 10));  // 19200
  app.capturefile = std::fopen("capture.bin", "wb+");
  const int64_t t0 = slow.now();
  timeline_.at(t0 + 10 * kMs, [&] { peer.send(std::string(20000, 'c')); });
  long seen = -1;
  timeline_.at(t0 + 3000 * kMs, [&] { seen = filelength("capture.bin"); });
  term_.key(keys::f10, 4000 * kMs);
  run();
  const long total = filelength("capture.bin");
  serreset();  // the kit lets go of this clock
  slow.removesource(&timeline_);
  useterminal(nullptr);
  useclock(&clock_);
  useterminal(&term_);
  clock_.addsource(&timeline_);
  // A byte a pass: at least what came up to a second before the look.
  EXPECT_GE(seen, 1900);
  EXPECT_GT(total, seen + 900);
}

TEST(PortMessages, TextOfEachResult) {
  struct Case {
    int result;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {-2, "This port not available.  Press <F2> again."},
      {-14, "This port not available.  Press <F2> again."},
      {-3, "Port already setup.  Error = -3.  Call KVB."},
      {-4, "Invalid buffer size.  Error = -4.  Call KVB."},
      {-5, "No memory available.  Error = -5.  Call KVB."},
      {-6, "Port is not opened.  Error = -6.  Call KVB."},
      {-7, "Invalid parameter.  Error = -7.  Call KVB."},
      {-20, "Port conflict.  Error = -20.  Call KVB"},
      {-10, ""},
      {1, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(portmessage(c.result), c.text) << c.result;
}

}  // namespace
}  // namespace quolan::test
