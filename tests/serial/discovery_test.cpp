// Discovery of serial devices on fake sysfs trees, and on this machine's own
// /sys (read only: no device is ever opened).
#include "serial/discovery.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "serial/listports.h"
#include "serial/portmap.h"
#include "support/fakesys.h"

namespace quolan {
namespace {

// Builds fake sysfs, proc and dev trees, runs port discovery over them and checks the candidates,
// the port map and the printed listing; one test looks at the machine's own trees instead. A tree
// is filled first and then handed over through f.sources(). discoverports turns it into ordered
// candidates, and one with a non-empty leftout is passed over when discoveredmap gives out COM
// names. The environment goes into buildportmap as a function, so each test decides what is set.
// This helper flattens candidates into one string, so a single comparison covers names, order and
// reasons.
std::string summary(const std::vector<SerialCandidate>& found) {
  std::string s;
  for (const SerialCandidate& c : found) {
    if (!s.empty()) s += " ";
    s += c.name + (c.leftout.empty() ? "" : "(" + c.leftout + ")");
  }
  return s;
}

TEST(Discovery, ConsoleAndPortsWithoutUartAreLeftOut) {
  FakeSys f;
  // The second argument decides here: ports given "0" come out as having no UART, those given "4"
  // do not. ttyS0 has its UART and is left out only because the console list names it.
  f.uart("ttyS0", "4").uart("ttyS1", "4").uart("ttyS2", "0").uart("ttyS3", "0");
  f.active("ttyS0 tty0");
  f.virtualtty("tty0").virtualtty("tty1").virtualtty("ptmx").virtualtty("console");
  const auto found = discoverports(f.sources());
  EXPECT_EQ(summary(found), "ttyS0(console) ttyS1 ttyS2(no UART) ttyS3(no UART)");
  EXPECT_EQ(found[1].path, f.dev() + "/ttyS1");
  EXPECT_EQ(found[1].driver, "serial");  // above the serial-base port and ctrl
}

TEST(Discovery, EverySourceOfTheConsoleCounts) {
  // Each row names ttyS1 as the console through one source and leaves the other two empty, so a
  // source that is no longer read fails its own row.
  struct Case {
    const char* what;
    std::string active, consoles, attribute;
  } cases[] = {
      {"console/active", "ttyS1", "", ""},
      {"/proc/consoles", "",
       "tty0                 -WU (EC p  )    4:1\nttyS1                -W- (E  p a)    4:65\n", ""},
      {"the tty's console attribute", "", "", "Y\n"},
  };
  for (const Case& c : cases) {
    FakeSys f;
    f.uart("ttyS0", "4").uart("ttyS1", "4");
    if (!c.active.empty()) f.active(c.active);
    if (!c.consoles.empty()) f.consoles(c.consoles);
    if (!c.attribute.empty()) f.write(f.sys() + "/class/tty/ttyS1/console", c.attribute);
    EXPECT_EQ(summary(discoverports(f.sources())), "ttyS0 ttyS1(console)") << c.what;
  }
}

TEST(Discovery, AdaptersFirstThenOnBoardPortsEachByNumber) {
  FakeSys f;
  // Plain text order would put ttyS10 before ttyS2; the expected order compares the numbers.
  f.uart("ttyS10", "4").uart("ttyS2", "4");
  f.usb("ttyUSB10", "pl2303").usb("ttyUSB1", "ftdi_sio").usb("ttyUSB0", "ch341-uart");
  f.port("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "usb", "cdc_acm");
  f.port("ttyAMA0", "platform/fe201000.serial", "amba", "uart-pl011", "32");
  const auto found = discoverports(f.sources());
  EXPECT_EQ(summary(found), "ttyUSB0 ttyUSB1 ttyUSB10 ttyACM0 ttyS2 ttyS10 ttyAMA0");
  EXPECT_EQ(found[1].driver, "ftdi_sio");
  EXPECT_EQ(found[3].driver, "cdc_acm");
  // It starts as the opposite of the expected answer, so the check also proves that discoveredmap
  // sets it.
  bool fallback = true;
  const auto map = discoveredmap(found, fallback);
  EXPECT_FALSE(fallback);
  // Seven candidates are usable but there are four COM names: the adapters take them all, and
  // ttyS2, ttyS10 and ttyAMA0 get none.
  EXPECT_EQ(map, (std::vector<std::string>{f.dev() + "/ttyUSB0", f.dev() + "/ttyUSB1",
                                           f.dev() + "/ttyUSB10", f.dev() + "/ttyACM0"}));
}

TEST(Discovery, OwnTerminalAndMissingDeviceFileAreLeftOut) {
  FakeSys f;
  f.port("ttyUSB0", "usb/a", "usb-serial", "ftdi_sio", "", "188:0");
  f.port("ttyUSB1", "usb/b", "usb-serial", "ftdi_sio", "", "188:1");
  f.port("ttyUSB2", "usb/c", "usb-serial", "ftdi_sio", "", "188:2");
  ::unlink((f.dev() + "/ttyUSB2").c_str());
  // Own terminals are matched by major and minor number, not by name: 188:1 hits ttyUSB1, and
  // 136:3 hits none of the three.
  EXPECT_EQ(summary(discoverports(f.sources({"136:3", "188:1"}))),
            "ttyUSB0 ttyUSB1(own terminal) ttyUSB2(no device file)");
}

TEST(Discovery, NothingGivenOutMakesComOneTheLoopPlug) {
  FakeSys f;
  f.uart("ttyS0", "4").uart("ttyS1", "0");
  f.active("ttyS0");
  bool fallback = false;
  const auto map = discoveredmap(discoverports(f.sources()), fallback);
  EXPECT_TRUE(fallback);
  EXPECT_EQ(map, (std::vector<std::string>{"loop", "", "", ""}));
  // No sysfs at all is the same as nothing found.
  EXPECT_TRUE(discoverports({"/nonexistent/sys", "/nonexistent/proc", "/dev", {}}).empty());
}

TEST(Discovery, ControllingTerminalIsReadPastAnOddCommandName) {
  FakeSys f;
  // Minor 300 spreads over both halves of tty_nr.
  const long ttynr = (136 << 8) | (300 & 0xff) | ((300 & ~0xff) << 12);
  // The command name itself holds spaces and parentheses, so fields can be counted only after the
  // last closing one: S, 1, 4242, 4242, then tty_nr. Here that is 34816 + 44 + 1048576 = 1083436;
  // the low byte gives 44, the bits above the major give 256, and together they make minor 300
  // under major 136.
  f.write(f.proc() + "/self/stat",
          "4242 (a) (b c) S 1 4242 4242 " + std::to_string(ttynr) + " 4242 0 0\n");
  const auto own = ownterminals(f.proc());
  EXPECT_NE(std::find(own.begin(), own.end(), "136:300"), own.end());
  // A tty_nr of 0 means there is no controlling terminal, and it must not be turned into device
  // 0:0.
  f.write(f.proc() + "/self/stat", "4242 (daemon) S 1 4242 4242 0 -1 0 0\n");
  for (const std::string& n : ownterminals(f.proc())) EXPECT_NE(n, "0:0");
}

// The development machines' only serial device is ttyS0, the console: there
// discovery gives out nothing and COM1 is the loop plug.
TEST(Discovery, ThisMachineGivesOutNoConsole) {
  const auto found = discoverports(machinesources());
  // One usable device is enough to skip, so past this loop every candidate carries a reason for
  // being left out.
  for (const SerialCandidate& c : found)
    if (c.leftout.empty()) GTEST_SKIP() << "this machine has a serial device: " << c.path;
  bool fallback = false;
  EXPECT_EQ(discoveredmap(found, fallback)[0], "loop");
  EXPECT_TRUE(fallback);
  std::string active;
  // If the file cannot be read, active stays empty and the loop below checks nothing.
  std::getline(std::ifstream("/sys/class/tty/console/active"), active);
  for (const SerialCandidate& c : found) {
    if (c.name == "ttyS0" && active.find("ttyS0") != std::string::npos) {
      EXPECT_EQ(c.leftout, "console");
    }
  }
}

const char* noenv(const char*) { return nullptr; }

TEST(ListPorts, FoundDevicesAndWhyOthersWereLeftOut) {
  FakeSys f;
  f.uart("ttyS0", "4").uart("ttyS1", "0");
  f.usb("ttyUSB0", "ftdi_sio");
  f.active("ttyS0");
  const PortMap map = buildportmap(noenv, f.sources());
  EXPECT_EQ(map[0].spec, f.dev() + "/ttyUSB0");
  EXPECT_FALSE(map[0].fallback);
  const std::string out = listing(map, f.sources());
  EXPECT_NE(out.find("Serial devices found in " + f.sys() + ":\n"), std::string::npos) << out;
  EXPECT_NE(out.find("COM1  " + f.dev() + "/ttyUSB0"), std::string::npos) << out;
  EXPECT_NE(out.find("COM2  -                nothing\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("Left out: " + f.dev() + "/ttyS0 (ttyS0, driver serial): it is a kernel console\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Left out: " + f.dev() +
                     "/ttyS1 (ttyS1, driver serial): no UART answers behind it\n"),
            std::string::npos)
      << out;
}

TEST(ListPorts, NothingFoundSaysComOneIsTheLoopPlug) {
  FakeSys f;
  f.uart("ttyS0", "4");
  f.consoles("ttyS0                -W- (EC  p a)    4:64\n");
  const PortMap map = buildportmap(noenv, f.sources());
  EXPECT_TRUE(map[0].fallback);
  const std::string out = listing(map, f.sources());
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "No serial device found in " + f.sys() + ": COM1 is the built-in loopback plug.");
  EXPECT_NE(out.find("COM1  loop             the built-in loopback plug\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("it is a kernel console"), std::string::npos) << out;
}

TEST(ListPorts, AMapFromTheEnvironmentIsTheWholeMap) {
  FakeSys f;
  f.usb("ttyUSB0", "ftdi_sio");
  f.active("ttyUSB0");
  const std::string console = f.dev() + "/ttyUSB0";
  // It hands out pointers without copying: the one for QUOLAN_COM4 is good only while console
  // lives.
  auto env = [&](const char* n) -> const char* {
    const std::string name = n;
    if (name == "QUOLAN_COM1") return "cable:lab";
    if (name == "QUOLAN_COM2") return "/nonexistent/ttyX";
    if (name == "QUOLAN_COM4") return console.c_str();
    return nullptr;
  };
  const PortMap map = buildportmap(env, f.sources());
  // An unset name next to set ones stays empty; discovery does not fill it.
  EXPECT_EQ(map[2].spec, "");
  const std::string out = listing(map, f.sources());
  EXPECT_NE(out.find("COM1  cable:lab        one end of the virtual null-modem cable \"lab\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("COM2  /nonexistent/ttyX missing: No such file or directory\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("COM3  -                nothing\n"), std::string::npos) << out;
  // Mapped by hand, a console is given out, with a warning.
  EXPECT_NE(out.find("beware: it is a kernel console"), std::string::npos) << out;
  EXPECT_EQ(out.find("Left out"), std::string::npos) << out;
}

TEST(ListPorts, EachKindOfSpecIsSaidInItsWords) {
  FakeSys f;
  struct Case {
    const char* spec;
    const char* words;
  };
  // Near misses sit beside the real forms: loopy must not pass for loop, a slash does not turn
  // cable:a/b into a path, and a network address without a port gets its own message.
  const Case cases[] = {
      {"", "nothing"},
      {"loop", "the built-in loopback plug"},
      {"loopy", "not a device this program knows"},
      {"scripted", "the scripted test device"},
      {"cable:lab", "one end of the virtual null-modem cable \"lab\""},
      {"cable:a/b", "one end of the virtual null-modem cable \"a/b\""},
      {"rfc2217://host:2217", "a network serial port (Telnet com port control)"},
      {"rfc2217://host",
       "not a network address: \"rfc2217://host\": no port (the form is rfc2217://HOST:PORT)"},
      {"/nonexistent/ttyX", "missing: No such file or directory"},
      {"nonsense", "not a device this program knows"},
  };
  for (const Case& c : cases) {
    PortMap map;
    map[0] = {c.spec, "QUOLAN_COM1"};
    const std::string out = listing(map, f.sources());
    const std::string shown = *c.spec ? c.spec : "-";
    std::string line = "COM1  " + shown;
    line.resize(std::max<size_t>(line.size(), 22), ' ');
    EXPECT_NE(out.find(line + " " + c.words + "\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace quolan
