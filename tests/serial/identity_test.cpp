// Telling serial devices apart in the port listing: USB strings, serial
// numbers and by-id names, read from fake sysfs and /dev trees.
#include "serial/ports/identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "serial/listports.h"
#include "serial/portmap.h"
#include "support/fakesys.h"

namespace quolan {
namespace {

// Puts each pair's second text in place of its first, one pair after another, so a later pair also
// works on what an earlier one put in. The search starts again from the beginning after each
// change: a first text that is empty, or that its replacement contains, would loop forever.
std::string replaced(std::string text, const std::pair<std::string, std::string> (&words)[3]) {
  for (const auto& [from, to] : words)
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The expected text names the fake roots as $SYS, $DEV and $ROOT.
std::string expand(const std::string& text, const FakeSys& f) {
  return replaced(text, {{"$SYS", f.sys()}, {"$DEV", f.dev()}, {"$ROOT", f.root()}});
}

// One fake machine and the listing it must give. The setup fills the trees before the listing
// reads them, and the expected text is expanded afterwards, when the roots' paths are known.
struct ListingCase {
  const char* name;
  std::function<void(FakeSys&)> setup;
  // QUOLAN_COM1 and QUOLAN_COM2, with the roots' words; none: discovery.
  std::vector<std::string> env;
  const char* expected;
};

// GoogleTest finds this by the type's namespace and prints the case's name on a failure instead of
// the struct's raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class IdentityListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(IdentityListing, ShowsWhatTellsTheDevicesApart) {
  const ListingCase& c = GetParam();
  FakeSys f;
  c.setup(f);
  std::vector<std::string> env;
  // The expanded strings must outlive the port map's building, as the lookup below hands out
  // pointers into them; the vector is not changed after this loop.
  for (const std::string& e : c.env) env.push_back(expand(e, f));
  // Stands in for the system's getenv: QUOLAN_COM1 is the first entry of env, QUOLAN_COM2 the
  // second, and any other name is unset. With env empty nothing is mapped, and the ports are
  // discovered from the fake sysfs.
  auto getenv = [&](const char* n) -> const char* {
    const std::string name = n;
    for (size_t i = 0; i < env.size(); ++i)
      if (name == "QUOLAN_COM" + std::to_string(i + 1)) return env[i].c_str();
    return nullptr;
  };
  const std::string out = listing(buildportmap(getenv, f.sources()), f.sources());
  EXPECT_EQ(out, expand(c.expected, f));
  // Readable in 80 columns, with the roots as short as the machine's: only a
  // whole path, which must stay copyable, may be longer, and then it starts
  // at the first column.
  std::istringstream lines(
      replaced(out, {{f.dev(), "/dev"}, {f.sys(), "/sys"}, {f.root(), "/tmp"}}));
  // The length is counted in bytes, so an accented letter counts as two and the check is, if
  // anything, stricter than 80 columns.
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 80) {
      EXPECT_EQ(line.find(' '), std::string::npos) << line;
    }
}

// Two adapters alike in IDs, maker and product, so that the serial number, the USB location and
// the by-id name are what tells them apart. Several tests below build on this pair.
FakeSys& twoftdi(FakeSys& f) {
  return f.adapter("ttyUSB0", "1-1.2", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI")
      .adapter("ttyUSB1", "1-1.3", "0403:6001", "FTDI", "FT232R USB UART", "A9XKQ2LM")
      .byid("usb-FTDI_A50285BI-if00-port0", "ttyUSB0")
      .byid("usb-FTDI_A9XKQ2LM-if00-port0", "ttyUSB1");
}

const ListingCase kListingCases[] = {
    {"TwoAdaptersOfOneMakeDifferBySerial",
     [](FakeSys& f) { twoftdi(f); },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      FTDI FT232R USB UART, serial A50285BI (USB 0403:6001 at 1-1.2)\n"
     "      $DEV/serial/by-id/usb-FTDI_A50285BI-if00-port0\n"
     "COM2  $DEV/ttyUSB1 not a character device\n"
     "      FTDI FT232R USB UART, serial A9XKQ2LM (USB 0403:6001 at 1-1.3)\n"
     "      $DEV/serial/by-id/usb-FTDI_A9XKQ2LM-if00-port0\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    {"ByIdLinkWithMissingTargetComesLast",
     [](FakeSys& f) {
       // The empty serial must be shown as no serial number, not as a blank. The second link names
       // a tty that is never made, so it belongs to no port and is listed at the end as missing.
       f.adapter("ttyUSB0", "1-1", "067b:2303", "Prolific Technology Inc.", "USB-Serial Controller",
                 "", "pl2303")
           .byid("usb-Prolific_1-if00-port0", "ttyUSB0")
           .byid("usb-Prolific_2-if00-port0", "ttyUSB7");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      Prolific Technology Inc. USB-Serial Controller\n"
     "      no serial number (USB 067b:2303 at 1-1)\n"
     "      $DEV/serial/by-id/usb-Prolific_1-if00-port0\n"
     "COM2  -                nothing\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"
     "Also in $DEV/serial/by-id:\n"
     "  usb-Prolific_2-if00-port0 -> ttyUSB7 (missing)\n"},
    {"PortsWithoutUsbParentShowWhatTheyAlwaysDid",
     [](FakeSys& f) {
       // ttyS2, set up with 0, gets no COM name and leaves no gap: ttyAMA0 moves up to COM2, and
       // ttyS2 is listed with the reason it was left out.
       f.uart("ttyS1", "4").uart("ttyS2", "0");
       f.port("ttyAMA0", "platform/fe201000.serial", "amba", "uart-pl011", "32");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyS1 not a character device\n"
     "COM2  $DEV/ttyAMA0 not a character device\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"
     "Left out: $DEV/ttyS2 (ttyS2, driver serial): no UART answers behind it\n"},
    {"NoByIdDirectoryLeavesTheUsbLine",
     [](FakeSys& f) {
       // With maker and product both empty the words "a USB device" stand in for them.
       f.adapter("ttyUSB0", "3-2", "1a86:7523", "", "", "", "ch341-uart");
       // The maker alone is shown when the product is empty. On one line, with its indent, the
       // maker, serial and USB place would take 82 columns, so the serial starts a second line.
       f.adapter("ttyACM0", "1-4", "2341:0043", "Arduino (www.arduino.cc)", "",
                 "75833353934351F0E1A1", "cdc_acm");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      a USB device, no serial number (USB 1a86:7523 at 3-2)\n"
     "COM2  $DEV/ttyACM0 not a character device\n"
     "      Arduino (www.arduino.cc)\n"
     "      serial 75833353934351F0E1A1 (USB 2341:0043 at 1-4)\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    // A device's strings are its own: none may move the cursor or start a line.
    {"ControlCharactersInADevicesStringsAreShownEscaped",
     [](FakeSys& f) {
       // The newline in the product would otherwise start a false COM2 line; as \x0a it stays
       // within the line of the device it came from.
       f.adapter("ttyUSB0", "2-1", "0403:6001", "\x1b[2JACME", "UART\nCOM2  x", "S\t1");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      \\x1b[2JACME UART\\x0aCOM2  x, serial S\\x091 (USB 0403:6001 at 2-1)\n"
     "COM2  -                nothing\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    // C1 controls pass a check for C0 and DEL: CSI as U+009B in UTF-8, or as
    // the lone byte 0x9b that an 8-bit terminal reads. A maker's é stays.
    {"C1ControlsInADevicesStringsAreShownEscaped",
     [](FakeSys& f) {
       // The literals are split because a hex escape takes in every hex digit that follows:
       // "\x9b2J" would be read as the one number 9b2. Both forms of the control come out alike,
       // the pair c2 9b and the lone 9b each as \x9b, while c3 a9 is a letter and passes
       // unchanged.
       f.adapter("ttyUSB0", "2-1", "0403:6001",
                 "Soci\xc3\xa9t\xc3\xa9\xc2\x9b"
                 "2J",
                 "UART\x9b"
                 "1m\xc2\x85",
                 "S\xc2\x90"
                 "1");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      Soci\xc3\xa9t\xc3\xa9\\x9b2J UART\\x9b1m\\x85, serial S\\x901 (USB 0403:6001 at "
     "2-1)\n"
     "COM2  -                nothing\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    // A path from the environment is shown, never acted on: an OSC that
    // retitles the window, a newline that fakes a COM line.
    {"ControlCharactersInAMappedPathAreShownEscaped",
     [](FakeSys&) {},
     {"$ROOT/a\x1b]0;PWN\a", "$ROOT/b\nCOM3  loop\xc2\x9b"},
     "Ports as QUOLAN_COM1..QUOLAN_COM4 map them (sysfs is not searched):\n"
     "COM1  $ROOT/a\\x1b]0;PWN\\x07\n"
     "      missing: No such file or directory\n"
     "COM2  $ROOT/b\\x0aCOM3  loop\\x9b\n"
     "      missing: No such file or directory\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    {"LongStringsTakeTwoLinesAndLongNamesTheFirstColumn",
     [](FakeSys& f) {
       // The product already begins with the maker's name, so the name is shown once. The by-id
       // path is too long for its indent and moves whole to the first column, where it can still
       // be copied.
       f.adapter("ttyUSB0", "1-1.4", "10c4:ea60", "Silicon Labs",
                 "Silicon Labs CP2102N USB to UART Bridge Controller",
                 "3c2a1b9e8f4aec11b9d0a1b2c3d4e5f6", "cp210x")
           .byid(
               "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2a1b9e8f4aec11-if00-port0",
               "ttyUSB0");
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      Silicon Labs CP2102N USB to UART Bridge Controller\n"
     "      serial 3c2a1b9e8f4aec11b9d0a1b2c3d4e5f6 (USB 10c4:ea60 at 1-1.4)\n"
     "$DEV/serial/by-id/"
     "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2a1b9e8f4aec11-if00-port0\n"
     "COM2  -                nothing\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"},
    {"AdaptersPastComFourAreIdentifiedToo",
     [](FakeSys& f) {
       // Five adapters for four names: the fifth gets no COM name, but its serial and by-id path
       // are still shown under the line that says why.
       for (const char* n : {"0", "1", "2", "3", "4"})
         f.adapter(std::string("ttyUSB") + n, std::string("1-") + n, "0403:6015", "FTDI",
                   "FT230X Basic UART", std::string("DK0AB") + n)
             .byid(std::string("usb-FTDI_DK0AB") + n + "-if00-port0", std::string("ttyUSB") + n);
     },
     {},
     "Serial devices found in $SYS:\n"
     "COM1  $DEV/ttyUSB0 not a character device\n"
     "      FTDI FT230X Basic UART, serial DK0AB0 (USB 0403:6015 at 1-0)\n"
     "      $DEV/serial/by-id/usb-FTDI_DK0AB0-if00-port0\n"
     "COM2  $DEV/ttyUSB1 not a character device\n"
     "      FTDI FT230X Basic UART, serial DK0AB1 (USB 0403:6015 at 1-1)\n"
     "      $DEV/serial/by-id/usb-FTDI_DK0AB1-if00-port0\n"
     "COM3  $DEV/ttyUSB2 not a character device\n"
     "      FTDI FT230X Basic UART, serial DK0AB2 (USB 0403:6015 at 1-2)\n"
     "      $DEV/serial/by-id/usb-FTDI_DK0AB2-if00-port0\n"
     "COM4  $DEV/ttyUSB3 not a character device\n"
     "      FTDI FT230X Basic UART, serial DK0AB3 (USB 0403:6015 at 1-3)\n"
     "      $DEV/serial/by-id/usb-FTDI_DK0AB3-if00-port0\n"
     "Left out: $DEV/ttyUSB4 (ttyUSB4, driver ftdi_sio): all four COM names are taken\n"
     "      FTDI FT230X Basic UART, serial DK0AB4 (USB 0403:6015 at 1-4)\n"
     "      $DEV/serial/by-id/usb-FTDI_DK0AB4-if00-port0\n"},
    // The by-id spec is kept as given; its tty is named under it. A file
    // outside the dev root is no tty, whatever its name.
    {"MappedByIdNameLeadsToItsTty",
     [](FakeSys& f) {
       // Two adapters are present but only the first is mapped, so the other one's link appears
       // under the ports with its USB words. The second mapping shares the name ttyUSB1 with a
       // real adapter, yet must not be given that adapter's identity.
       twoftdi(f);
       fs::create_directories(f.root() + "/elsewhere");
       f.write(f.root() + "/elsewhere/ttyUSB1", "");
     },
     {"$DEV/serial/by-id/usb-FTDI_A50285BI-if00-port0", "$ROOT/elsewhere/ttyUSB1"},
     "Ports as QUOLAN_COM1..QUOLAN_COM4 map them (sysfs is not searched):\n"
     "COM1  $DEV/serial/by-id/usb-FTDI_A50285BI-if00-port0\n"
     "      not a character device\n"
     "      FTDI FT232R USB UART, serial A50285BI (USB 0403:6001 at 1-1.2)\n"
     "      $DEV/ttyUSB0\n"
     "COM2  $ROOT/elsewhere/ttyUSB1 not a character device\n"
     "COM3  -                nothing\n"
     "COM4  -                nothing\n"
     "Also in $DEV/serial/by-id:\n"
     "  usb-FTDI_A9XKQ2LM-if00-port0 -> ttyUSB1\n"
     "      FTDI FT232R USB UART, serial A9XKQ2LM (USB 0403:6001 at 1-1.3)\n"},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(ListPorts, IdentityListing, ::testing::ValuesIn(kListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Identity, TtyOfAPathIsFoundOnlyInTheDevRoot) {
  FakeSys f;
  twoftdi(f);
  fs::create_directories(f.root() + "/elsewhere");
  // The link lies outside the dev root but leads into it, and counts: what matters is where the
  // path ends, not where it starts.
  fs::create_symlink(f.dev() + "/ttyUSB1", f.root() + "/elsewhere/link");
  struct Case {
    // An empty tty means the path is not one of the dev root's: ttyUSB9 does not exist, and the
    // sysfs file exists but lies in another tree.
    std::string path, tty;
  } cases[] = {
      {f.dev() + "/ttyUSB0", "ttyUSB0"},
      {f.dev() + "/serial/by-id/usb-FTDI_A9XKQ2LM-if00-port0", "ttyUSB1"},
      {f.root() + "/elsewhere/link", "ttyUSB1"},
      {f.dev() + "/ttyUSB9", ""},
      {f.sys() + "/class/tty/ttyUSB0/dev", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sysfsttyname(c.path, f.sources()), c.tty) << c.path;
}

TEST(Identity, TheUsbDeviceIsTheNearestAncestorWithAnIdVendor) {
  FakeSys f;
  twoftdi(f);
  f.uart("ttyS1", "4");
  UsbIdentity id;
  ASSERT_TRUE(usbidentity(f.sys(), "ttyUSB1", id));
  // The fields are joined so that one comparison checks them all. ttyUSB1 must give its own
  // location and serial, not those of ttyUSB0, whose IDs are the same.
  EXPECT_EQ(id.vendorid + ":" + id.productid + " " + id.location + " " + id.serial,
            "0403:6001 1-1.3 A9XKQ2LM");
  // ttyS1 exists but has no USB device above it, and ttyUSB5 below does not exist at all; both
  // give false.
  EXPECT_FALSE(usbidentity(f.sys(), "ttyS1", id));
  EXPECT_FALSE(usbidentity(f.sys(), "ttyUSB5", id));
}

TEST(Identity, ByIdLinksAreReadWithoutTheirTargets) {
  FakeSys f;
  // Asked before a link has been made, the list is simply empty.
  EXPECT_TRUE(byidlinks(byiddir(f.dev())).empty());
  // No adapter ttyUSB3 is made, so this link leads nowhere.
  twoftdi(f).byid("usb-gone-if00-port0", "ttyUSB3");
  const auto links = byidlinks(byiddir(f.dev()));
  // Fatal, because the lines below index the list and would read past the end of a shorter one.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].path, f.dev() + "/serial/by-id/usb-FTDI_A50285BI-if00-port0");
  EXPECT_EQ(links[0].tty, "ttyUSB0");
  EXPECT_FALSE(links[0].dangling);
  // The tty's name comes from the link's own text, so it is known even though the target is
  // missing.
  EXPECT_EQ(links[2].tty, "ttyUSB3");
  EXPECT_TRUE(links[2].dangling);
}

// A spec that fits is left whole. Otherwise three dots take the middle and the rest is shared, an
// odd character going to the tail: width 40 leaves 37, so 18 in front and 19 behind, and width 11
// leaves 8, so 4 and 4. Width 3 has no room for anything beside the dots, so the start of the spec
// is shown instead.
TEST(ShownDeviceName, ByIdPathShowsAsItselfShortenedInTheMiddle) {
  const std::string byid = "/tmp/lab/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  struct Case {
    std::string spec;
    // Counted in characters, not bytes: the result for width 7 has seven characters but takes
    // eight bytes, its last letter being two.
    size_t width;
    std::string shown;
  } cases[] = {
      {byid, 80, byid},
      {byid, byid.size(), byid},
      {byid, 40, "/tmp/lab/by-id/usb...A50285BI-if00-port0"},
      {"/tmp/lab/pty", 12, "/tmp/lab/pty"},
      {"/tmp/lab/pty", 11, "/tmp.../pty"},
      {"cable:lab", 3, "cab"},
      // A character of several bytes is never cut.
      {"cable:\u00e9t\u00e9-\u00e9t\u00e9", 7, "ca...t\u00e9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(showndevicename(c.spec, c.width), c.shown) << c.spec << " in " << c.width;
}

}  // namespace
}  // namespace quolan
