// The command-line file transfer: the sender calls with DC1, sends the
// name and the size as zero-terminated texts and then the raw bytes, paced
// by its DSR; the receiver answers, checks the name, and drains its buffer
// into the file, holding the sender off with RTS and DTR.
#include "app/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/headless.h"
#include "app/receivename.h"
#include "base/clock.h"
#include "base/openrules.h"
#include "display/display.h"
#include "include/rxflow.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

constexpr int DC1 = 0x11;
constexpr int ACK = 0x06;
constexpr int NAK = 0x15;

// Both ends must run at the same rate: 9600 unless both are given another.
long transferrate = 9600;
// The sender calls about once a second (18 ticks of the 18.2 Hz clock): a
// waiting receiver answers within a second, and the calls sent before the
// answer is read, which arrive in front of the name and take room of it,
// stay few.
constexpr int kCallTicks = 18;

constexpr int kNameSize = 80;
constexpr int kSizeTextSize = 15;

constexpr int kMessageCol = 11;
constexpr int kStatusRow = 10;
constexpr int kSenderCol = 11;
constexpr int kReceiverCol = 45;

// A pass with nothing to do sleeps until a byte, a key or this deadline.
// The kit wakes the wait for every received byte and modem change; the
// deadline only bounds how late the room in a full transmit ring is seen.
constexpr int64_t kIdleWait = 50'000'000;
// Headless, the status line is printed at most this often.
constexpr int64_t kStatusEvery = 1'000'000'000;
// What arrived reaches the disk at least this often, as the display's
// capture does: a watcher of the file sees it grow.
constexpr int64_t kFlushEvery = 1'000'000'000;

// Files are read and written in large blocks: a transfer over a fast line
// makes no system call per byte. (Given no buffer of its own, the C library
// keeps to blocks of the file system's size whatever size is asked.)
constexpr size_t kFileBuffer = 1 << 16;
// The sender hands the kit this much of the file a call: a device that
// takes it at once writes it in one call, and one with a queue of its own
// takes no more than the kit keeps short (the rest fills the transmit ring,
// which a hold holds back). A pass still looks at DSR before each run.
constexpr int kSendRun = 4096;
char sendbuffer[kFileBuffer];
char receivebuffer[kFileBuffer];

// The receiver's file, made ready when the name arrived so that a file that
// cannot be created is refused then; taken over by receivefiledata.
int preparedfd = -1;
bool preparedcreated = false;
// The far end chose the name: no link is followed, not even the user's own.
constexpr quolan::WriteRules kReceivedRules{.nolinks = true};

// What headless printing last showed of the status line, and when.
char laststatus[64];
int64_t laststatusat = -kStatusEvery;

// Why the transfer ended, where neither its result line nor a message line
// before it says so; "" where nothing is left to say.
char endreason[512];

