// The kit in real time over socat pty pairs: the termios device, the
// service thread, the rings under load. Bounded in time; skipped where
// socat is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "serial/devices/termios2.h"
#include "serial/serial.h"
#include "support/fakesys.h"
#include "support/ptypair.h"
#include "support/serial_testing.h"
#include "support/waits.h"

namespace quolan {
namespace {

using namespace std::chrono_literals;

int64_t monotonic() { return RealClock().now(); }

using test::PtyPair;
using test::waitstate;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
    serreset();
    serusevirtualtime(false);
    ASSERT_TRUE(pair_.start());
    sermap(0, pair_.a);
    sermap(1, pair_.b);
  }
  void TearDown() override { serreset(); }

  // The pty end as another program sees it.
  termios settingsof(const std::string& path) {
    termios t{};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
  // The same through termios2, which reads a rate set by number.
  KernelTermios kernelsettingsof(const std::string& path) {
    KernelTermios k;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(getkernel(fd, k), 0);
    close(fd);
    return k;
  }

  // The far end, raw, as another program would hold it.
  static int openfar(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw;
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
  }

  PtyPair pair_;
};

TEST_F(PtyTest, SpeedAndStopBitsReadBack) {
  // 7 data bits and even parity: the pty forces CS8 and clears PARENB,
  // which is no refusal.
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 2400, 2, 2, 7, 1, 1), 0) << serreason();
  termios t = settingsof(pair_.a);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_lflag & ICANON);
  ASSERT_EQ(sersetline(0, 19200, 4, 1, 8), 0) << serreason();
  t = settingsof(pair_.a);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CMSPAR);
  EXPECT_TRUE(t.c_cflag & PARODD);
  // A pty has no modem lines: inputs read as off, outputs do nothing.
  EXPECT_EQ(sersetrts(0, 0), 1);
  for (int which = 5; which <= 8; ++which) EXPECT_EQ(sermodem(0, 0, which), 0);
  EXPECT_FALSE(sercanloop(0));
}

// A pty marks no errors, and marking would double every FF it carries.
TEST_F(PtyTest, APtyIsNeverAskedToMarkErrors) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 2, 1, 8, 1, 1), 0) << serreason();
  const termios t = settingsof(pair_.a);
  EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), 0u);
  SerLineErrors e{1, 1, 1, 1};
  ASSERT_EQ(sererrors(0, e), 0);
  EXPECT_EQ(e.framing + e.parity + e.overrun + e.breaks, 0u);
}

TEST_F(PtyTest, DataBitsOrParityAtTheSameSpeedAreNoRefusal) {
  // Some kernels answer EINVAL where a pty is asked for what it cannot keep.
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 2400, 0, 1, 8, 1, 1), 0) << serreason();
  for (int parity : {0, 1, 2, 3, 4})
    for (int data : {7, 8})
      EXPECT_EQ(sersetline(0, 2400, parity, 1, data), 0) << parity << data << serreason();
  EXPECT_EQ(sersetline(0, 2400, 2, 2, 7), 0) << serreason();
  termios t = settingsof(pair_.a);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
}

TEST_F(PtyTest, CloseRestoresTheSettingsFound) {
  const termios before = settingsof(pair_.a);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 1200, 0, 2, 8, 1, 1), 0);
  ASSERT_EQ(serclose(0), 0);
  const termios after = settingsof(pair_.a);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A pty keeps every speed: the rate table's by their constants, which any
// program reads back, and the others by number, which termios2 reads.
TEST_F(PtyTest, EveryRateIsKeptByItsConstantOrByNumber) {
  struct Case {
    long rate;
    speed_t constant;  // B0: by number
  };
  const Case cases[] = {{74880, B0}, {115200, B115200}, {250000, B0},  {921600, B921600},
                        {50, B50},   {31250, B0},       {3999999, B0}, {4000000, B4000000}};
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0) << serreason();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(sersetline(0, c.rate, 0, 2, 8), 0) << serreason();
    const KernelTermios k = kernelsettingsof(pair_.a);
    EXPECT_EQ(k.ospeed, uint32_t(c.rate));
    EXPECT_EQ(k.ispeed, uint32_t(c.rate));
    EXPECT_TRUE(k.cflag & CSTOPB);
    const termios t = settingsof(pair_.a);
    if (c.constant != B0) {
      EXPECT_EQ(cfgetospeed(&t), c.constant);
      EXPECT_EQ(cfgetispeed(&t), c.constant);
    } else {
      EXPECT_EQ(k.cflag & CBAUD, kBother);
    }
  }
  // Bytes still cross at a rate set by number.
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 74880, 0, 1, 8, 1, 1), 0) << serreason();
  ASSERT_EQ(sersetline(0, 74880, 0, 1, 8), 0) << serreason();
  serwrite(0, 'k');
  const int64_t until = monotonic() + 5'000'000'000LL;
  int got = -1;
  while ((got = serread(1)) < 0 && monotonic() < until)
    clock().waituntil(clock().now() + 10'000'000, true);
  EXPECT_EQ(got, 'k');
}

