// The trace: its lines, where byte runs break, lost events, and a kit run
// whose trace gives back both byte streams and every line change in order.
#include "serial/trace/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/serialfixture.h"

namespace quolan::test {
namespace {

// The trace takes times in nanoseconds and prints microseconds, so 1234 * kUs reads as 1234 in a
// line.
constexpr int64_t kUs = 1000;

std::vector<uint8_t> bytesof(const std::string& s) { return {s.begin(), s.end()}; }

// What a reader of the trace gets out of it: each port's stream each way
// (from the hex column alone, checked against the offsets), and every
// other line without its time, with the times in order.
struct Parsed {
  // (COMn, rx|tx); a byte a "lost" line stands for is a zero byte here.
  std::map<std::pair<std::string, std::string>, std::string> streams;
  std::map<std::pair<std::string, std::string>, uint64_t> lost;  // bytes, so
  std::vector<std::string> events;
  std::vector<long long> times;
  std::vector<std::string> problems;
};

// Rebuilds the streams by appending in the order of the lines. Findings go into problems and not
// into assertions, so the caller decides what a bad line means and can print it.
Parsed parse(const std::string& text) {
  Parsed p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The text column after the bar must not be read as hex. A line without a bar is kept whole,
    // since substr() takes npos as "to the end".
    const std::string head = line.substr(0, line.find('|'));
    std::istringstream words(head);
    long long t;
    std::string port, kind;
    words >> t >> port >> kind;
    p.times.push_back(t);
    if (kind == "rx" || kind == "tx") {
      unsigned long long offset;
      words >> offset;
      std::string& s = p.streams[{port, kind}];
      // The offset printed must equal the bytes gathered so far for that port and direction. Bytes
      // a lost line stands for were already added as zeros, so a loss by itself is no mismatch.
      if (offset != s.size())
        p.problems.push_back("offset " + std::to_string(offset) + " in: " + line);
      for (std::string hex; words >> hex;) s.push_back(char(std::stoi(hex, nullptr, 16)));
      continue;
    }
    // Reads from the inside out: skip the leading blanks, then the time, then the blanks after it.
    // "   9 COM1 CTS on" becomes "COM1 CTS on".
    p.events.push_back(
        line.substr(line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ')))));
    // "lost N events (COM1 rx A bytes, tx B bytes; COM2 ...)" or "(no bytes)".
    if (port != "lost") continue;
    // A lost line has the word "lost" where others have the port. What lies between its brackets
    // is split at the semicolons, one group for each port.
    const size_t open = line.find('(');
    std::istringstream groups(line.substr(open + 1, line.rfind(')') - open - 1));
    for (std::string group; std::getline(groups, group, ';');) {
      std::istringstream g(group);
      std::string com, rx, tx, unit;
      uint64_t nrx = 0, ntx = 0;
      // "no bytes" fails at the first number and is skipped. In "COM1 rx 208 bytes, tx 0 bytes"
      // the unit takes "bytes," with its comma, and the two counts are 208 and 0.
      if (!(g >> com >> rx >> nrx >> unit >> tx >> ntx)) continue;
      for (const auto& [way, n] :
           {std::pair{std::string("rx"), nrx}, std::pair{std::string("tx"), ntx}}) {
        // Filling the gap with zeros keeps the stream's length equal to the offset that the next
        // line of this port and direction should print.
        p.streams[{com, way}].append(n, '\0');
        p.lost[{com, way}] += n;
      }
    }
  }
  // Equal times are fine, since several lines may fall in the same microsecond; only a step back
  // is a problem.
  for (size_t i = 1; i < p.times.size(); ++i)
    if (p.times[i] < p.times[i - 1])
      p.problems.push_back("time goes back at line " + std::to_string(i));
  return p;
}

struct LineCase {
  const char* name;
  void (*feed)(trace::Formatter&, std::string&);
  const char* want;
};
// GoogleTest finds this by the argument's type and prints the case's name in a failure instead of
// the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase kLineCases[] = {
    {"received text",
     [](trace::Formatter& f, std::string& out) {
       const auto b = bytesof("Hello");
       f.bytes(0, false, b.data(), b.size(), 1234 * kUs, out);
       // A run of bytes stays open in the formatter, as later bytes may join its line; flush()
       // writes it out. Events and lost lines are written at once and need no flush.
       f.flush(out);
     },
     "      1234 COM1 rx        0  48 65 6c 6c 6f                                   |Hello|\n"},
    {"sent controls, backslash, bar and high bytes are escaped",
     [](trace::Formatter& f, std::string& out) {
       // The bar and the backslash are escaped though printable, so that the column's end and its
       // escapes stay unambiguous. 0x7e is the last byte shown as itself, and 0x7f is already
       // escaped.
       const uint8_t b[] = {'A', '\r', '\n', '\\', '|', 0x00, 0x7f, 0x9b, 0xff, '~'};
       f.bytes(1, true, b, sizeof b, 7 * kUs, out);
       f.flush(out);
     },
     "         7 COM2 tx        0  41 0d 0a 5c 7c 00 7f 9b ff 7e                    "
     "|A\\x0d\\x0a\\x5c\\x7c\\x00\\x7f\\x9b\\xff~|\n"},
    {"a modem change",
     [](trace::Formatter& f, std::string& out) { f.event(0, 2'000'000 * kUs, "CTS off", out); },
     "   2000000 COM1 CTS off\n"},
    // A device path comes from outside: a newline in it must not fake a
    // line, an escape must not reach the terminal of whoever reads the trace.
    {"a path's controls in an event are escaped",
     [](trace::Formatter& f, std::string& out) {
       // The bytes c2 9b are the UTF-8 form of the control character U+009B and come out as one
       // \x9b; the lone 9b after them is not valid UTF-8 and is escaped too. The bytes c3 a9 are
       // an ordinary letter and pass through.
       f.event(0, 3 * kUs, "open /tmp/a\x1b]0;PWN\a\n  9 COM1 CTS on\xc2\x9b\x9b\xc3\xa9 9600 8N1",
               out);
     },
     "         3 COM1 open /tmp/a\\x1b]0;PWN\\x07\\x0a  9 COM1 CTS on\\x9b\\x9b\xc3\xa9 9600 "
     "8N1\n"},
    {"lost events without bytes",
     [](trace::Formatter& f, std::string& out) { f.lost(12, {}, 5 * kUs, out); },
     "         5 lost 12 events (no bytes)\n"},
    {"lost events with the bytes of each port",
     [](trace::Formatter& f, std::string& out) {
       // Each entry is the port's index, then its received and sent bytes: index 2 is COM3, with 0
       // received and 16 sent.
       f.lost(13, {{0, 208, 0}, {2, 0, 16}}, 5 * kUs, out);
     },
     "         5 lost 13 events (COM1 rx 208 bytes, tx 0 bytes; COM3 rx 0 bytes, tx 16 bytes)\n"},
    // After "lost 13 events" the next line's offset did not count the lost
    // bytes: the stream could not be put together again.
    {"the offsets after a loss count the lost bytes",
     [](trace::Formatter& f, std::string& out) {
       const auto b = bytesof("ab");
       f.bytes(0, false, b.data(), b.size(), 1 * kUs, out);
       f.bytes(0, true, b.data(), b.size(), 2 * kUs, out);
       // Two bytes shown and 208 lost put the next received byte at offset 210; two shown and 5
       // lost put the next sent byte at 7.
       f.lost(13, {{0, 208, 5}}, 3 * kUs, out);
       f.bytes(0, false, b.data(), b.size(), 4 * kUs, out);
       f.bytes(0, true, b.data(), b.size(), 5 * kUs, out);
       f.flush(out);
     },
     "         1 COM1 rx        0  61 62                                            |ab|\n"
     "         2 COM1 tx        0  61 62                                            |ab|\n"
     "         3 lost 13 events (COM1 rx 208 bytes, tx 5 bytes)\n"
     "         4 COM1 rx      210  61 62                                            |ab|\n"
     "         5 COM1 tx        7  61 62                                            |ab|\n"},
    {"times count from the start",
     [](trace::Formatter& f, std::string& out) {
       // The start is 1,000,000 ns, so 999 ns have passed, and that is rounded down to 0
       // microseconds.
       f.event(3, 1'000'999, "open loop 9600 8N1", out);
     },
     "         0 COM4 open loop 9600 8N1\n"},
};

class TraceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLine, ReadsAsDocumented) {
  // Only the case of this name starts at a time other than zero. Renaming it in the table alone
  // would make its line read 1000 instead of 0. The std::string makes this a comparison of text,
  // not of pointers.
  trace::Formatter f(GetParam().name == std::string("times count from the start") ? 1'000'000 : 0);
  std::string out;
  GetParam().feed(f, out);
  EXPECT_EQ(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TraceLine, ::testing::ValuesIn(kLineCases));

TEST(TraceHeader, NamesTheWallClockStart) {
  const std::string h = trace::header(0);
  // Time zero is the start of 1970 in UTC but still 1969 in zones west of it, so only the century
  // is checked.
  EXPECT_EQ(h.rfind("# quolan trace started 19", 0), 0u) << h;
  EXPECT_NE(h.find("microseconds"), std::string::npos);
  EXPECT_EQ(h.back(), '\n');
}

struct Split {
  const char* name;
  std::vector<std::pair<int64_t, std::string>> calls;  // time (us) and "r:" or "t:" bytes
  std::vector<std::string> lines;                      // each line's time, direction, offset, count
};
void PrintTo(const Split& c, std::ostream* os) { *os << c.name; }

// The limits can be read off the cases: a line holds 16 bytes, and a pause of exactly 10,000
// microseconds still joins while 10,001 breaks. In the last case six bytes of the second call fill
// the first line, and the four left over start a line with the second call's own time.
const Split kSplits[] = {
    {"sixteen bytes a line", {{10, "r:0123456789abcdefghij"}}, {"10 rx 0 16", "10 rx 16 4"}},
    {"calls close together share a line", {{10, "r:abc"}, {10'010, "r:def"}}, {"10 rx 0 6"}},
    {"a pause past the gap starts a line",
     {{10, "r:abc"}, {10'011, "r:def"}},
     {"10 rx 0 3", "10011 rx 3 3"}},
    {"a change of direction starts a line",
     {{10, "r:abc"}, {11, "t:xy"}, {12, "r:d"}},
     {"10 rx 0 3", "11 tx 0 2", "12 rx 3 1"}},
    {"a full line that continues a call",
     {{1, "r:0123456789"}, {2, "r:abcdefghij"}},
     {"1 rx 0 16", "2 rx 16 4"}},
};

class TraceRuns : public ::testing::TestWithParam<Split> {};

TEST_P(TraceRuns, BreakWhereTheyShould) {
  trace::Formatter f;
  std::string out;
  for (const auto& [t, call] : GetParam().calls) {
    // The first character gives the direction, and substr(2) drops it with its colon.
    const auto b = bytesof(call.substr(2));
    f.bytes(0, call[0] == 't', b.data(), b.size(), t * kUs, out);
  }
  f.flush(out);
  std::vector<std::string> got;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Without this cut, words of the text column would be counted as hex bytes.
    std::istringstream words(line.substr(0, line.find('|')));
    std::string t, port, dir, offset, hex;
    words >> t >> port >> dir >> offset;
    int n = 0;
    while (words >> hex) ++n;
    got.push_back(t + " " + dir + " " + offset + " " + std::to_string(n));
  }
  EXPECT_EQ(got, GetParam().lines) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceRuns, ::testing::ValuesIn(kSplits));

TEST(TraceRebuild, AnyMixOfCallsGivesBackBothStreams) {
  // A fixed seed makes the same mix on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  trace::Formatter f;
  std::string out;
  std::map<std::pair<std::string, std::string>, std::string> want;
  int64_t t = 0;
  for (int i = 0; i < 2000; ++i) {
    const int port = int(rng() % 2);
    const bool sent = rng() % 2;
    std::vector<uint8_t> b(rng() % 40);
    for (auto& c : b) c = uint8_t(rng());
    // Steps of 0 to 14 ms fall on both sides of the 10 ms gap, so some calls join a line and
    // others start one.
    t += int64_t(rng() % 15) * 1'000'000;
    // An event may come while a run is still open. The run has to be written before it, or parse()
    // would see the time go back.
    if (rng() % 10 == 0) f.event(port, t, "RTS on", out);
    f.bytes(port, sent, b.data(), b.size(), t, out);
    want[{"COM" + std::to_string(port + 1), sent ? "tx" : "rx"}].append(b.begin(), b.end());
  }
  f.flush(out);
  const Parsed p = parse(out);
  EXPECT_TRUE(p.problems.empty()) << p.problems.front();
  // A call can have no bytes, and want[] makes an entry even then, while the trace prints nothing
  // for it. Empty streams are dropped before the comparison.
  std::erase_if(want, [](const auto& kv) { return kv.second.empty(); });
  EXPECT_EQ(p.streams, want);
}

// A file of the test's own, gone with it.
class TraceFile : public SerialTest {
 protected:
  void SetUp() override {
    // mkdtemp() writes the name it chose over the X's, so this has to be an array that can be
    // modified.
    char dir[] = "/tmp/quolan-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/trace";
  }
  void TearDown() override {
    // The trace is shared by the whole process, so it is stopped before its file goes and before
    // another test starts one. rmdir() removes only an empty directory, so a test that makes other
    // files in it must delete them itself.
    trace::stop();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, path_;
};

TEST_F(TraceFile, AFullBufferCountsWhatItLosesAndSaysSo) {
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  trace::start(fd, 0, 512);
  const int kEvents = 5000;
  // 5000 events in a tight loop are meant to outrun a buffer this small. Without a loss the checks
  // below would prove little, so the count is first required to be above zero.
  for (int i = 0; i < kEvents; ++i) trace::event(0, i * kUs, "DTR on");
  trace::stop();
  const uint64_t lost = trace::lostcount();
  EXPECT_GT(lost, 0u);
  const Parsed p = parse(contents());
  uint64_t told = 0;
  size_t shown = 0;
  for (const std::string& e : p.events) {
    // stoull() starts after "lost " and stops at the first character that is no digit, so "lost 12
    // events" adds 12.
    if (e.rfind("lost ", 0) == 0)
      told += std::stoull(e.substr(5));
    else
      shown += e == "COM1 DTR on";
  }
  EXPECT_EQ(told, lost);
  // No event may vanish unreported: those shown and those counted as lost must add up to the 5000
  // put in.
  EXPECT_EQ(shown + lost, uint64_t(kEvents));
  EXPECT_TRUE(p.problems.empty());
}

// Bytes lost for want of room leave a gap of their size in their stream:
// every byte shown is at its true offset, and the lost lines say how many
// bytes of each direction they stand for.
TEST_F(TraceFile, LostBytesKeepTheOffsetsOfTheBytesAfterThemTrue) {
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  trace::start(fd, 0, 1024);
  std::mt19937 rng(5);
  std::map<std::pair<std::string, std::string>, std::string> sent;
  for (int i = 0; i < 5000; ++i) {
    const bool tx = rng() % 3 == 0;
    const int port = int(rng() % 2);
    std::vector<uint8_t> b(1 + rng() % 30);
    for (auto& c : b) c = uint8_t(1 + rng() % 255);  // no zero: that marks a lost byte
    trace::bytes(port, tx, b.data(), b.size(), i * kUs);
    if (i % 50 == 0) trace::event(port, i * kUs, "CTS on");
    // What was sent is noted whether or not the trace had room for it. The sizes below can
    // therefore match only if the lost lines account for the missing bytes.
    sent[{"COM" + std::to_string(port + 1), tx ? "tx" : "rx"}].append(b.begin(), b.end());
  }
  trace::stop();
  ASSERT_GT(trace::lostcount(), 0u);
  const Parsed p = parse(contents());
  EXPECT_TRUE(p.problems.empty()) << p.problems.front();
  uint64_t lostbytes = 0;
  for (const auto& [key, want] : sent) {
    SCOPED_TRACE(key.first + " " + key.second);
    const std::string& got = p.streams.at(key);
    ASSERT_EQ(got.size(), want.size());
    size_t gaps = 0;
    // A zero marks a lost byte and is only counted. Any other byte must equal the one sent at the
    // same index, which fails if a gap before it has the wrong size.
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == 0)
        ++gaps;
      else
        ASSERT_EQ(got[i], want[i]) << "at " << i;
    }
    EXPECT_EQ(gaps, p.lost.count(key) ? p.lost.at(key) : 0);
    lostbytes += gaps;
  }
  // lostcount() counts events, and some of those carry no bytes, so this makes sure that a byte
  // loss was really tested.
  EXPECT_GT(lostbytes, 0u);
}

TEST_F(TraceFile, AFileThatCannotBeWrittenSaysWhyAndRecordingStops) {
  // The file is opened for reading only, so start() succeeds and the first write fails with EBADF,
  // the "Bad file descriptor" expected below.
  const int fd = open(path_.c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  trace::start(fd, 0);
  EXPECT_STREQ(trace::failure(), "");
  trace::event(0, 0, "RTS on");
  trace::stop();
  EXPECT_STREQ(sertracefailed(), "Bad file descriptor");
  EXPECT_FALSE(trace::on());
}

TEST_F(TraceFile, AnExistingTraceGetsANewHeaderAndKeepsItsLines) {
  {
    // The inner block closes the stream, so its text is in the file before sertrace() opens it.
    std::ofstream out(path_);
    out << "earlier\n";
  }
  ASSERT_EQ(sertrace(path_.c_str()), 0);
  trace::stop();
  const std::string s = contents();
  EXPECT_EQ(s.rfind("earlier\n# quolan trace started ", 0), 0u) << s;
}

TEST_F(TraceFile, AKitRunGivesBackBothStreamsAndEveryChangeInOrder) {
  ScriptedPeer& peer = scripted(0);
  ASSERT_EQ(sertrace(path_.c_str()), 0);
  ASSERT_EQ(asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1), 0);
  peer.send("hello\r\n");
  run(20 * kMs);
  EXPECT_EQ(readall(0), "hello\r\n");
  // The cast keeps 0xff at 255; as a signed char it would be passed as -1.
  for (char c : std::string("ok\x01\xff")) serwrite(0, uint8_t(c));
  run(20 * kMs);
  peer.setcts(true);
  run(20 * kMs);
  sersetrts(0, 0);
  serhold(0, 2);
  serhold(0, 2);  // already held: nothing new
  serresume(0, 2);
  // Parity 2 is even, so with 7 data bits and one stop bit the trace writes 7E1.
  sersetline(0, 19200, 2, 1, 7);
  peer.adderrors({2, 0, 0, 1});
  peer.send(std::string(40, 'z'));
  // At 19200 baud and ten bits a byte, 40 bytes take about 21 ms on a line, so 50 ms leaves room
  // for them.
  run(50 * kMs);
  readall(0);
  serclose(0);
  trace::stop();

  Parsed p = parse(contents());
  EXPECT_TRUE(p.problems.empty()) << p.problems.front();
  EXPECT_EQ((p.streams[{"COM1", "rx"}]), "hello\r\n" + std::string(40, 'z'));
  EXPECT_EQ((p.streams[{"COM1", "tx"}]), std::string("ok\x01\xff"));
  // The open is followed by the state of each modem line, and after that only changes appear. The
  // second serhold() therefore has no entry. Byte lines are not in this list, so it checks the
  // order of events among themselves.
  const std::vector<std::string> want = {
      "COM1 open " + std::string(serdevicespec(0)) + " 9600 8N1",
      "COM1 RTS on",
      "COM1 DTR on",
      "COM1 CTS off",
      "COM1 DSR off",
      "COM1 CD off",
      "COM1 RI off",
      "COM1 CTS on",
      "COM1 RTS off",
      "COM1 hold transmit",
      "COM1 resume transmit",
      "COM1 line 19200 7E1",
      "COM1 error framing +2 total 2",
      "COM1 error break +1 total 1",
      "COM1 close",
  };
  EXPECT_EQ(p.events, want);
}

struct Refusal {
  const char* name;
  std::string (*make)(const std::string& dir);
  const char* reason;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The FIFO has no reader, and a plain open for writing would wait for one. The last path is a
// regular file by its mode, so only the file system it lies on gives it away.
const Refusal kRefusals[] = {
    {"a directory", [](const std::string& dir) { return dir; }, "Is a directory"},
    {"a FIFO without a reader",
     [](const std::string& dir) {
       const std::string p = dir + "/fifo";
       mkfifo(p.c_str(), 0600);
       return p;
     },
     "it is a FIFO, not a regular file"},
    {"a device", [](const std::string&) { return std::string("/dev/null"); },
     "it is a device, not a regular file"},
    {"a missing directory", [](const std::string& dir) { return dir + "/none/trace"; },
     "No such file"},
    {"a file of the kernel", [](const std::string&) { return std::string("/proc/self/comm"); },
     "it is on proc, a kernel file system"},
};

// TraceFile already derives from GoogleTest's Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class TraceRefuses : public TraceFile, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TraceRefuses, WithAReason) {
  const std::string path = GetParam().make(dir_);
  EXPECT_EQ(sertrace(path.c_str()), SER_BADPARAM);
  EXPECT_NE(std::string(serreason()).find(GetParam().reason), std::string::npos) << serreason();
  EXPECT_FALSE(trace::on());
  // Only what make() created inside the test's directory is deleted: the FIFO. The directory
  // itself is left to TearDown(), and /dev/null and the /proc path must not be touched.
  if (path != dir_ && path.rfind(dir_, 0) == 0) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, TraceRefuses, ::testing::ValuesIn(kRefusals));

TEST_F(TraceFile, AFIFOWithAReaderIsRefusedToo) {
  const std::string p = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  // O_NONBLOCK lets this open return without a writer. With a reader present, opening the FIFO for
  // writing would succeed, so the refusal has to come from the kind of file.
  const int reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(sertrace(p.c_str()), SER_BADPARAM);
  EXPECT_STREQ(serreason(), "it is a FIFO, not a regular file");
  close(reader);
  std::remove(p.c_str());
}

}  // namespace
}  // namespace quolan::test
