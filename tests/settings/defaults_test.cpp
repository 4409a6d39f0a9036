/*
 * Checks how line settings are read from and saved to QUOLAN.DEF, a record of five 16-bit
 * little-endian words: port, baud, data bits, stop bits, parity. The tests plant exact bytes, load
 * or save, then compare the settings, the bytes and often the directory listing. A load repairs
 * values in memory and leaves the baud and data words it read to be written again when a later
 * save has a value the file cannot hold, so the load has to come first. The write, fsync and
 * rename of a save go through the global defaultsio, which fault tests swap and the fixture
 * restores.
 */
#include "settings/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The second word is B0 04, low byte first: 0x04B0 is 1200 baud. The rest is port 0, 8 data bits,
// 1 stop bit and parity 0.
const Bytes kDefaultBytes = {0x00, 0x00, 0xB0, 0x04, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};

// Only the low 16 bits of each int survive, so negative words come out in two's complement: -1152
// is 0xFB80, stored as 80 FB, and -35000 becomes 30536.
Bytes le(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) {
    b.push_back(uint8_t(w & 0xFF));
    b.push_back(uint8_t((w >> 8) & 0xFF));
  }
  return b;
}

void writebytes(const fs::path& p, const Bytes& b) {
  quolan::test::writefile(p, std::string(b.begin(), b.end()));
}

Bytes readbytes(const fs::path& p) {
  const std::string s = quolan::test::readfile(p);
  return Bytes(s.begin(), s.end());
}

// Sorted because directory iteration has no fixed order. Comparing the whole list also shows up
// any temporary file a save left behind.
std::vector<std::string> listing() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// EXPECT, not ASSERT, so one wrong field does not hide the others; `what` names the table row in
// the failure.
void expectsettings(const LineSettings& s, int port, int baud, int databits, int stopbits,
                    int parity, const std::string& what = "") {
  EXPECT_EQ(s.port, port) << what;
  EXPECT_EQ(s.baud, baud) << what;
  EXPECT_EQ(s.databits, databits) << what;
  EXPECT_EQ(s.stopbits, stopbits) << what;
  EXPECT_EQ(s.parity, parity) << what;
}

class DefaultsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both app and defaultsio outlive a test, so each test starts from a fresh app. A portcount of
    // 1 admits ports 0 and 1: it acts as the highest port number, not as a count.
    app = AppState{};
    app.portcount = 1;
  }
  // Without this a failing write or rename planted by one test would break the saves of the next.
  void TearDown() override { defaultsio = realdefaultsio(); }
  // Starts from default-constructed settings, so nothing from an earlier load shows through.
  // Damaged fields still give a return of 0: a repair is not an error.
  LineSettings load(const Bytes& file) {
    writebytes("QUOLAN.DEF", file);
    LineSettings s;
    EXPECT_EQ(loaddefaults(s), 0);
    return s;
  }
  // The tests use relative names and expect the current directory to hold only what they put
  // there.
  quolan::test::TempDir dir_;
};

struct RepairCase {
  const char* what;
  Bytes file;
  // Copied to app.portcount before the load. Unsigned, so 0xFFFF is a very high limit and not -1,
  // and COM2 passes.
  uint16_t portcount;
  LineSettings expected;
};