TEST_F(PtyTest, CloseRestoresARateSetByNumber) {
  {
    const int fd = open(pair_.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    KernelTermios k;
    ASSERT_EQ(getkernel(fd, k), 0);
    k.cflag = (k.cflag & ~tcflag_t(CBAUD | CIBAUD)) | kBother;
    k.ispeed = k.ospeed = 31250;
    ASSERT_EQ(setkernel(fd, k), 0);
    close(fd);
  }
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 115200, 0, 1, 8, 1, 1), 0) << serreason();
  EXPECT_EQ(kernelsettingsof(pair_.a).ospeed, 115200u);
  ASSERT_EQ(serclose(0), 0);
  const KernelTermios after = kernelsettingsof(pair_.a);
  EXPECT_EQ(after.ospeed, 31250u);
  EXPECT_EQ(after.cflag & CBAUD, kBother);
}

// Random bytes of every value.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = char(seed >> 24);
  }
  return s;
}

TEST_F(PtyTest, AMebibyteEachWayAtOnceWithASlowReader) {
  const size_t total = 1 << 20;
  const std::string ab = pattern(total, 1), ba = pattern(total, 2);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  std::string gotb, gota;  // received at port 1 and at port 0
  size_t senta = 0, sentb = 0;
  int fills = 0;
  const int64_t until = monotonic() + 60'000'000'000LL;
  while ((gota.size() < total || gotb.size() < total) && monotonic() < until) {
    bool moved = false;
    while (senta < total && serbufstate(0, 6) == 0) serwrite(0, uint8_t(ab[senta++])), moved = true;
    while (sentb < total && serbufstate(1, 6) == 0) serwrite(1, uint8_t(ba[sentb++])), moved = true;
    for (int c; (c = serread(0)) >= 0;) gota.push_back(char(c)), moved = true;
    // Port 1 reads only once its ring is (nearly) full, and then not all
    // of it: the service stops reading and the pty holds the rest.
    const int n = serrxcount(1);
    ASSERT_LE(n, 4000);
    if (n == 4000) ++fills;
    if (n >= 3500 || senta == total) {
      for (int i = 0; i < 1500; ++i) {
        const int c = serread(1);
        if (c < 0) break;
        gotb.push_back(char(c));
        moved = true;
      }
    }
    if (!moved) clock().waituntil(clock().now() + 1'000'000, true);
  }
  ASSERT_EQ(gota.size(), total);
  ASSERT_EQ(gotb.size(), total);
  EXPECT_TRUE(gota == ba);
  EXPECT_TRUE(gotb == ab);
  EXPECT_GT(fills, 10);
  EXPECT_EQ(serrxpeak(1), 4000);
  EXPECT_LE(serrxpeak(0), 4000);
}

// The system's thread moves runs itself while the service sleeps: the
// same bytes in the same order, and the service woken only where a device
// would block, not for each ring's worth.
TEST_F(PtyTest, RunsBothWaysNeedFewHandOffs) {
  const size_t total = 4 << 20;
  const std::string ab = pattern(total, 4), ba = pattern(total, 5);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  std::string got[2];
  size_t sent[2] = {0, 0};
  const std::string* out[2] = {&ab, &ba};
  const uint64_t wakeups = sercounters().wakeups;
  const int64_t until = monotonic() + 60'000'000'000LL;
  while ((got[0].size() < total || got[1].size() < total) && monotonic() < until) {
    bool moved = false;
    for (int port = 0; port < 2; ++port) {
      const size_t left = total - sent[port];
      const int32_t n =
          serwriteblock(port, reinterpret_cast<const uint8_t*>(out[port]->data()) + sent[port],
                        int32_t(std::min<size_t>(left, 500)));
      ASSERT_GE(n, 0);
      sent[port] += size_t(n);
      uint8_t buf[4000];
      const int32_t r = serreadblock(port, buf, sizeof buf);
      ASSERT_GE(r, 0);
      got[port].append(reinterpret_cast<char*>(buf), size_t(r));
      moved = moved || n > 0 || r > 0;
    }
    if (!moved) clock().waituntil(clock().now() + 1'000'000, true);
  }
  ASSERT_EQ(got[1].size(), total);
  ASSERT_EQ(got[0].size(), total);
  EXPECT_TRUE(got[1] == ab);
  EXPECT_TRUE(got[0] == ba);
  // A hand-off a ring's worth would be some 16,800 (about 600 are seen).
  EXPECT_LT(sercounters().wakeups - wakeups, 4000u);
}

