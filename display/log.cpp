// The log (-L): the received bytes read as the text view reads them, a line
// at a time, each line with the time its first byte came, and the port's
// events as lines of their own. The line is built in memory as cells (an
// ASCII byte, a UTF-8 character, or a byte to be written as \xNN) so that
// CR and BS act on it as they do in the window; whole lines gather in a
// buffer that is written at least once a second, when it holds 64 KiB, and
// at the end.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/openrules.h"
#include "base/programend.h"
#include "display/display.h"
#include "display/textparse.h"
#include "display/timestamps.h"
#include "serial/serial.h"

namespace {

// A line this long is written as it stands and goes on in the next one: a
// flood without line breaks must not grow without end.
constexpr size_t kMaxLine = 4096;
constexpr size_t kWriteAt = 64 * 1024;
constexpr int64_t kSecond = 1'000'000'000;
// When the line falls quiet what is held goes out: at once where it is
// worth a write of its own, else at most this often, so that a log being
// watched is at most a moment behind and a slow line costs ten writes a
// second at most.
constexpr int64_t kQuietWrite = 100'000'000;
constexpr size_t kWorthAWrite = 4096;
// A byte to be written as \xNN is this marker and the byte itself, so that
// a backslash the device sent stays a cell of its own.
constexpr char kEscaped = '\x01';

// The line being read: a sink of the text reading.
struct LogLine {
  std::string text;
  size_t cursor = 0;     // where the next cell goes, in bytes of `text`
  bool started = false;  // it has begun, at `t`
  int64_t t = 0;
  // An event ended the line before its end came: that end, with nothing
  // before it, is no empty line of its own.
  bool broken = false;
};

struct Log {
  int fd = -1;
  std::string path;
  Stamps form = Stamps::time;
  StampClock clock;
  TextReader reader;
  LogLine line;
  std::string out;                    // whole lines not yet written
  int64_t oldest = -1;                // when the first of them was made; -1 none
  int64_t lastbyte = 0;               // when the last received byte was read
  int64_t lastquiet = INT64_MIN / 2;  // when the line last fell quiet and was written
  int32_t at = -1;                    // the byte of the run being read; -1 none
  std::string failed;                 // why the last write failed; "" fine
  std::string words;                  // what the header names: the port, its device and line
  bool registered = false;
};
Log thelog;

int64_t now() { return quolan::clock().now(); }

// The time of the line's first byte, once.
inline void begin(LogLine& l) {
  if (l.started) return;
  l.started = true;
  l.broken = false;
  l.t = thelog.at >= 0 ? serarrival(app.port, thelog.at) : now();
}

// Bytes of the cell at `at` of `text`.
size_t celllength(const std::string& text, size_t at) {
  const uint8_t b = uint8_t(text[at]);
  size_t n = 1;
  if (b == uint8_t(kEscaped))
    n = 2;
  else if (b >= 0xF0)
    n = 4;
  else if (b >= 0xE0)
    n = 3;
  else if (b >= 0xC0)
    n = 2;
  return std::min(n, text.size() - at);
}

void endline();

void putcell(LogLine& l, const char* bytes, size_t n) {
  begin(l);
  if (l.cursor == l.text.size()) {
    l.text.append(bytes, n);
  } else {
    // After a CR or BS the line is written over, as the window is.
    l.text.replace(l.cursor, celllength(l.text, l.cursor), bytes, n);
  }
  l.cursor += n;
  if (l.text.size() >= kMaxLine) endline();
}

void escaped(LogLine& l, uint8_t b) {
  const char cell[2] = {kEscaped, char(b)};
  putcell(l, cell, 2);
}

void textascii(LogLine& l, uint8_t b) {
  const char c = char(b);
  putcell(l, &c, 1);
}

void textbyte(LogLine& l, uint8_t b) { escaped(l, b); }

void textchar(LogLine& l, char32_t c, const uint8_t* bytes, int n) {
  // C1 controls in UTF-8 drive some terminals as their 8-bit forms do.
  if (c < 0xA0) {
    for (int i = 0; i < n; ++i) escaped(l, bytes[i]);
    return;
  }
  putcell(l, reinterpret_cast<const char*>(bytes), size_t(n));
}

void textcontrol(LogLine& l, TextControl c) {
  switch (c) {
    case TextControl::backspace: {
      size_t before = 0;
      for (size_t at = 0; at < l.cursor; at += celllength(l.text, at)) before = at;
      l.cursor = before;
      break;
    }
    case TextControl::tab:
      escaped(l, '\t');
      break;
    case TextControl::linefeed:
      if (!l.started && l.broken) {
        l.broken = false;
        break;
      }
      begin(l);  // an empty line has its time too
      endline();
      break;
    case TextControl::carriagereturn:
      l.cursor = 0;
      break;
  }
}

void stamp(int64_t t, std::string& out) {
  char text[kStampSize];
  out.append(text, stamptext(thelog.form, t, thelog.clock, text));
}

void queued() {
  if (thelog.oldest < 0) thelog.oldest = now();
}

// The line as it stands, with its time; the next one starts afresh.
void endline() {
  LogLine& l = thelog.line;
  if (!l.started) return;
  std::string& out = thelog.out;
  stamp(l.t, out);
  out.push_back(' ');
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t from = 0;;) {
    const size_t mark = l.text.find(kEscaped, from);
    out.append(l.text, from, mark == std::string::npos ? std::string::npos : mark - from);
    if (mark == std::string::npos || mark + 1 >= l.text.size()) break;
    const uint8_t b = uint8_t(l.text[mark + 1]);
    const char hex[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    out.append(hex, 4);
    from = mark + 2;
  }
  out.push_back('\n');
  l.text.clear();
  l.cursor = 0;
  l.started = false;
  queued();
}

// Everything held, or as much as the file takes; what it will not take is
// lost and said so.
void writeout() {
  size_t done = 0;
  int stalls = 0;
  while (done < thelog.out.size() && thelog.fd >= 0) {
    const ssize_t n = ::write(thelog.fd, thelog.out.data() + done, thelog.out.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && ++stalls < 100) {
      struct timespec ms {
        0, 1'000'000
      };
      nanosleep(&ms, nullptr);
      continue;
    }
    thelog.failed = std::strerror(n < 0 ? errno : ENOSPC);
    break;
  }
  if (done == thelog.out.size()) thelog.failed.clear();
  thelog.out.clear();
  thelog.oldest = -1;
}

// Appended to: each write goes to the end, also after another writer's.
constexpr quolan::WriteRules kLogRules{.append = true};

// The one place the log file is opened (at the start and on SIGHUP),
// under the rules of every file written from outside.
int openlogfile(const char* path, std::string& why) {
  const quolan::OpenedFile f = quolan::openforwriting(path, kLogRules);
  if (f.fd < 0) why = f.why;
  return f.fd;
}

// The first line of the log, and of each file after a SIGHUP.
void header() {
  const time_t s = std::time(nullptr);
  struct tm tm;
  localtime_r(&s, &tm);
  char when[40];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &tm);
  thelog.out += "# quolan log: " + thelog.words + ", started " + when + "\n";
  queued();
}

}  // namespace