// Each field is repaired by itself: {0, 9600, 7, 3, 0} keeps 9600 and 7 and only turns stop bits 3
// into 1. Rates above 19200 are read as minus a hundredth: -384 gives 38400, while -768 gives
// 76800, which is not in the table, and falls back to 1200.
const RepairCase kRepairs[] = {
    {"the defaults", kDefaultBytes, 1, {0, 1200, 8, 1, 0}},
    {"all in range", le({1, 19200, 7, 2, 4}), 1, {1, 19200, 7, 2, 4}},
    {"baud 110", le({0, 110, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud 0", le({0, 0, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -1", le({0, 0xFFFF, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"data bits 5", le({0, 9600, 5, 1, 0}), 1, {0, 9600, 8, 1, 0}},
    {"data bits 9", le({0, 9600, 9, 1, 0}), 1, {0, 9600, 8, 1, 0}},
    {"stop bits 0", le({0, 9600, 7, 0, 0}), 1, {0, 9600, 7, 1, 0}},
    {"stop bits 3", le({0, 9600, 7, 3, 0}), 1, {0, 9600, 7, 1, 0}},
    {"parity 5", le({0, 9600, 7, 2, 5}), 1, {0, 9600, 7, 2, 0}},
    {"parity -1", le({0, 9600, 7, 2, 0xFFFF}), 1, {0, 9600, 7, 2, 0}},
    {"port -1", le({0xFFFF, 2400, 8, 1, 2}), 1, {0, 2400, 8, 1, 2}},
    {"port 2 with two ports", le({2, 2400, 8, 1, 2}), 1, {0, 2400, 8, 1, 2}},
    {"COM2 with one port", le({1, 2400, 8, 1, 2}), 0, {0, 2400, 8, 1, 2}},
    {"COM2 with no port count (unsigned)", le({1, 2400, 8, 1, 3}), 0xFFFF, {1, 2400, 8, 1, 3}},
    {"every byte FF", Bytes(10, 0xFF), 1, {0, 1200, 8, 1, 0}},
    {"every field wrong", le({7, 1234, 6, 9, 8}), 1, {0, 1200, 8, 1, 0}},
    // A negative baud word is minus the hundreds of a table rate above 19200.
    {"baud bytes 00 96", le({0, 0x9600, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -1152", le({0, -1152, 8, 1, 0}), 1, {0, 115200, 8, 1, 0}},
    {"baud -384", le({0, -384, 8, 1, 0}), 1, {0, 38400, 8, 1, 0}},
    {"baud -576", le({0, -576, 8, 1, 0}), 1, {0, 57600, 8, 1, 0}},
    {"baud -5000, a rate not offered", le({0, -5000, 8, 1, 0}), 1, {0, 500000, 8, 1, 0}},
    {"baud -30000", le({0, -30000, 8, 1, 0}), 1, {0, 3000000, 8, 1, 0}},
    {"baud -35000 wraps to 30536", le({0, -35000, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud 0x7FFF", le({0, 0x7FFF, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -32768, 3276800 no rate", le({0, -32768, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -768, 76800 no rate", le({0, -768, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -749, 74900 no rate", le({0, -749, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -10, 1000 not above 19200", le({0, -10, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
    {"baud -192, 19200 not above itself", le({0, -192, 8, 1, 0}), 1, {0, 1200, 8, 1, 0}},
};

TEST_F(DefaultsFile, RepairsEachFieldOutOfRange) {
  for (const RepairCase& c : kRepairs) {
    app.portcount = c.portcount;
    const LineSettings s = load(c.file);
    expectsettings(s, c.expected.port, c.expected.baud, c.expected.databits, c.expected.stopbits,
                   c.expected.parity, c.what);
    // The repaired values are not written back.
    EXPECT_EQ(readbytes("QUOLAN.DEF"), c.file) << c.what;
  }
}

// Every rate the file holds and its word.
struct StoredRate {
  int32_t rate;
  // The signed value before le() cuts it to 16 bits.
  int word;
};
// Up to 19200 the word is the rate itself. Above that it is -(rate / 100), which brings 3000000
// down to -30000, still inside a signed 16-bit word.
const StoredRate kStoredRates[] = {
    {150, 150},      {300, 300},      {600, 600},        {1200, 1200},
    {2400, 2400},    {4800, 4800},    {9600, 9600},      {19200, 19200},
    {38400, -384},   {57600, -576},   {115200, -1152},   {230400, -2304},
    {460800, -4608}, {921600, -9216}, {1000000, -10000}, {3000000, -30000},
};

// The save changes port, data bits, stop bits and parity as well, so the file loaded just before
// cannot pass for the saved one.
TEST_F(DefaultsFile, EveryStoredRateReadsBackAndSavesAsItsWord) {
  for (const StoredRate& r : kStoredRates) {
    EXPECT_EQ(load(le({0, r.word, 8, 1, 0})).baud, r.rate) << r.rate;
    savedefaults(LineSettings{1, r.rate, 7, 2, 1});
    EXPECT_EQ(readbytes("QUOLAN.DEF"), le({1, r.word, 7, 2, 1})) << r.rate;
  }
  // 38400 - 65536 is -27136, the word left when 38400 is cut to 16 bits. It would mean 2713600
  // baud, no table rate, so it reads as 1200 like the others here.
  for (int baud : {110, 14400, 38400 - 65536, 1201, 75})
    EXPECT_EQ(load(le({0, baud, 8, 1, 0})).baud, 1200) << baud;
}

TEST_F(DefaultsFile, ARateTheFileCannotHoldLeavesTheWordReadAtStart) {
  // A rate, damage, a faster rate, and no file (after a start that read one).
  const std::optional<int> starts[] = {9600, 0xFFFF, -1152, std::nullopt};
  // The word is kept as it was read, not as it was repaired: after 0xFFFF the program runs at
  // 1200, yet a save at 74880 writes 0xFFFF back.
  for (const std::optional<int>& start : starts) {
    for (int32_t rate : {74880, 3500000, 250000, 31250, -1152, 110, 1800}) {
      if (start)
        writebytes("QUOLAN.DEF", le({0, *start, 8, 1, 0}));
      else
        fs::remove("QUOLAN.DEF");
      LineSettings s;
      // This load sets the word the save falls back on. With no file it must also forget the word
      // of the round before, hence 1200 in the expected bytes.
      loaddefaults(s);
      // The port changes too, to show that a rate that cannot be stored does not stop the other
      // fields from being saved.
      s.port = 1;
      s.baud = rate;
      savedefaults(s);
      EXPECT_EQ(readbytes("QUOLAN.DEF"), le({1, start.value_or(1200), 8, 1, 0}))
          << rate << " after " << start.value_or(-1);
    }
  }
}

// The file keeps 7 or 8 data bits only: a save of 5 or 6 that wrote them
// would be read back as 8, and the file and the program would disagree.
TEST_F(DefaultsFile, FiveOrSixDataBitsLeaveTheDataWordReadAtStart) {
  // Seven, eight, damage, and no file (after a start that read one).
  const std::optional<int> starts[] = {7, 8, 0x0105, std::nullopt};
  // 0x0105 has 5 in its low byte but is 261 as a word, so it loads as 8 and is still written back
  // as 0x0105.
  for (const std::optional<int>& start : starts) {
    for (int16_t bits : {5, 6}) {
      if (start)
        writebytes("QUOLAN.DEF", le({0, 9600, *start, 1, 0}));
      else
        fs::remove("QUOLAN.DEF");
      LineSettings s;
      loaddefaults(s);
      s.databits = bits;
      s.parity = 1;
      savedefaults(s);
      const int word = start.value_or(8);
      // Without a file the load gives the default baud, so 1200 is expected there and 9600
      // elsewhere. Parity 1 shows that the save did take place.
      EXPECT_EQ(readbytes("QUOLAN.DEF"), le({0, start ? 9600 : 1200, word, 1, 1}))
          << bits << " after " << start.value_or(-1);
      LineSettings again;
      loaddefaults(again);
      // Only a kept 7 reads back as 7; both 8 and the damaged 0x0105 come back as 8.
      EXPECT_EQ(again.databits, word == 7 ? 7 : 8) << bits << " after " << start.value_or(-1);
    }
  }
  // 7 and 8 are stored as themselves whatever the file held.
  writebytes("QUOLAN.DEF", le({0, 9600, 0x0105, 1, 0}));
  LineSettings s;
  loaddefaults(s);
  for (int16_t bits : {7, 8}) {
    s.databits = bits;
    savedefaults(s);
    EXPECT_EQ(readbytes("QUOLAN.DEF"), le({0, 9600, bits, 1, 0}));
  }
}

// With portcount 0 only port 0 is left. The change is made in memory alone, so COM2 is still in
// the file for a start that has two ports again.
TEST_F(DefaultsFile, OnePortTurnsAStoredCom2IntoCom1AndTheFileKeepsCom2) {
  app.portcount = 0;
  const Bytes stored = le({1, 9600, 7, 2, 1});
  const LineSettings s = load(stored);
  expectsettings(s, 0, 9600, 7, 2, 1);
  EXPECT_EQ(readbytes("QUOLAN.DEF"), stored);
}

// A file shorter than ten bytes overlays only the bytes it has; what it does not reach comes from
// the settings passed in, and the repairs run on the result.
TEST_F(DefaultsFile, AShortFileFillsTheRecordFromItsStart) {
  // Four bytes: port and baud; the rest keep zero and are repaired.
  writebytes("QUOLAN.DEF", le({1, 9600}));
  LineSettings s;
  loaddefaults(s);
  expectsettings(s, 1, 9600, 8, 1, 0);

  // The fields the file does not reach keep what they held.
  LineSettings held{0, 2400, 7, 2, 3};
  writebytes("QUOLAN.DEF", le({1}));
  loaddefaults(held);
  expectsettings(held, 1, 2400, 7, 2, 3);
  // 921600 does not fit a 16-bit word as it stands, so a held rate has to come through whole when
  // the file stops before the baud.
  LineSettings fast{0, 921600, 7, 2, 3};
  writebytes("QUOLAN.DEF", le({1}));
  loaddefaults(fast);
  expectsettings(fast, 1, 921600, 7, 2, 3);

  // A file that ends inside a field gives its low byte only.
  LineSettings split{0, 0x0100, 7, 2, 3};
  // The held baud 0x0100 keeps its high byte and takes 2C as its low one: 0x012C is 300.
  writebytes("QUOLAN.DEF", {0x01, 0x00, 0x2C});
  loaddefaults(split);
  expectsettings(split, 1, 300, 7, 2, 3);

  // An empty file changes nothing but the repairs, and stays empty.
  LineSettings empty{1, 4800, 0, 0, 0};
  writebytes("QUOLAN.DEF", {});
  // Data bits 0 and stop bits 0 are out of range and become 8 and 1; port 1 and 4800 baud are
  // valid and stay.
  loaddefaults(empty);
  expectsettings(empty, 1, 4800, 8, 1, 0);
  EXPECT_TRUE(readbytes("QUOLAN.DEF").empty());
}

TEST_F(DefaultsFile, BytesAfterTheTenthAreIgnored) {
  Bytes twelve = le({1, 4800, 7, 2, 2, 0x1234});
  const LineSettings s = load(twelve);
  expectsettings(s, 1, 4800, 7, 2, 2);
  EXPECT_EQ(readbytes("QUOLAN.DEF").size(), 12u);
}

// Unlike an empty file, a missing one replaces everything the caller held with the defaults.
TEST_F(DefaultsFile, AMissingFileGivesTheDefaultsAndIsCreatedWithThem) {
  LineSettings s{1, 9600, 7, 2, 4};
  EXPECT_EQ(loaddefaults(s), 0);
  expectsettings(s, 0, 1200, 8, 1, 0);
  EXPECT_EQ(readbytes("QUOLAN.DEF"), kDefaultBytes);
  EXPECT_EQ(listing(), std::vector<std::string>{"QUOLAN.DEF"});
}

TEST_F(DefaultsFile, ADirectoryInThePlaceOfTheFileGivesTheDefaults) {
  fs::create_directory("QUOLAN.DEF");
  LineSettings s{1, 9600, 7, 2, 4};
  loaddefaults(s);
  expectsettings(s, 0, 1200, 8, 1, 0);
  EXPECT_TRUE(fs::is_directory("QUOLAN.DEF"));
  EXPECT_EQ(listing(), std::vector<std::string>{"QUOLAN.DEF"});
}

// Writing over the start of the old file would leave 290 bytes of 0x55 behind the record.
TEST_F(DefaultsFile, SaveWritesExactlyTenBytesWhateverTheFileHeld) {
  writebytes("QUOLAN.DEF", Bytes(300, 0x55));
  savedefaults(LineSettings{1, 19200, 7, 2, 3});
  EXPECT_EQ(readbytes("QUOLAN.DEF"), le({1, 19200, 7, 2, 3}));
  EXPECT_EQ(listing(), std::vector<std::string>{"QUOLAN.DEF"});
  // And what is saved is what the next start reads.
  LineSettings s;
  loaddefaults(s);
  expectsettings(s, 1, 19200, 7, 2, 3);
}

// A file moved into place by rename brings its own mode, so the 0640 of the old one has to be
// carried over.
TEST_F(DefaultsFile, SaveKeepsTheFilePermissions) {
  writebytes("QUOLAN.DEF", kDefaultBytes);
  fs::permissions("QUOLAN.DEF",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  savedefaults(LineSettings{1, 2400, 8, 1, 0});
  EXPECT_EQ(fs::status("QUOLAN.DEF").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A rename onto the name QUOLAN.DEF would replace the link itself; the new file has to land on the
// link's target.
TEST_F(DefaultsFile, SaveThroughALinkReplacesWhatItPointsTo) {
  fs::create_directory("shared");
  writebytes("shared/real.def", kDefaultBytes);
  fs::create_symlink("shared/real.def", "QUOLAN.DEF");
  savedefaults(LineSettings{1, 4800, 7, 1, 1});
  EXPECT_TRUE(fs::is_symlink("QUOLAN.DEF"));
  EXPECT_EQ(readbytes("shared/real.def"), le({1, 4800, 7, 1, 1}));
  EXPECT_EQ(fs::directory_iterator("shared")->path().filename(), "real.def");
}

// What stands at QUOLAN.DEF when it is not a regular file of its own.
struct Planted {
  const char* what;
  bool root;  // making it needs root (a device node, another user's link)
  // Returns void because ASSERT_EQ needs that; a failed one leaves only the lambda, not the test
  // that called it.
  void (*make)();
};

const Planted kPlanted[] = {
    {"a FIFO", false, [] { ASSERT_EQ(mkfifo("QUOLAN.DEF", 0600), 0); }},
    {"a link to a FIFO elsewhere", false,
     [] {
       fs::create_directory("outside");
       ASSERT_EQ(mkfifo("outside/fifo", 0600), 0);
       fs::create_symlink("outside/fifo", "QUOLAN.DEF");
     }},
    {"a link to a device node elsewhere", true,
     [] {
       fs::create_directory("outside");
       ASSERT_EQ(mknod("outside/nulldev", S_IFCHR | 0666, makedev(1, 3)), 0);
       fs::create_symlink("outside/nulldev", "QUOLAN.DEF");
     }},
    {"another user's link to a regular file", true,
     [] {
       fs::create_directory("outside");
       writebytes("outside/owned.def", le({1, 2400, 7, 2, 1}));
       fs::create_symlink("outside/owned.def", "QUOLAN.DEF");
       // lchown changes the owner of the link and not of the file it points to; the link's owner
       // is what this case is about.
       ASSERT_EQ(lchown("QUOLAN.DEF", 65534, 65534), 0);
     }},
    {"a link to nothing", false, [] { fs::create_symlink("outside/none.def", "QUOLAN.DEF"); }},
};

// The kind and contents of each thing in the directory tree, to see that
// nothing was replaced or written.
std::string snapshot() {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    // symlink_status describes the link itself, so a link replaced by a regular file shows as a
    // changed type.
    const fs::file_status st = fs::symlink_status(e.path());
    out += e.path().string() + " " + std::to_string(int(st.type()));
    // Only regular files are read: opening a FIFO that has no writer would block the test.
    if (st.type() == fs::file_type::regular) out += " " + quolan::test::readfile(e.path());
    out += "\n";
  }
  return out;
}

TEST_F(DefaultsFile, OnlyARegularFileOrAMissingNameIsEverWritten) {
  for (const Planted& p : kPlanted) {
    if (p.root && geteuid() != 0) continue;
    fs::remove_all("outside");
    // Removes a link and not its target; the target went with the "outside" directory.
    fs::remove("QUOLAN.DEF");
    p.make();
    // Taken before the load as well as the save, since a load creates a missing file and must not
    // do so through a dangling link.
    const std::string before = snapshot();
    LineSettings s;
    loaddefaults(s);
    // A link of another user's is read; anything else reads as no file.
    if (std::string(p.what).find("another user") != std::string::npos)
      expectsettings(s, 1, 2400, 7, 2, 1);
    else
      expectsettings(s, 0, 1200, 8, 1, 0);
    savedefaults(LineSettings{1, 9600, 8, 1, 0});
    EXPECT_EQ(snapshot(), before) << p.what;
  }
}

// Seams that make one step of a save fail.
struct Faults {
  static inline size_t budget = 0;  // bytes the disk still takes
  // Takes what the budget allows, then fails: with 5, a ten-byte write returns 5 and the next call
  // gets ENOSPC.
  static ssize_t shortdisk(int fd, const void* buf, size_t count) {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    const size_t n = std::min(count, budget);
    budget -= n;
    return ::write(fd, buf, n);
  }
  // The first call in the whole process fails with EINTR and later ones take one byte each, so the
  // writer must both retry and advance through its buffer.
  static ssize_t onebyte(int fd, const void* buf, size_t count) {
    static bool interrupted = false;
    if (!interrupted) {
      interrupted = true;
      errno = EINTR;
      return -1;
    }
    return ::write(fd, buf, std::min<size_t>(count, 1));
  }
  static int failfsync(int) {
    errno = EIO;
    return -1;
  }
  static int failrename(const char*, const char*) {
    errno = EXDEV;
    return -1;
  }
};

TEST_F(DefaultsFile, SaveInterruptedHalfWayLeavesTheOldFileIntact) {
  struct Step {
    const char* what;
    DefaultsIo io;
    // Counts only for steps that use shortdisk.
    size_t budget;
  };
  const DefaultsIo real = realdefaultsio();
  const Step steps[] = {
      {"write stops at once", {Faults::shortdisk, real.fsync, real.rename}, 0},
      {"write stops half-way", {Faults::shortdisk, real.fsync, real.rename}, 5},
      {"write stops at the last byte", {Faults::shortdisk, real.fsync, real.rename}, 9},
      {"fsync fails", {real.write, Faults::failfsync, real.rename}, 0},
      {"rename fails", {real.write, real.fsync, Faults::failrename}, 0},
  };
  const Bytes old = le({1, 9600, 7, 2, 4});
  for (const Step& s : steps) {
    writebytes("QUOLAN.DEF", old);
    defaultsio = s.io;
    // shortdisk uses the budget up, so it is set again before each save.
    Faults::budget = s.budget;
    savedefaults(LineSettings{0, 300, 8, 1, 0});
    EXPECT_EQ(readbytes("QUOLAN.DEF"), old) << s.what;
    EXPECT_EQ(listing(), std::vector<std::string>{"QUOLAN.DEF"}) << s.what;

    // With no file before, a failed save leaves none behind.
    fs::remove("QUOLAN.DEF");
    Faults::budget = s.budget;
    savedefaults(LineSettings{0, 300, 8, 1, 0});
    EXPECT_TRUE(listing().empty()) << s.what;
  }
}

// A save that leaves the file as it was says why, in one line for row 0.
TEST_F(DefaultsFile, ASaveThatDoesNotHappenSaysWhy) {
  struct Case {
    const char* what;
    mode_t mode;  // of the file before; 0 none
    DefaultsIo io;
    int result;
    const char* why;
  };
  const DefaultsIo real = realdefaultsio();
  const Case cases[] = {
      {"writable", 0644, real, 0, ""},
      {"none yet", 0, real, 0, ""},
      // Root may write any file: the owner's write bit counts as well.
      {"read-only", 0444, real, -1, "QUOLAN.DEF is read-only: the settings were not saved."},
      {"no write bit for the owner", 0044, real, -1,
       "QUOLAN.DEF is read-only: the settings were not saved."},
      {"rename fails",
       0644,
       {real.write, real.fsync, Faults::failrename},
       -1,
       "QUOLAN.DEF: the settings were not saved: Invalid cross-device link"},
  };
  const Bytes old = le({1, 9600, 7, 2, 4});
  for (const Case& c : cases) {
    // Removing needs write permission on the directory, not on the file, so a read-only file from
    // the case before goes too.
    fs::remove("QUOLAN.DEF");
    if (c.mode) {
      writebytes("QUOLAN.DEF", old);
      // The mode is set after the contents, since a user other than root could not write to a file
      // already read-only.
      chmod("QUOLAN.DEF", c.mode);
    }
    defaultsio = c.io;
    EXPECT_EQ(savedefaults(LineSettings{0, 300, 8, 1, 0}), c.result) << c.what;
    EXPECT_STREQ(defaultsnotsaved(), c.why) << c.what;
    if (c.result != 0) {
      // Mode 0044 denies the owner reading too, so the file is opened up before its bytes are
      // compared.
      chmod("QUOLAN.DEF", 0644);
      EXPECT_EQ(readbytes("QUOLAN.DEF"), old) << c.what;
      EXPECT_EQ(listing(), std::vector<std::string>{"QUOLAN.DEF"}) << c.what;
    }
    defaultsio = real;
  }
}

TEST_F(DefaultsFile, SaveCompletesThroughShortAndInterruptedWrites) {
  defaultsio.write = Faults::onebyte;
  savedefaults(LineSettings{1, 600, 7, 2, 1});
  EXPECT_EQ(readbytes("QUOLAN.DEF"), le({1, 600, 7, 2, 1}));
}

// Works on buffers alone, so it needs no fixture and no file. With a size of 0 the `before`
// settings come back unchanged.
TEST(DefaultsRecord, ParseIsPureAndEncodeIsItsInverse) {
  const LineSettings before{1, 4800, 7, 2, 3};
  const Bytes b = le({0, 19200, 8, 1, 4});
  expectsettings(parsedefaults(b.data(), b.size(), before, 1), 0, 19200, 8, 1, 4);
  expectsettings(parsedefaults(b.data(), 0, before, 1), 1, 4800, 7, 2, 3);
  uint8_t out[kDefaultsSize];
  encodedefaults(LineSettings{0, 1200, 8, 1, 0}, out);
  EXPECT_EQ(Bytes(out, out + kDefaultsSize), kDefaultBytes);
  encodedefaults(LineSettings{0, 115200, 8, 1, 0}, out);
  // Bytes 2 and 3 are the baud word: 115200 is stored as -1152, which is 0xFB80, low byte first.
  EXPECT_EQ(Bytes(out + 2, out + 4), (Bytes{0x80, 0xFB}));
}

}  // namespace