// Bytes queued one serwrite at a time go to the pty a ring's worth or a
// millisecond's worth a device call, never one call a byte.
TEST_F(PtyTest, SingleByteWritesShareTheDeviceCalls) {
  const size_t total = 256 << 10;
  const std::string ab = pattern(total, 6);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  const uint64_t before = sercounters().directwrites;
  std::string got;
  size_t sent = 0;
  const int64_t start = monotonic(), until = start + 60'000'000'000LL;
  while (got.size() < total && monotonic() < until) {
    bool moved = false;
    while (sent < total && serwrite(0, uint8_t(ab[sent])) == 0) ++sent, moved = true;
    uint8_t buf[4000];
    const int32_t r = serreadblock(1, buf, sizeof buf);
    ASSERT_GE(r, 0);
    got.append(reinterpret_cast<char*>(buf), size_t(r));
    if (!moved && r == 0) clock().waituntil(clock().now() + 1'000'000, true);
  }
  ASSERT_EQ(got.size(), total);
  EXPECT_TRUE(got == ab);
  // A ring's worth a call is some 530 calls; one a byte would be 262,144.
  const uint64_t ms = uint64_t((monotonic() - start) / 1'000'000) + 1;
  EXPECT_LE(sercounters().directwrites - before, total / 500 + ms + 100);
}

// An adapter pulled out and plugged in again, played by the pty pair
// going away and a new one taking the same names.
struct Unplug {
  const char* what;
  int signal;
};
void PrintTo(const Unplug& c, std::ostream* os) { *os << c.what; }
class PtyUnplug : public PtyTest, public ::testing::WithParamInterface<Unplug> {};

