// Devices named by what they are (usb:SERIAL, usb:VID:PID[:SERIAL],
// usb-path:LOCATION): the names, their resolution on fake sysfs trees, and
// a port that follows its device to another tty name after an unplug.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/clock.h"
#include "serial/ports/identity.h"
#include "serial/serial.h"
#include "support/fakesys.h"
#include "support/ptypair.h"
#include "support/serial_testing.h"
#include "support/waits.h"

namespace quolan {
namespace {

TEST(UsbName, TheFormsAndWhatTheyMatch) {
  struct Case {
    const char* spec;
    bool ok;
    UsbName name;
  };
  const Case cases[] = {
      {"usb:A50285BI", true, {"", "", "A50285BI", ""}},
      {"usb:0403:6001", true, {"0403", "6001", "", ""}},
      {"usb:10C4:EA60", true, {"10c4", "ea60", "", ""}},
      {"usb:0403:6001:A50285BI", true, {"0403", "6001", "A50285BI", ""}},
      // Not two ids first: a serial number, colons and all.
      {"usb:0403:60", true, {"", "", "0403:60", ""}},
      {"usb:ab:cd:ef", true, {"", "", "ab:cd:ef", ""}},
      {"usb:0403:6001:a:b", true, {"0403", "6001", "a:b", ""}},
      {"usb-path:1-1.4", true, {"", "", "", "1-1.4"}},
      {"usb-path:3-2", true, {"", "", "", "3-2"}},
      {"usb:", false, {}},
      {"usb:0403:6001:", false, {}},
      {"usb-path:", false, {}},
      {"usb-path:1", false, {}},
      {"usb-path:1-", false, {}},
      {"usb-path:1-1.", false, {}},
      {"usb-path:1-1..2", false, {}},
      {"usb-path:-1", false, {}},
      {"usb-path:1-1:1.0", false, {}},
  };
  for (const Case& c : cases) {
    UsbName n;
    std::string why;
    ASSERT_EQ(parseusbname(c.spec, n, why), c.ok) << c.spec << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.spec;
      continue;
    }
    EXPECT_EQ(n.vendorid, c.name.vendorid) << c.spec;
    EXPECT_EQ(n.productid, c.name.productid) << c.spec;
    EXPECT_EQ(n.serial, c.name.serial) << c.spec;
    EXPECT_EQ(n.location, c.name.location) << c.spec;
  }
  EXPECT_TRUE(serisportkind("usb:A50285BI"));
  EXPECT_TRUE(serisportkind("usb-path:1-1.4"));
  EXPECT_TRUE(seridentityname("usb:/odd/serial"));  // not taken for a path
  EXPECT_FALSE(seridentityname("/dev/ttyLAB0"));
}

// Two adapters of one make, told apart only by their serial numbers and
// where they are plugged in, and a CDC device of another.
void twoadapters(FakeSys& f) {
  f.adapter("ttyUSB0", "1-1.2", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI");
  f.adapter("ttyUSB1", "1-1.3", "0403:6001", "FTDI", "FT232R USB UART", "A9XKQ2LM");
  f.adapter("ttyACM0", "1-4", "2341:0043", "Arduino", "Uno", "7503", "cdc_acm");
}

TEST(UsbName, ResolvesToTheOneTtyItMatchesNow) {
  FakeSys f;
  twoadapters(f);
  f.uart("ttyS0", "4");
  struct Case {
    const char* spec;
    std::string tty;  // "" none: then `why`
    std::string why;
  };
  const Case cases[] = {
      {"usb:A50285BI", "ttyUSB0", ""},
      {"usb:A9XKQ2LM", "ttyUSB1", ""},
      {"usb:0403:6001:A9XKQ2LM", "ttyUSB1", ""},
      {"usb:2341:0043", "ttyACM0", ""},
      {"usb-path:1-1.2", "ttyUSB0", ""},
      {"usb-path:1-4", "ttyACM0", ""},
      {"usb:a50285bi", "", "no such USB serial device is plugged in"},
      {"usb:0403:6001:7503", "", "no such USB serial device is plugged in"},
      {"usb-path:1-1", "", "no such USB serial device is plugged in"},
      {"usb:0403:6001", "",
       "2 devices match: $DEV/ttyUSB0 (serial A50285BI, at 1-1.2), $DEV/ttyUSB1 (serial "
       "A9XKQ2LM, at 1-1.3)"},
  };
  for (const Case& c : cases) {
    std::string path, why;
    const bool found = resolveusbname(c.spec, f.sources(), path, why);
    EXPECT_EQ(found, !c.tty.empty()) << c.spec << ": " << why;
    if (found) {
      EXPECT_EQ(path, f.dev() + "/" + c.tty) << c.spec;
    } else {
      std::string want = c.why;
      for (size_t at; (at = want.find("$DEV")) != std::string::npos;) want.replace(at, 4, f.dev());
      EXPECT_EQ(why, want) << c.spec;
    }
  }
}

TEST(UsbName, ARenamedDeviceIsFoundUnderItsNewName) {
  FakeSys f;
  twoadapters(f);
  std::string path, why;
  ASSERT_TRUE(resolveusbname("usb:A50285BI", f.sources(), path, why)) << why;
  EXPECT_EQ(path, f.dev() + "/ttyUSB0");
  // Unplugged, and back in another socket under the next free number.
  fs::remove_all(f.sys() + "/class/tty/ttyUSB0");
  fs::remove(f.dev() + "/ttyUSB0");
  EXPECT_FALSE(resolveusbname("usb:A50285BI", f.sources(), path, why));
  f.adapter("ttyUSB2", "1-1.5", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI");
  ASSERT_TRUE(resolveusbname("usb:A50285BI", f.sources(), path, why)) << why;
  EXPECT_EQ(path, f.dev() + "/ttyUSB2");
  // Its place on the bus changed with it: the old place names nothing.
  EXPECT_FALSE(resolveusbname("usb-path:1-1.2", f.sources(), path, why));
  EXPECT_TRUE(resolveusbname("usb-path:1-1.5", f.sources(), path, why));
  // A tty whose device file is gone cannot be the one.
  fs::remove(f.dev() + "/ttyUSB2");
  EXPECT_FALSE(resolveusbname("usb:A50285BI", f.sources(), path, why));
}

TEST(UsbName, NeverTheProgramsOwnTerminal) {
  FakeSys f;
  f.port("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio",
         "", "188:0");
  f.write(f.sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/idVendor", "0403\n");
  f.write(f.sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/idProduct", "6001\n");
  std::string path, why;
  EXPECT_TRUE(resolveusbname("usb:0403:6001", f.sources(), path, why)) << why;
  EXPECT_FALSE(resolveusbname("usb:0403:6001", f.sources({"188:0"}), path, why));
}

TEST(UsbName, TheListingSaysWhereTheNameLeadsNow) {
  FakeSys f;
  twoadapters(f);
  PortMap map;
  map[0] = {"usb:A9XKQ2LM", "QUOLAN_COM1"};
  map[1] = {"usb:0403:6001", "QUOLAN_COM2"};
  const std::string text = listing(map, f.sources());
  EXPECT_NE(text.find("COM1  usb:A9XKQ2LM     a USB serial device, now " + f.dev() + "/ttyUSB1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("COM2  usb:0403:6001    2 devices match: "), std::string::npos) << text;
}

// The kit's watch follows the device, not its tty: the adapter goes away as
// ttyUSB0 and comes back as ttyUSB1, here a fake sysfs whose device files
// are links to socat's ptys.
class UsbFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
    serreset();
    serusevirtualtime(false);
    setenv("QUOLAN_TEST_SYSFS", f_.sys().c_str(), 1);
    setenv("QUOLAN_TEST_DEV", f_.dev().c_str(), 1);
  }
  void TearDown() override {
    serreset();
    unsetenv("QUOLAN_TEST_SYSFS");
    unsetenv("QUOLAN_TEST_DEV");
  }
  // The adapter plugged in as `tty`, its device file the pty's.
  void plug(const std::string& tty, test::PtyPair& pty) {
    f_.adapter(tty, "1-1.2", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI");
    fs::remove(f_.dev() + "/" + tty);
    fs::create_symlink(fs::canonical(pty.a), f_.dev() + "/" + tty);
  }
  void unplug(const std::string& tty, test::PtyPair& pty) {
    fs::remove_all(f_.sys() + "/class/tty/" + tty);
    fs::remove(f_.dev() + "/" + tty);
    pty.stop();
  }
  static bool waitstate(int16_t want) { return test::waitstate(0, want, 3'000'000'000LL); }
  FakeSys f_;
};

TEST_F(UsbFollow, AnAdapterBackUnderAnotherNameIsOpenedThere) {
  test::PtyPair first, second;
  ASSERT_TRUE(first.start());
  plug("ttyUSB0", first);
  sermap(0, "usb:A50285BI");
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 57600, 0, 1, 8, 1, 1), 0) << serreason();
  EXPECT_EQ(std::string(serdevicewhere(0)), f_.dev() + "/ttyUSB0");
  unplug("ttyUSB0", first);
  ASSERT_TRUE(waitstate(SER_UNPLUGGED));
  // Something else appearing meanwhile is not the device.
  f_.adapter("ttyUSB3", "1-1.7", "0403:6001", "FTDI", "FT232R USB UART", "OTHER");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);

  ASSERT_TRUE(second.start());
  plug("ttyUSB1", second);
  ASSERT_TRUE(waitstate(SER_BACK)) << serstate(0) << " " << serreason();
  EXPECT_EQ(std::string(serdevicewhere(0)), f_.dev() + "/ttyUSB1");
  // Opened there with the line as it was.
  termios t{};
  const int near = open(second.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(near, 0);
  ASSERT_EQ(tcgetattr(near, &t), 0);
  close(near);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  const int far = open(second.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  ASSERT_EQ(serwrite(0, 'o'), 0);
  const char c = test::readbyte(far, 3'000'000'000LL);
  close(far);
  EXPECT_EQ(c, 'o');
}

}  // namespace
}  // namespace quolan