bool openlog(const char* path, Stamps form, std::string& why) {
  const int fd = openlogfile(path, why);
  if (fd < 0) return false;
  closelog();
  thelog.fd = fd;
  thelog.path = path;
  thelog.form = form == Stamps::none ? Stamps::time : form;
  thelog.clock = StampClock{};
  thelog.clock.origin = now();
  thelog.reader = TextReader{};
  thelog.line = LogLine{};
  thelog.out.clear();
  thelog.oldest = -1;
  thelog.lastbyte = 0;
  thelog.lastquiet = INT64_MIN / 2;
  thelog.failed.clear();
  if (!thelog.registered) {
    thelog.registered = true;
    quolan::atend(closelog);
  }
  return true;
}

std::string checklog(const char* path) { return quolan::checkforwriting(path, kLogRules); }

bool logging() { return thelog.fd >= 0; }

const char* logpath() { return thelog.path.c_str(); }

void logstart(const char* words) {
  if (thelog.fd < 0) return;
  thelog.words = words;
  header();
}

void logreceived(const uint8_t* run, int32_t n) {
  if (thelog.fd < 0 || n <= 0) return;
  LogLine& l = thelog.line;
  for (int32_t i = 0; i < n;) {
    // Most of what comes: printable ASCII at the end of the line, taken
    // as a run.
    if (textatground(thelog.reader) && l.cursor == l.text.size()) {
      int32_t j = i;
      while (j < n && run[j] >= 0x20 && run[j] < 0x7F) ++j;
      if (j > i) {
        thelog.at = i;
        begin(l);
        const size_t take = std::min(size_t(j - i), kMaxLine - l.text.size());
        l.text.append(reinterpret_cast<const char*>(run + i), take);
        l.cursor = l.text.size();
        i += int32_t(take);
        if (l.text.size() >= kMaxLine) endline();
        continue;
      }
    }
    thelog.at = i;
    parsetext(thelog.reader, run[i], l);
    ++i;
  }
  thelog.at = -1;
  thelog.lastbyte = now();
  if (thelog.out.size() >= kWriteAt ||
      (thelog.oldest >= 0 && thelog.lastbyte - thelog.oldest >= kSecond))
    writeout();
}

void logevent(const char* words, int64_t t) {
  if (thelog.fd < 0) return;
  const bool broken = thelog.line.started || thelog.line.broken;
  endline();
  thelog.line.broken = broken;
  thelog.out += "* ";
  stamp(t, thelog.out);
  thelog.out.push_back(' ');
  thelog.out += words;
  thelog.out.push_back('\n');
  queued();
}

int64_t logwait(int64_t maxns) {
  if (thelog.fd < 0) return maxns;
  const int64_t t = now();
  int64_t until = t + maxns;
  if (thelog.line.started) until = std::min(until, thelog.lastbyte + kSecond);
  if (thelog.oldest >= 0)
    until = std::min({until, thelog.oldest + kSecond, thelog.lastquiet + kQuietWrite});
  return std::max<int64_t>(0, until - t);
}

void logidle() {
  if (thelog.fd < 0) return;
  const int64_t t = now();
  // A prompt waits for an answer: it is written once nothing came for a
  // second, and goes to the file at once.
  if (thelog.line.started && t - thelog.lastbyte >= kSecond) {
    endline();
    writeout();
  }
  if (thelog.oldest >= 0 && (t - thelog.oldest >= kSecond || t - thelog.lastquiet >= kQuietWrite ||
                             thelog.out.size() >= kWorthAWrite)) {
    writeout();
    thelog.lastquiet = t;
  }
}

bool reopenlog(std::string& why) {
  if (thelog.fd < 0) return true;
  // What is whole goes to the file that was moved away; the line being
  // read goes on in the new one.
  writeout();
  const int fd = openlogfile(thelog.path.c_str(), why);
  if (fd < 0) return false;
  close(thelog.fd);
  thelog.fd = fd;
  if (!thelog.words.empty()) header();
  return true;
}

void closelog() {
  if (thelog.fd < 0) return;
  endline();
  writeout();
  close(thelog.fd);
  thelog.fd = -1;
}

const char* logfailed() { return thelog.failed.c_str(); }