void setreason(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setreason(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(endreason, sizeof endreason, format, ap);
  va_end(ap);
}

// A message line: at (messagerow, 11), then the next message row.
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void message(const char* format, ...) {
  // Room for a name of the far end with every byte escaped.
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  setcursor(app.messagerow, kMessageCol);
  conputs(text);
  nextmessagerow();
  plainline(text);
}

// The status line of one side. Headless it is printed at most about once a
// second, and always when `last` (the count at the end of the data phase).
void showstatus(int col, bool last, const char* text) {
  setcursor(kStatusRow, col);
  conputs(text);
  if (!headless() || text[std::strspn(text, " ")] == 0) return;
  const int64_t now = quolan::clock().now();
  if (!last && now - laststatusat < kStatusEvery) return;
  if (std::strcmp(text, laststatus) == 0) return;
  laststatusat = now;
  std::snprintf(laststatus, sizeof laststatus, "%s", text);
  plainline(text);
}

void status(int col, bool last, const char* format, ...) __attribute__((format(printf, 3, 4)));
void status(int col, bool last, const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  showstatus(col, last, text);
}

// The progress line, `label` and the count: shown every 250 bytes of a send
// and on every pass of a receive, so put together without the formatter.
void countstatus(int col, bool last, const char* label, int64_t count) {
  char text[64];
  size_t n = 0;
  while (label[n] && n < 40) {
    text[n] = label[n];
    ++n;
  }
  if (count < 0) text[n++] = '-';
  char digits[20];
  int d = 0;
  uint64_t v = count < 0 ? 0 - uint64_t(count) : uint64_t(count);
  do digits[d++] = char('0' + v % 10);
  while ((v /= 10) != 0);
  while (d > 0) text[n++] = digits[--d];
  text[n] = 0;
  showstatus(col, last, text);
}

bool isletter(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// What a sender writes for its size: an optional minus, then digits, and
// nothing else. Read any looser, "1,000,000" would be a size of 1.
bool isdecimal(const char* text) {
  if (*text == '-') ++text;
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The digits of a decimal text, without its sign; past the 32 bits of a
// size it stays just beyond them.
int64_t decimalvalue(const char* text) {
  if (*text == '-') ++text;
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v <= INT32_MAX) v = v * 10 + (*text - '0');
  return v;
}

// A file made ready by an earlier call that never reached its data phase.
void dropprepared() {
  if (preparedfd < 0) return;
  close(preparedfd);
  preparedfd = -1;
  preparedcreated = false;
}

// Make the receiver's file ready under `name` without destroying anything:
// a new file is created empty, an existing one only opened for writing.
// Returns 0, or -1 after a message line that names the file and the reason.
int preparefile(const char* name, bool& exists) {
  dropprepared();
  const quolan::OpenedFile f = quolan::openforwriting(name, kReceivedRules);
  exists = f.existed;
  if (f.fd < 0) {
    message("Can't %s %s: %s", f.existed ? "replace" : "create", shownname(name).c_str(),
            f.why.c_str());
    return -1;
  }
  preparedfd = f.fd;
  preparedcreated = f.created;
  return 0;
}

// Give up a file made ready for a transfer that does not happen: one this
// side created is removed again, so nothing is left where nothing was.
void abandonfile(const char* name) {
  if (preparedfd < 0) return;
  struct stat mine, there;
  if (preparedcreated && fstat(preparedfd, &mine) == 0 && mine.st_size == 0 &&
      lstat(name, &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
    unlink(name);
  close(preparedfd);
  preparedfd = -1;
  preparedcreated = false;
}

// The sender's file, opened when its size is taken, so that the file sent
// is the one that was measured; taken over by sendfiledata.
int sendfd = -1;

void dropsendfile() {
  if (sendfd >= 0) close(sendfd);
  sendfd = -1;
}

// Open the file to send and find the size to announce. Only a regular file
// is sent: a FIFO would hold a blocking open (and every read) for ever, and
// a device such as /dev/zero has no end. Neither is ever opened blocking,
// nor a device opened at all: opening a terminal can raise its lines.
// 0 with `size` set (negative for a directory or a file that cannot be
// opened, which the receiver refuses); 1 nothing to send, with the reason
// set.
int opensendfile(const char* name, int32_t& size) {
  dropsendfile();
  struct stat st;
  if (!name[0]) {
    setreason("No file name was given.");
    return 1;
  }
  if (const size_t length = std::strlen(name); length >= PATH_MAX) {
    setreason("The file name is %zu bytes long; a path has at most %d.", length, PATH_MAX - 1);
    return 1;
  }
  if (stat(name, &st) != 0) {
    setreason("%s: %s", shownname(name).c_str(), std::strerror(errno));
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    size = int32_t(0x80000000u | EISDIR);
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    sendfd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (sendfd < 0) {
      size = int32_t(0x80000000u | (uint32_t(errno) & 0xFFFF));
      return 0;
    }
    // What was opened is what counts: the name may have been replaced.
    if (fstat(sendfd, &st) == 0 && S_ISREG(st.st_mode)) {
      size = int32_t(st.st_size);
      // A length beyond 32 bits cannot be announced; it must not wrap into
      // a small positive size.
      if (st.st_size > INT32_MAX) {
        size = int32_t(0xFFFF0000u | EFBIG);
        dropsendfile();
      }
      return 0;
    }
    dropsendfile();
  }
  setreason("%s: it is not a regular file", shownname(name).c_str());
  return 1;
}

// The name the receiver is told: its buffer takes 79 bytes, and it keeps
// only the last part of a path. A longer name goes as its last part, cut
// to whole characters within those bytes.
std::string wirename(const char* name) {
  constexpr size_t kMost = kNameSize - 1;
  std::string_view n(name);
  if (n.size() <= kMost) return std::string(n);
  if (const size_t slash = n.rfind('/'); slash != std::string_view::npos)
    n.remove_prefix(slash + 1);
  size_t cut = std::min(n.size(), kMost);
  while (cut < n.size() && cut > kMost - 3 && (uint8_t(n[cut]) & 0xC0) == 0x80) --cut;
  return std::string(n.substr(0, cut));
}

// The receiver's file, emptied, as a stream; nullptr after a message line.
FILE* openreceived(const char* name) {
  int fd = preparedfd;
  preparedfd = -1;
  preparedcreated = false;
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    message("Can't replace %s: %s", shownname(name).c_str(), std::strerror(errno));
    close(fd);
    return nullptr;
  }
  std::string why;
  if (fd < 0) {
    quolan::WriteRules emptied = kReceivedRules;
    emptied.truncate = true;
    const quolan::OpenedFile made = quolan::openforwriting(name, emptied);
    fd = made.fd;
    why = made.why;
  }
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    message("Can't create %s: %s", shownname(name).c_str(),
            fd >= 0 ? std::strerror(errno) : why.c_str());
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::setvbuf(f, receivebuffer, _IOFBF, kFileBuffer);
  return f;
}

bool isesc(KeyCode k) { return k == keys::esc; }

}  // namespace

const char* transferreason() { return endreason; }

const char* localname(char* name) {
  const char* start = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  if (isletter(uint8_t(start[0])) && start[1] == ':') start += 2;
  std::memmove(name, start, std::strlen(start) + 1);
  if (!name[0]) return "Refused the sender's name: no file name in it.";
  if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
    return "Refused the sender's name: it is no file name.";
  // A C1 control is one as a UTF-8 character and as a lone byte alike: an
  // 8-bit terminal takes 0x9b as CSI.
  for (auto p = reinterpret_cast<const unsigned char*>(name); *p;) {
    uint32_t cp = 0;
    const int n = quolan::utf8char(p, cp);
    if (n == 0 ? quolan::iscontrol(*p) : quolan::iscontrol(cp))
      return "Refused the sender's name: it holds a control character.";
    if (n == 0) return "Refused the sender's name: it is no UTF-8 text.";
    p += n;
  }
  return nullptr;
}

void drawtransferscreen() {
  // Row 2 stays blank here: a 24-row terminal leaves it out.
  sparerow(2);
  putstring(app.labelattr, 1, 17, " QUOLAN  File Transfer  -  one file, two ends ");
  scrollup(0, app.textattr, 5, 10, 10, 70);
  drawdoublebox(4, 9, 11, 71);
  putstring(app.labelattr, 13, 30, "Press <ESC> to abort");
  app.messagerow = 5;
  setcursor(5, kMessageCol);
}

void nextmessagerow() {
  if (++app.messagerow >= 10) app.messagerow = 5;
}

void fliprts(int port) {
  app.rtsstate = app.rtsstate ? 0 : 1;
  sersetrts(port, app.rtsstate);
}

void flipdtr(int port) {
  app.dtrstate = app.dtrstate ? 0 : 1;
  sersetdtr(port, app.dtrstate);
}

int dsrchanged() {
  const int16_t dsr = sermodem(app.port, 0, SER_DSR);
  if (dsr == app.dsrstate) return 0;
  app.dsrstate = dsr;
  return 2;
}

int sendstring(int port, const char* text) {
  int count = 0;
  for (;;) {
    const KeyCode k = pollkey();
    if (isesc(k)) return -1;
    if (serbufstate(port, SER_TXFULL) == 0) {
      const uint8_t c = uint8_t(text[count]);
      serwrite(port, c);
      ++count;
      if (c == 0) return count;
    } else if (!k) {
      idlewait(kIdleWait);
    }
  }
}

int waitreply() {
  for (;;) {
    const KeyCode k = pollkey();
    if (isesc(k)) return 2;
    const int16_t b = serread(app.port);
    if (b == ACK) return 0;
    if (b == NAK) return 3;
    if (b < 0 && !k) idlewait(kIdleWait);
  }
}

int receivestring(int port, char* buffer, int max) {
  int i = 0;
  for (;;) {
    const KeyCode k = pollkey();
    if (isesc(k)) return -1;
    const int16_t b = serread(port);
    if (b < 0) {
      if (!k) idlewait(kIdleWait);
      continue;
    }
    buffer[i] = char(b);
    if (b == 0) return i;
    if (++i >= max) return -2;
  }
}

int waitreceiver(const char* name, const char* sizetext) {
  status(kSenderCol, false, "Waiting for receiver...");
  for (bool answered = false; !answered;) {
    serwrite(app.port, DC1);
    // The answer is taken as it comes; the call goes again about once a
    // second. (Calls the receiver read after its ACK are dropped there.)
    const int64_t again = quolan::tickstart(quolan::tickindex(quolan::clock().now()) + kCallTicks);
    for (;;) {
      const int16_t b = serread(app.port);
      if (b == ACK) {
        answered = true;
        break;
      }
      if (b == NAK) {
        setreason("The receiver refused the call.");
        return 3;
      }
      const KeyCode k = pollkey();
      if (isesc(k)) return 2;
      const int64_t left = again - quolan::clock().now();
      if (left <= 0) break;
      if (b < 0 && !k) idlewait(std::min(left, kIdleWait));
    }
  }
  if (sendstring(app.port, name) < 0) return 2;
  if (const int r = waitreply()) {
    if (r == 3) setreason("The receiver refused the name.");
    return r;
  }
  if (sendstring(app.port, sizetext) < 0) return 2;
  const int r = waitreply();
  if (r == 3) setreason("The receiver refused the size %s.", sizetext);
  return r;
}

int sendfiledata(const char* name, int32_t size) {
  const std::string shown = shownname(name);
  int fd = sendfd;
  sendfd = -1;
  if (fd < 0) {
    // Not opened with its size: never wait on the open, send no other kind.
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      message("Can't open %s: it is not a regular file", shown.c_str());
      return 1;
    }
  }
  app.sendfile = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!app.sendfile) {
    // The size query just found it: the file went away in between.
    message("Can't open %s: %s", shown.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  std::setvbuf(app.sendfile, sendbuffer, _IOFBF, kFileBuffer);
  status(kSenderCol, false, "%23s", "");
  message("Opening %s to send\n", shown.c_str());
  dsrchanged();
  int32_t count = 0;  // bytes queued
  int32_t taken = 0;  // bytes read from the file
  bool changed = false;
  static uint8_t run[kSendRun];
  int runat = 0, runend = 0;
  for (;;) {
    const KeyCode k = pollkey();
    if (isesc(k)) {
      countstatus(kSenderCol, true, "Sending byte ", count);
      return 2;
    }
    // A hold comes before anything more is queued.
    const bool dsr = dsrchanged() != 0;
    if (dsr) togglesuspend(app.port);
    if (runat == runend) {
      // The receiver counts the announced bytes and takes nothing past
      // them: a file that grew sends no byte more, one that shrank is told.
      const int want = int(std::clamp<int64_t>(int64_t(size) - taken, 0, kSendRun));
      const size_t got = want > 0 ? std::fread(run, 1, size_t(want), app.sendfile) : 0;
      runat = 0;
      runend = int(got);
      taken += int32_t(got);
      if (got < size_t(want) || (want == 0 && getc_unlocked(app.sendfile) != EOF)) {
        changed = !std::ferror(app.sendfile);
        if (runend == 0) break;
      } else if (runend == 0) {
        break;
      }
    }
    const int32_t n = serwriteblock(app.port, run + runat, runend - runat);
    if (n == SER_NODEVICE) {
      countstatus(kSenderCol, true, "Sending byte ", count);
      message("COM%d: the device has gone", app.port + 1);
      return 2;
    }
    if (n > 0) {
      runat += n;
      if ((count + n) / 250 != count / 250)
        countstatus(kSenderCol, false, "Sending byte ", (count + n) / 250 * 250);
      count += n;
      continue;
    }
    // A full ring: the kit says when it has room (the sender's thread, or
    // the service, wrote it to the device). Looking again meanwhile would
    // only burn the processor the far end needs.
    if (!k && !dsr) idlewait(kIdleWait);
  }
  countstatus(kSenderCol, true, "Sending byte ", count);
  const bool failed = std::ferror(app.sendfile);
  const int err = errno;
  std::fclose(app.sendfile);
  app.sendfile = nullptr;
  if (failed) {
    // A file that cannot be read to its end must not look sent.
    message("Can't read %s: %s", shown.c_str(), std::strerror(err));
    return 2;
  }
  if (changed)
    message("%s changed while it was sent (announced %" PRId32 ", sent %" PRId32 ")", shown.c_str(),
            size, count);
  // What was sent reaches the line before the end, in either case, paced
  // by DSR as the rest was: a whole ring of it may still wait.
  for (;;) {
    if (serbufstate(app.port, SER_TXEMPTY) == 1) return changed ? 2 : 0;
    const KeyCode k = pollkey();
    if (isesc(k)) return 2;
    const bool dsr = dsrchanged() != 0;
    if (dsr) togglesuspend(app.port);
    if (!k && !dsr) idlewait(kIdleWait);
  }
}

int waitsender(char* name, int32_t& size) {
  status(kReceiverCol, false, "Waiting for sender...");
  for (;;) {
    const int16_t b = serread(app.port);
    if (b == DC1) break;
    const KeyCode k = pollkey();
    if (isesc(k)) return 3;
    if (b < 0 && !k) idlewait(kIdleWait);
  }
  serwrite(app.port, ACK);
  status(kReceiverCol, false, "%21s", "");
  if (const int n = receivestring(app.port, name, kNameSize); n < 0) {
    // A name that filled the buffer has no end: the buffer stays a text.
    if (n == -2) {
      name[kNameSize - 1] = 0;
      setreason("The sender's name did not end within %d bytes.", kNameSize);
    }
    return 3;
  }
  // Calls sent before the sender read our ACK arrive in front of the name.
  char* out = name;
  for (const char* in = name; *in; ++in)
    if (*in != DC1) *out++ = *in;
  *out = 0;

  // The name comes from the far end: it chooses what the file is called,
  // never where it lands.
  bool exists = false;
  int answer = 0;
  if (const char* refused = localname(name)) {
    message("%s", refused);
    answer = 3;
  } else if (preparefile(name, exists) != 0) {
    answer = 3;
  } else if (exists) {
    answer = askoverwrite(name);
  }
  if (answer == 3) {
    abandonfile(name);
    serwrite(app.port, NAK);
    return 3;
  }
  serwrite(app.port, ACK);

  char sizetext[kSizeTextSize];
  if (const int n = receivestring(app.port, sizetext, kSizeTextSize); n < 0) {
    if (n == -2) setreason("The sender's size did not end within %d bytes.", kSizeTextSize);
    abandonfile(name);
    return 3;
  }
  if (!isdecimal(sizetext)) {
    message("Refused the sender's size \"%s\": it is no decimal number.",
            shownname(sizetext).c_str());
    abandonfile(name);
    serwrite(app.port, NAK);
    return 3;
  }
  // A minus is a negative size, also before a zero: no sender writes "-0".
  if (sizetext[0] == '-') {
    setreason("The sender cannot read its file (it announced the size %s).", sizetext);
    abandonfile(name);
    serwrite(app.port, NAK);
    return -1;
  }
  const int64_t value = decimalvalue(sizetext);
  if (value > INT32_MAX) {
    message("Refused the sender's size \"%s\": it is larger than %" PRId32 ".", sizetext,
            INT32_MAX);
    abandonfile(name);
    serwrite(app.port, NAK);
    return 3;
  }
  size = int32_t(value);
  serwrite(app.port, ACK);
  return 0;
}

int askoverwrite(const char* name) {
  if (headless()) {
    message("%s already exists.  Kept: no keyboard to ask.", shownname(name).c_str());
    return 3;
  }
  setcursor(app.messagerow, kMessageCol);
  conputs(shownname(name).c_str());
  conputs(" already exists.  Overwrite <Y/N> ?");
  nextmessagerow();
  for (;;) {
    const int a = askyesno("no.hlp");
    if (a == 1) return 0;
    if (a == 0) return 3;
  }
}

int receivefiledata(const char* name, int32_t size) {
  app.capturefile = openreceived(name);
  if (!app.capturefile) return 3;
  const std::string shown = shownname(name);
  message("Receiving %s", shown.c_str());
  int64_t total = 0;
  int64_t flushedat = quolan::clock().now();
  bool unflushed = false;
  int result;
  uint8_t block[kRxSize];
  for (;;) {
    const KeyCode k = pollkey();
    if (isesc(k)) {
      result = 3;
      break;
    }
    const int n = uint16_t(serrxcount(app.port));
    rxflowstep(n, fliprts, flipdtr);
    // Bytes past the announced count are none of the file's: they stay
    // where they are, unread. (A ring found empty is read from the device
    // on the way: so the count may exceed what was waiting.)
    const int32_t got = serreadblock(
        app.port, block, int32_t(std::min<int64_t>(kRxSize, std::max<int64_t>(0, size - total))));
    if (got == SER_NODEVICE) {
      message("COM%d: the device has gone", app.port + 1);
      result = 3;
      break;
    }
    const int take = std::max<int32_t>(0, got);
    bool writefailed =
        take > 0 && std::fwrite(block, 1, size_t(take), app.capturefile) != size_t(take);
    total += take;
    unflushed = unflushed || take > 0;
    countstatus(kReceiverCol, false, "Receiving byte ", total);
    // Whoever watches the file sees it grow, and a pause of the sender
    // leaves nothing in the buffer.
    if (!writefailed && unflushed && quolan::clock().now() - flushedat >= kFlushEvery) {
      writefailed = std::fflush(app.capturefile) != 0;
      flushedat = quolan::clock().now();
      unflushed = false;
    }
    if (writefailed) {
      message("Can't write %s: %s", shown.c_str(), std::strerror(errno));
      result = 3;
      break;
    }
    if (total >= size) {
      result = 0;
      break;
    }
    if (take == 0 && !k) idlewait(kIdleWait);
  }
  countstatus(kReceiverCol, true, "Receiving byte ", total);
  // A file that did not reach the disk whole is no success.
  const bool closefailed = std::fclose(app.capturefile) != 0;
  app.capturefile = nullptr;
  if (closefailed && result == 0) {
    message("Can't write %s: %s", shown.c_str(), std::strerror(errno));
    result = 3;
  }
  return result;
}

void settransferrate(long rate) { transferrate = rate; }

TransferResult filetransfer(int letter, char* name, int port) {
  app.port = int16_t(port);
  laststatus[0] = 0;
  laststatusat = -kStatusEvery;
  endreason[0] = 0;
  const bool sender = letter == 'T' || letter == 't';
  if (!sender && letter != 'R' && letter != 'r') {
    // A usage error leaves the port alone.
    message("Try it again this way:  QUOLAN T (or R) FILENAME COM\n");
    return 0;
  }
  // Only the sender's name is a file of this side to look at.
  int32_t size = 0;
  const int missing = sender ? opensendfile(name, size) : 0;
  char sizetext[20];
  std::snprintf(sizetext, sizeof sizetext, "%" PRId32, size);

  const int16_t open =
      asiopen(port, 3, kRxSize, kTxSize, transferrate, 0, 1, 8, app.dtrstate, app.rtsstate);
  // Taken now: the line toggles below fail on a port that did not open,
  // with reasons of their own.
  if (open != 0) setreason("%s", serreason());
  app.suspended = 0;
  app.flowhold = 0;
  if (app.rtsstate == 0) fliprts(port);
  if (app.dtrstate == 0) flipdtr(port);

  if (open != 0) {
    dropsendfile();
    return open;
  }
  if (sender) {
    if (missing) return 1;
    const std::string told = wirename(name);
    if (told != name)
      message("Sent as %s (a name of at most %d bytes)", shownname(told.c_str()).c_str(),
              kNameSize - 1);
    if (const int r = waitreceiver(told.c_str(), sizetext)) {
      dropsendfile();
      return TransferResult(r);
    }
    if (size < 0) {
      // Only a receiver that does not follow the protocol takes it.
      dropsendfile();
      setreason("The receiver took the size %s: there is no file to send.", sizetext);
      return 2;
    }
    return TransferResult(sendfiledata(name, size));
  }
  int32_t announced = 0;
  if (const int r = waitsender(name, announced)) return TransferResult(r);
  return TransferResult(receivefiledata(name, announced));
}