TEST_P(PtyUnplug, ThePortWaitsWithoutWakingAndComesBackAsItWas) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 57600, 0, 1, 8, 1, 1), 0) << serreason();
  const uint32_t news = sernews(0);
  pair_.stop(GetParam().signal);
  ASSERT_TRUE(waitstate(0, SER_UNPLUGGED, 1'000'000'000));
  EXPECT_GT(sernews(0), news);
  EXPECT_EQ(serread(0), SER_NODEVICE);
  EXPECT_EQ(serwrite(0, 'x'), SER_NODEVICE);  // nothing queued for no device
  // Waiting costs nothing.
  std::this_thread::sleep_for(50ms);
  const uint64_t wakeups = sercounters().wakeups;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sercounters().wakeups - wakeups, 0u);

  ASSERT_TRUE(pair_.start());
  ASSERT_TRUE(waitstate(0, SER_BACK, 2'000'000'000)) << serstate(0) << " " << serreason();
  // The settings are applied again: another program reads them back.
  termios t = settingsof(pair_.a);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  const int far = openfar(pair_.b);
  ASSERT_GE(far, 0);
  ASSERT_EQ(serwrite(0, 'o'), 0);
  ASSERT_EQ(write(far, "k", 1), 1);
  std::string out, in;
  const int64_t until = monotonic() + 5'000'000'000LL;
  while ((out.empty() || in.empty()) && monotonic() < until) {
    char c;
    if (read(far, &c, 1) == 1) out += c;
    if (const int b = serread(0); b >= 0) in += char(b);
    std::this_thread::sleep_for(1ms);
  }
  close(far);
  EXPECT_EQ(out, "o");
  EXPECT_EQ(in, "k");
}

INSTANTIATE_TEST_SUITE_P(Kill, PtyUnplug,
                         ::testing::Values(Unplug{"links removed", SIGTERM},
                                           Unplug{"links dangling", SIGKILL}),
                         [](const auto& info) {
                           return info.param.signal == SIGTERM ? "Term" : "Kill";
                         });

// After SIGKILL the link dangles at /dev/pts/N; the next pty opened takes
// that number. The link is the same link: its target is someone else's.
TEST_F(PtyTest, ADanglingLinkWhoseTargetIsReusedIsNotOpened) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0) << serreason();
  pair_.stop(SIGKILL);
  ASSERT_TRUE(waitstate(0, SER_UNPLUGGED, 1'000'000'000));
  // Ptys take the lowest free numbers: a few make sure one lands there.
  int others[4];
  for (int& fd : others) {
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    grantpt(fd);
    unlockpt(fd);
  }
  struct stat st;
  const bool reused = stat(pair_.a.c_str(), &st) == 0;
  // Touch the directory: an event there must not open the same link.
  const std::string other = pair_.a + ".x";
  close(open(other.c_str(), O_CREAT | O_WRONLY, 0600));
  unlink(other.c_str());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);
  for (int fd : others) close(fd);
  if (!reused) GTEST_LOG_(INFO) << "no pty took the dangling link's number";
}

// After its pty pair is killed, a port named by the pty's own node, or by
// a link that was only touched, stays unplugged however the pty's number
// is reused (the next pty opened is someone else's terminal); a link made
// anew to a new pty is a device back.
struct Reuse {
  const char* what;
  bool direct;  // the port names /dev/pts/N itself, else the pair's link
  enum { untouched, touched, remade } link;
  bool back;
};
void PrintTo(const Reuse& c, std::ostream* os) { *os << c.what; }
std::string reusename(const Reuse& c) {
  static const char* const kLink[] = {"", "Touched", "Remade"};
  return std::string(c.direct ? "Direct" : "Link") + kLink[c.link];
}

class PtyNumbers : public PtyTest {
 protected:
  void TearDown() override {
    serreset();
    for (int fd : masters_) close(fd);
  }
  // A new pty of our own; its slave's path.
  std::string openpty() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) return "";
    masters_.push_back(fd);
    return ptsname(fd);
  }
  // Ptys opened until one takes `pts` (ptys take the lowest free number),
  // at most 64; its master, or -1 where another program took it first.
  int takenumber(const std::string& pts) {
    for (int i = 0; i < 64; ++i)
      if (openpty() == pts) return masters_.back();
    return -1;
  }
  // Whether this process holds `path` open: the kit would, had it opened it.
  static bool holds(const std::string& path) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec) == path) return true;
    }
    return false;
  }
  // The link moved over by a new one to `target`, made beside it.
  static bool remake(const std::string& link, const std::string& target) {
    const std::string beside = link + ".new";
    return symlink(target.c_str(), beside.c_str()) == 0 &&
           rename(beside.c_str(), link.c_str()) == 0;
  }
  std::vector<int> masters_;
};

class PtyReuse : public PtyNumbers, public ::testing::WithParamInterface<Reuse> {};

