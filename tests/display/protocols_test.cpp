// XMODEM, YMODEM and ZMODEM by lrzsz's programs: what they say on standard
// error (progress, the names received, why they failed), a line of it fit
// for the page, the programs run, and the file row's dialog up to the start
// (the runs themselves are the end-to-end tests', with lrzsz at both ends).
#include "display/protocols.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "display/layout.h"

namespace quolan::test {
namespace {

ProgramNews heard(const std::string& text, size_t piece = 7) {
  ProgramNews n;
  // In pieces, as a pipe gives it.
  for (size_t i = 0; i < text.size(); i += piece)
    hear(n, text.data() + i, std::min(piece, text.size() - i));
  return n;
}

TEST(ProgramNews, ProgressIsTheLatestLineAndNamesAreTheReceivedFiles) {
  const ProgramNews n = heard(
      "rz waiting to receive.\r                    \rReceiving: fw.bin\n\r"
      "Bytes received:    1024/  65536   BPS:2491280 ETA 00:00  \r"
      "Bytes received:   65536/  65536   BPS:3491280 ETA 00:00  \r\n\r\nTransfer complete\n"
      "Receiving: fw.bin.0\nBlocks received: 7\r");
  EXPECT_EQ(n.progress, "Blocks received: 7");
  EXPECT_EQ(n.receiving, (std::vector<std::string>{"fw.bin", "fw.bin.0"}));
  EXPECT_EQ(n.said, "Receiving: fw.bin.0");
}

TEST(ProgramNews, WhyItFailed) {
  struct Case {
    const char* said;
    const char* why;
  };
  const Case cases[] = {
      {"Retry 0: Timeout on pathname\n\nTransfer incomplete\n",
       "Retry 0: Timeout on pathname; transfer incomplete"},
      {"rz waiting to receive.Retry 0: Got ZCAN\ngot ZCAN\nTransfer incomplete\n",
       "got ZCAN; transfer incomplete"},
      // A line ended by CR LF is a line said, not only progress.
      {"\nrx: ready to receive zz.bin\r\nrx: zz.bin removed.\r\n", "rx: zz.bin removed."},
      {"sz: cannot open x: No such file or directory\n",
       "sz: cannot open x: No such file or directory"},
      {"rz: big.bin removed.\nTransfer incomplete\n", "rz: big.bin removed; transfer incomplete"},
      {"Bytes Sent: 1024\r", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(failurereason(heard(c.said)), c.why) << c.said;
}

TEST(ProgramNews, ALineIsMadePrintableAndShort) {
  EXPECT_EQ(printable("  Bytes \x1b[31mred\x07 \xc3\xa9  ", 80), "Bytes ?[31mred? ??");
  EXPECT_EQ(printable(std::string(200, 'x'), 79), std::string(79, 'x'));
  EXPECT_EQ(printable("   ", 79), "");
  // Cut at a blank: none is left at the end.
  EXPECT_EQ(printable(std::string(78, 'a') + " b", 79), std::string(78, 'a'));
}

TEST(ProgramNews, AnEndlessLineIsKeptShort) {
  const ProgramNews n = heard(std::string(100000, 'x') + "\n", 4096);
  EXPECT_LE(n.said.size(), 512u);
}

TEST(Protocols, TheProgramsAndTheirArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(protocolargs(Protocol::xmodem, true, "fw.bin"), (V{"sx", "fw.bin"}));
  EXPECT_EQ(protocolargs(Protocol::ymodem, true, "fw.bin"), (V{"sb", "-k", "fw.bin"}));
  EXPECT_EQ(protocolargs(Protocol::zmodem, true, "dir/fw.bin"), (V{"sz", "dir/fw.bin"}));
  EXPECT_EQ(protocolargs(Protocol::zmodem, true, "-fw.bin"), (V{"sz", "./-fw.bin"}));
  EXPECT_EQ(protocolargs(Protocol::xmodem, false, "FW.BIN"), (V{"rx", "-c", "FW.BIN"}));
  // Never over an existing file: the receivers rename what arrives.
  EXPECT_EQ(protocolargs(Protocol::ymodem, false, ""), (V{"rb", "-E"}));
  EXPECT_EQ(protocolargs(Protocol::zmodem, false, ""), (V{"rz", "-E"}));
}

using namespace layout;

class ProtocolRow : public PrefixDisplayTest {
 protected:
  void SetUp() override {
    PrefixDisplayTest::SetUp();
    const char* path = getenv("PATH");
    path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    PrefixDisplayTest::TearDown();
  }
  // The message row and the file row when `when` is pressed.
  void lookat(KeyCode when) {
    term_.onkey = [this, when](KeyCode k) {
      if (k != when || !filerow_.empty()) return;
      filerow_ = row(kFileRow);
      legend_ = row(kLegendRow);
    };
  }
  std::string path_, filerow_, legend_;
};

TEST_F(ProtocolRow, WithoutLrzszOnPathOneLineSaysSoAndNothingStarts) {
  setenv("PATH", dir_.c_str(), 1);
  writefile("fw.bin", "firmware");
  ScriptedPeer& peer = sermapscripted(0);
  term_.text("\x14s", 50 * kMs).text("fw.bin").key(keys::enter, 50 * kMs);
  term_.key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(row(kMessageRow).substr(0, 64),
            "ZMODEM needs sz (lrzsz), which is not on PATH: apt install lrzsz");
  EXPECT_EQ(peer.received(), "");
  EXPECT_NE(row(kLegendRow).find("COM1"), std::string::npos);
}

TEST_F(ProtocolRow, TheRowChoosesTheProtocolAndGivesTheFileRowBack) {
  setenv("PATH", dir_.c_str(), 1);
  writefile("fw.bin", "firmware");
  sermapscripted(0);
  // x: XMODEM; Up to the protocol (the name typed is kept), Right twice: ZMODEM.
  term_.text("\x14x", 50 * kMs).text("fw.bin").key(keys::up, 20 * kMs);
  term_.key(keys::right, 20 * kMs).key(keys::right, 20 * kMs);
  lookat(keys::enter);
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(filerow_.substr(0, 41), " Send with     ZMODEM  file: FW.BIN      ");
  EXPECT_NE(legend_.find("-protocol"), std::string::npos) << legend_;
  EXPECT_EQ(row(kMessageRow).substr(0, 15), "ZMODEM needs sz");
  // The file row is the file dialogs' again.
  EXPECT_EQ(row(kFileRow).find("Send with"), std::string::npos);
}

TEST_F(ProtocolRow, EscForgetsItAndAFileThatCannotBeReadIsNotSent) {
  sermapscripted(0);
  term_.text("\x14y", 50 * kMs).text("none.bin").key(keys::esc, 50 * kMs);
  std::string afteresc;
  timeline_.at(later(400 * kMs), [&] { afteresc = row(kMessageRow); });
  term_.text("\x14y", 500 * kMs).text("none.bin").key(keys::enter, 50 * kMs);
  term_.key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(afteresc.find_first_not_of(' '), std::string::npos) << afteresc;
  EXPECT_EQ(row(kMessageRow).substr(0, 21), "Cannot open this file");
}

TEST_F(ProtocolRow, XmodemNeverReceivesOverAnExistingFile) {
  writefile("FW.BIN", "kept");
  sermapscripted(0);
  // r: ZMODEM at first; Left to YMODEM, Left to XMODEM, Down to the name.
  term_.text("\x14r", 50 * kMs).key(keys::left, 20 * kMs).key(keys::left, 20 * kMs);
  term_.key(keys::down, 20 * kMs).text("fw.bin");
  lookat(keys::enter);
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(filerow_.substr(0, 40), " Receive with  XMODEM  file: FW.BIN     ");
  EXPECT_EQ(row(kMessageRow).substr(0, 52), "XMODEM: FW.BIN is there already; name a new file    ");
  EXPECT_EQ(readfile("FW.BIN"), "kept");
}

TEST_F(ProtocolRow, YmodemAndZmodemReceiveUnderTheSendersNames) {
  setenv("PATH", dir_.c_str(), 1);
  sermapscripted(0);
  term_.text("\x14r", 50 * kMs).key(keys::left, 20 * kMs);
  lookat(keys::enter);
  term_.key(keys::enter, 50 * kMs).key(keys::f10, 100 * kMs);
  EXPECT_EQ(commdisplay(), 0);
  EXPECT_EQ(filerow_.substr(0, 54), " Receive with  YMODEM  under the sender's names, here ");
  EXPECT_EQ(row(kMessageRow).substr(0, 15), "YMODEM needs rb");
}

}  // namespace
}  // namespace quolan::test
