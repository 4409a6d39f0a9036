// The start-up port diagnostic on the kit's doubles in virtual time: which
// ports count, which are tested, what the console says and when it waits.
#include <unistd.h>

#include <string>

#include "serial/serial.h"
#include "settings/settings.h"
#include "support/ownpty.h"
#include "support/serial_testing.h"
#include "support/serialfixture.h"

namespace quolan::test {
namespace {

// A pty that another program holds, as a busy device looks to the kit.
struct BusyPty : OwnPty {
  BusyPty() { hold(); }
};

class Diagnostic : public SerialScreenTest {
 protected:
  // The console text of rows 0 to 3, each row without its trailing blanks.
  std::string console() {
    std::string out;
    for (int r = 0; r < 4; ++r) out += trimmed(row(r)) + "\n";
    return out;
  }
};

TEST_F(Diagnostic, GoodPortsPassSilently) {
  struct Case {
    int ports;
    uint16_t portcount;
  };
  for (const Case c : {Case{1, 0}, Case{2, 1}}) {
    start(true);
    serreset();
    for (int p = 0; p < c.ports; ++p) sermap(p, "loop");
    term_.key('k');
    portdiagnostic();
    EXPECT_EQ(app.portcount, c.portcount);
    EXPECT_EQ(console(), "\n\n\n\n");
    EXPECT_EQ(term_.pending(), 1u) << "waited for a key";
    // Every tested port is closed again.
    EXPECT_EQ(asiopen(0, 3, 4000, 500, 1200, 0, 1, 8, 0, 0), 0);
    serclose(0);
  }
}

TEST_F(Diagnostic, NoPortSaysSoAndTestsNothing) {
  portdiagnostic();
  EXPECT_EQ(app.portcount, 0xFFFF);
  EXPECT_EQ(console(), "Port diagnostic finds no serial port.\n\n\n\n");
}

TEST_F(Diagnostic, OnlyTheFirstTwoPortsAreTested) {
  sermap(0, "loop");
  sermap(1, "loop");
  sermap(2, "/nonexistent/ttyQ");  // would fail if it were tested
  portdiagnostic();
  // F2 and the defaults file still reach the highest mapped port.
  EXPECT_EQ(app.portcount, 2);
  EXPECT_EQ(console(), "\n\n\n\n");
}

TEST_F(Diagnostic, TheMappedPortsAreTestedWhereverTheyStand) {
  serreset();
  sermap(1, "loop");
  sermap(3, "/nonexistent/ttyQ");
  portdiagnostic();
  EXPECT_EQ(app.portcount, 3);
  EXPECT_EQ(console(), "\n\n\n\n") << "no hardware error in a COM1 that nothing stands for";
}

TEST_F(Diagnostic, PortThatCannotBeClaimedFailsWithItsReasonAndWaitsForAKey) {
  BusyPty busy;
  serreset();
  sermap(0, "loop");
  sermap(1, busy.path());
  term_.key('k').key('j');
  portdiagnostic();
  EXPECT_EQ(app.portcount, 1);
  const std::string line = row(0);
  EXPECT_EQ(line.substr(0, 25), "Hardware error in COM2.  ");
  // The reason the device could not be claimed follows on the line.
  EXPECT_NE(line.find(busy.path()), std::string::npos) << line;
  const std::string closing = "Run UARTSCAN for more details.  Press any key to continue.";
  EXPECT_EQ(row(1).substr(0, closing.size()), closing);
  EXPECT_EQ(term_.pending(), 1u) << "one key taken";
  EXPECT_EQ(testport(1), 200);
}

TEST_F(Diagnostic, AReasonLongerThanTheRowBreaksBetweenWords) {
  BusyPty busy;
  TempDir dir;
  const std::string link = dir.path().string() + "/usb-Maker_Serial_0001-port0";
  ASSERT_EQ(symlink(busy.path().c_str(), link.c_str()), 0);
  serreset();
  sermap(0, link);
  term_.key('k');
  portdiagnostic();
  // 25 + 52 + 4 columns: the row ends after "in", the next starts with "use".
  EXPECT_EQ(console(), "Hardware error in COM1.  " + link +
                           ": in\nuse by another program\n"
                           "Run UARTSCAN for more details.  Press any key to continue.\n\n");
}

TEST_F(Diagnostic, AMappedDeviceThatIsNotThereIsNoPortFound) {
  serreset();
  sermap(0, "loop");
  sermap(1, "/nonexistent/ttyQ");
  portdiagnostic();
  EXPECT_EQ(app.portcount, 1);
  EXPECT_EQ(row(0).find("Hardware error"), std::string::npos);
  EXPECT_EQ(term_.pending(), 0u);
}

TEST_F(Diagnostic, PortThatCannotLoopIsNotFailedAndSendsNothing) {
  ScriptedPeer& peer = sermapscripted(0);
  ASSERT_FALSE(sercanloop(0));
  EXPECT_EQ(testport(0), 0);
  portdiagnostic();
  EXPECT_EQ(app.portcount, 0);
  EXPECT_EQ(console(), "\n\n\n\n");
  EXPECT_EQ(peer.received(), "");
  EXPECT_FALSE(peer.rts());
  EXPECT_FALSE(peer.dtr());
}

TEST_F(Diagnostic, LoopPlugEchoesEveryByteInTime) {
  // In virtual time reads cost nothing: only a wait measured in time lets
  // the looped-back byte arrive.
  sermap(0, "loop");
  const int64_t before = clock_.now();
  EXPECT_EQ(testport(0), 0);
  // 100 characters of 11 bits at 1200 baud, each waited for.
  EXPECT_GE(clock_.now() - before, 100 * 9'000'000LL);
}

}  // namespace
}  // namespace quolan::test