TEST_P(PtyReuse, AReusedPtyNumberIsNeverTakenForTheDevice) {
  const Reuse& c = GetParam();
  const std::string pts = std::filesystem::read_symlink(pair_.a);
  if (c.direct) sermap(0, pts);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 57600, 0, 1, 8, 1, 1), 0) << serreason();
  pair_.stop(SIGKILL);
  ASSERT_TRUE(waitstate(0, SER_UNPLUGGED, 1'000'000'000));
  const int reused = takenumber(pts);
  if (reused < 0) GTEST_LOG_(INFO) << "another program took " << pts;
  std::string fresh;
  if (c.link == Reuse::touched) {
    ASSERT_EQ(utimensat(AT_FDCWD, pair_.a.c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0);
  } else if (c.link == Reuse::remade) {
    fresh = openpty();
    ASSERT_FALSE(fresh.empty());
    ASSERT_TRUE(remake(pair_.a, fresh));
  }
  if (c.back) {
    ASSERT_TRUE(waitstate(0, SER_BACK, 2'000'000'000)) << serstate(0) << " " << serreason();
    EXPECT_TRUE(holds(fresh));
    ASSERT_EQ(serwrite(0, 'o'), 0);
    EXPECT_EQ(test::readbyte(masters_.back(), 5'000'000'000LL), 'o');
    return;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);
  EXPECT_FALSE(holds(pts));
  EXPECT_EQ(serwrite(0, 'x'), SER_NODEVICE);
  if (reused >= 0) {
    char b;
    EXPECT_EQ(read(reused, &b, 1), -1) << "the kit wrote to someone else's pty";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kill, PtyReuse,
    ::testing::Values(Reuse{"the pty named directly", true, Reuse::untouched, false},
                      Reuse{"a dangling link touched", false, Reuse::touched, false},
                      Reuse{"a link made anew to a new pty", false, Reuse::remade, true}),
    [](const auto& info) { return reusename(info.param); });

// A USB adapter's by-id link, played by a link to a pty that a fake sysfs
// names as the adapter's tty: made anew to another adapter of the same
// make, it is not opened; to the same one (its serial number), it is back.
TEST_F(PtyNumbers, OnlyTheSameUsbDeviceComesBackAtItsName) {
  FakeSys f;
  f.adapter("ttyUSB0", "1-1.2", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI")
      .adapter("ttyUSB1", "1-1.3", "0403:6001", "FTDI", "FT232R USB UART", "A9XKQ2LM");
  std::filesystem::create_directories(f.sys() + "/dev/char");
  // sysfs's dev/char/MAJOR:MINOR leads to the tty of a device number.
  const auto standsfor = [&](const std::string& pts, const std::string& tty) {
    struct stat st;
    ASSERT_EQ(stat(pts.c_str(), &st), 0);
    const std::string entry = f.sys() + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
    std::filesystem::remove(entry);
    std::filesystem::create_symlink(f.sys() + "/class/tty/" + tty, entry);
  };
  setenv("QUOLAN_TEST_SYSFS", f.sys().c_str(), 1);
  standsfor(std::filesystem::read_symlink(pair_.a), "ttyUSB0");
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 57600, 0, 1, 8, 1, 1), 0) << serreason();
  pair_.stop(SIGKILL);
  ASSERT_TRUE(waitstate(0, SER_UNPLUGGED, 1'000'000'000));
  const std::string other = openpty();
  standsfor(other, "ttyUSB1");
  ASSERT_TRUE(remake(pair_.a, other));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(serstate(0), SER_UNPLUGGED);
  EXPECT_FALSE(holds(other));
  standsfor(other, "ttyUSB0");
  ASSERT_TRUE(remake(pair_.a, other));
  EXPECT_TRUE(waitstate(0, SER_BACK, 2'000'000'000)) << serstate(0) << " " << serreason();
  EXPECT_TRUE(holds(other));
  unsetenv("QUOLAN_TEST_SYSFS");
}

TEST_F(PtyTest, CloseLetsTheLastBytesReachTheFarEnd) {
  const int far = openfar(pair_.b);
  ASSERT_GE(far, 0);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  const std::string sent = pattern(500, 3);
  for (char c : sent) serwrite(0, uint8_t(c));
  ASSERT_EQ(serclose(0), 0);
  std::string got;
  const int64_t until = monotonic() + 5'000'000'000LL;
  while (got.size() < sent.size() && monotonic() < until) {
    char buf[512];
    const ssize_t n = read(far, buf, sizeof buf);
    if (n > 0)
      got.append(buf, size_t(n));
    else
      std::this_thread::sleep_for(1ms);
  }
  close(far);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
}

// The service sleeps in poll() on the port's descriptor, which keeps the
// open file (and its lock) alive past the system thread's close until the
// service wakes: the next program must find the port free at once.
TEST_F(PtyTest, AClosedPortIsFreeForTheNextProgramAtOnce) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
    std::this_thread::sleep_for(1ms);  // the service is back in its poll
    ASSERT_EQ(serclose(0), 0);
    const int fd = open(pair_.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    ASSERT_TRUE(free) << "still locked after close, round " << round;
  }
}

TEST_F(PtyTest, AnArrivingByteWakesTheSystemsWait) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  ASSERT_EQ(asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  clock().waituntil(clock().now() + 20'000'000, true);  // take any news of the opens
  std::thread far([] {
    std::this_thread::sleep_for(50ms);
    serwrite(1, 'w');
  });
  const int64_t t0 = monotonic();
  clock().waituntil(t0 + 5'000'000'000LL, true);
  const int64_t waited = monotonic() - t0;
  far.join();
  EXPECT_LT(waited, 2'000'000'000LL);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(serread(0), 'w');
}

TEST_F(PtyTest, IdlePortsCostNoWakeUps) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  sermap(2, "loop");
  ASSERT_EQ(asiopen(2, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  std::this_thread::sleep_for(50ms);
  const uint64_t before = sercounters().wakeups;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sercounters().wakeups - before, 0u);
}

TEST_F(PtyTest, AFarEndThatGoesAwayIsNoBusyLoop) {
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  std::this_thread::sleep_for(50ms);
  pair_.stop();
  std::this_thread::sleep_for(100ms);
  const uint64_t before = sercounters().wakeups;
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(sercounters().wakeups - before, 1u);
  EXPECT_LT(serread(0), 0);
  serwrite(0, 'x');
  EXPECT_EQ(serclose(0), 0);
}

}  // namespace
}  // namespace quolan
