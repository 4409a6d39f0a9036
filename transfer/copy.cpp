#include "transfer/copy.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/rxflow.h"
#include "base/text.h"
#include "serial/serial.h"
#include "transfer/receivename.h"

namespace quolan {

namespace {

constexpr int DC1 = 0x11;
constexpr int ACK = 0x06;
constexpr int NAK = 0x15;

// The sender calls about once a second (18 ticks of the 18.2 Hz clock): a
// waiting receiver answers within a second, and the calls sent before the
// answer is read, which arrive in front of the name and take room of it,
// stay few.
constexpr int kCallTicks = 18;

constexpr int kSizeTextSize = 15;

// A pass with nothing to do sleeps until a byte, a key or this deadline.
// The kit wakes the wait for every received byte and modem change; the
// deadline only bounds how late the room in a full transmit ring is seen.
constexpr int64_t kIdleWait = 50'000'000;
// What arrived reaches the disk at least this often, as the display's
// capture does: a watcher of the file sees it grow.
constexpr int64_t kFlushEvery = 1'000'000'000;

// The sender hands the kit this much of the file a call: a device that
// takes it at once writes it in one call, and one with a queue of its own
// takes no more than the kit keeps short (the rest fills the transmit ring,
// which a hold holds back). A pass still looks at DSR before each run.
constexpr int kSendRun = 4096;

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

}  // namespace

FileCopy::FileCopy(const TransferLine& line, TransferSink& sink, TransferWaits& waits)
    : line_(line), sink_(sink), waits_(waits) {}

void FileCopy::setreason(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(reason_, sizeof reason_, format, ap);
  va_end(ap);
}

void FileCopy::message(const char* format, ...) {
  // Room for a name of the far end with every byte escaped.
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink_.message(text);
}

void FileCopy::status(bool last, const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink_.status(last, text);
}

// The progress line, `label` and the count: shown every 250 bytes of a send
// and on every pass of a receive, so put together without the formatter.
void FileCopy::countstatus(bool last, const char* label, int64_t count) {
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
  sink_.status(last, text);
}

void FileCopy::fliprts() {
  line_.rtsstate = line_.rtsstate ? 0 : 1;
  sersetrts(line_.port, line_.rtsstate);
}

void FileCopy::flipdtr() {
  line_.dtrstate = line_.dtrstate ? 0 : 1;
  sersetdtr(line_.port, line_.dtrstate);
}

// Hold or resume the port in both directions.
void FileCopy::togglehold() {
  if (line_.suspended) {
    line_.suspended = 0;
    serresume(line_.port, 3);
  } else {
    line_.suspended = 1;
    serhold(line_.port, 3);
  }
}

int FileCopy::dsrchanged() {
  const int16_t dsr = sermodem(line_.port, 0, SER_DSR);
  if (dsr == line_.dsrstate) return 0;
  line_.dsrstate = dsr;
  return 2;
}

int FileCopy::sendstring(const char* text) {
  int count = 0;
  for (;;) {
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) return -1;
    if (serbufstate(line_.port, SER_TXFULL) == 0) {
      const uint8_t c = uint8_t(text[count]);
      serwrite(line_.port, c);
      ++count;
      if (c == 0) return count;
    } else if (k == TransferKey::none) {
      waits_.idle(kIdleWait);
    }
  }
}

int FileCopy::waitreply() {
  for (;;) {
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) return 2;
    const int16_t b = serread(line_.port);
    if (b == ACK) return 0;
    if (b == NAK) return 3;
    if (b < 0 && k == TransferKey::none) waits_.idle(kIdleWait);
  }
}

int FileCopy::receivestring(char* buffer, int max) {
  int i = 0;
  for (;;) {
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) return -1;
    const int16_t b = serread(line_.port);
    if (b < 0) {
      if (k == TransferKey::none) waits_.idle(kIdleWait);
      continue;
    }
    buffer[i] = char(b);
    if (b == 0) return i;
    if (++i >= max) return -2;
  }
}

int FileCopy::waitreceiver(const char* name, const char* sizetext) {
  status(false, "Waiting for receiver...");
  for (bool answered = false; !answered;) {
    serwrite(line_.port, DC1);
    // The answer is taken as it comes; the call goes again about once a
    // second. (Calls the receiver read after its ACK are dropped there.)
    const int64_t again = tickstart(tickindex(clock().now()) + kCallTicks);
    for (;;) {
      const int16_t b = serread(line_.port);
      if (b == ACK) {
        answered = true;
        break;
      }
      if (b == NAK) {
        setreason("The receiver refused the call.");
        return 3;
      }
      const TransferKey k = waits_.key();
      if (k == TransferKey::esc) return 2;
      const int64_t left = again - clock().now();
      if (left <= 0) break;
      if (b < 0 && k == TransferKey::none) waits_.idle(std::min(left, kIdleWait));
    }
  }
  if (sendstring(name) < 0) return 2;
  if (const int r = waitreply()) {
    if (r == 3) setreason("The receiver refused the name.");
    return r;
  }
  if (sendstring(sizetext) < 0) return 2;
  const int r = waitreply();
  if (r == 3) setreason("The receiver refused the size %s.", sizetext);
  return r;
}

int FileCopy::sendfiledata(const char* name, int32_t size) {
  const std::string shown = shownname(name);
  std::string why;
  line_.sendfile = sendfile_.take(name, why);
  if (!line_.sendfile) {
    message("%s", why.c_str());
    return 1;
  }
  FILE* const file = line_.sendfile;
  // The stream reads through sendfile_'s buffer: it ends with the data.
  const auto closefile = [&] {
    std::fclose(file);
    line_.sendfile = nullptr;
  };
  status(false, "%23s", "");
  message("Opening %s to send\n", shown.c_str());
  dsrchanged();
  int32_t count = 0;  // bytes queued
  int32_t taken = 0;  // bytes read from the file
  bool changed = false;
  uint8_t run[kSendRun];
  int runat = 0, runend = 0;
  for (;;) {
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) {
      countstatus(true, "Sending byte ", count);
      closefile();
      return 2;
    }
    // A hold comes before anything more is queued.
    const bool dsr = dsrchanged() != 0;
    if (dsr) togglehold();
    if (runat == runend) {
      runat = 0;
      runend = int(readannounced(file, run, kSendRun, int64_t(size) - taken, changed));
      taken += runend;
      if (runend == 0) break;
    }
    const int32_t n = serwriteblock(line_.port, run + runat, runend - runat);
    if (n == SER_NODEVICE) {
      countstatus(true, "Sending byte ", count);
      message("COM%d: the device has gone", line_.port + 1);
      closefile();
      return 2;
    }
    if (n > 0) {
      runat += n;
      if ((count + n) / 250 != count / 250)
        countstatus(false, "Sending byte ", (count + n) / 250 * 250);
      count += n;
      continue;
    }
    // A full ring: the kit says when it has room (the sender's thread, or
    // the service, wrote it to the device). Looking again meanwhile would
    // only burn the processor the far end needs.
    if (k == TransferKey::none && !dsr) waits_.idle(kIdleWait);
  }
  countstatus(true, "Sending byte ", count);
  const bool failed = std::ferror(file);
  const int err = errno;
  closefile();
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
    if (serbufstate(line_.port, SER_TXEMPTY) == 1) return changed ? 2 : 0;
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) return 2;
    const bool dsr = dsrchanged() != 0;
    if (dsr) togglehold();
    if (k == TransferKey::none && !dsr) waits_.idle(kIdleWait);
  }
}

int FileCopy::waitsender(char* name, int32_t& size) {
  status(false, "Waiting for sender...");
  for (;;) {
    const int16_t b = serread(line_.port);
    if (b == DC1) break;
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) return 3;
    if (b < 0 && k == TransferKey::none) waits_.idle(kIdleWait);
  }
  serwrite(line_.port, ACK);
  status(false, "%21s", "");
  if (const int n = receivestring(name, kCopyNameSize); n < 0) {
    // A name that filled the buffer has no end: the buffer stays a text.
    if (n == -2) {
      name[kCopyNameSize - 1] = 0;
      setreason("The sender's name did not end within %d bytes.", kCopyNameSize);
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
  } else if (const std::string why = receivefile_.prepare(name, exists); !why.empty()) {
    message("%s", why.c_str());
    answer = 3;
  } else if (exists) {
    answer = askoverwrite(name);
  }
  if (answer == 3) {
    receivefile_.abandon(name);
    serwrite(line_.port, NAK);
    return 3;
  }
  serwrite(line_.port, ACK);

  char sizetext[kSizeTextSize];
  if (const int n = receivestring(sizetext, kSizeTextSize); n < 0) {
    if (n == -2) setreason("The sender's size did not end within %d bytes.", kSizeTextSize);
    receivefile_.abandon(name);
    return 3;
  }
  if (!isdecimal(sizetext)) {
    message("Refused the sender's size \"%s\": it is no decimal number.",
            shownname(sizetext).c_str());
    receivefile_.abandon(name);
    serwrite(line_.port, NAK);
    return 3;
  }
  // A minus is a negative size, also before a zero: no sender writes "-0".
  if (sizetext[0] == '-') {
    setreason("The sender cannot read its file (it announced the size %s).", sizetext);
    receivefile_.abandon(name);
    serwrite(line_.port, NAK);
    return -1;
  }
  const int64_t value = decimalvalue(sizetext);
  if (value > INT32_MAX) {
    message("Refused the sender's size \"%s\": it is larger than %" PRId32 ".", sizetext,
            INT32_MAX);
    receivefile_.abandon(name);
    serwrite(line_.port, NAK);
    return 3;
  }
  size = int32_t(value);
  serwrite(line_.port, ACK);
  return 0;
}

int FileCopy::askoverwrite(const char* name) {
  const std::string shown = shownname(name);
  switch (sink_.mayoverwrite(shown.c_str())) {
    case Overwrite::yes:
      return 0;
    case Overwrite::no:
      return 3;
    case Overwrite::nokeyboard:
      break;
  }
  message("%s already exists.  Kept: no keyboard to ask.", shown.c_str());
  return 3;
}

int FileCopy::receivefiledata(const char* name, int32_t size) {
  std::string why;
  line_.receivefile = receivefile_.take(name, why);
  if (!line_.receivefile) {
    message("%s", why.c_str());
    return 3;
  }
  FILE* const file = line_.receivefile;
  const std::string shown = shownname(name);
  message("Receiving %s", shown.c_str());
  int64_t total = 0;
  int64_t flushedat = clock().now();
  bool unflushed = false;
  int result;
  uint8_t block[kRxSize];
  for (;;) {
    const TransferKey k = waits_.key();
    if (k == TransferKey::esc) {
      result = 3;
      break;
    }
    const int n = uint16_t(serrxcount(line_.port));
    rxflow(
        n, line_.flowhold, line_.rtsstate, line_.dtrstate, [this] { fliprts(); },
        [this] { flipdtr(); });
    // Bytes past the announced count are none of the file's: they stay
    // where they are, unread. (A ring found empty is read from the device
    // on the way: so the count may exceed what was waiting.)
    const int32_t got = serreadblock(
        line_.port, block, int32_t(std::min<int64_t>(kRxSize, std::max<int64_t>(0, size - total))));
    if (got == SER_NODEVICE) {
      message("COM%d: the device has gone", line_.port + 1);
      result = 3;
      break;
    }
    const int take = std::max<int32_t>(0, got);
    bool writefailed = take > 0 && std::fwrite(block, 1, size_t(take), file) != size_t(take);
    total += take;
    unflushed = unflushed || take > 0;
    countstatus(false, "Receiving byte ", total);
    // Whoever watches the file sees it grow, and a pause of the sender
    // leaves nothing in the buffer.
    if (!writefailed && unflushed && clock().now() - flushedat >= kFlushEvery) {
      writefailed = std::fflush(file) != 0;
      flushedat = clock().now();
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
    if (take == 0 && k == TransferKey::none) waits_.idle(kIdleWait);
  }
  countstatus(true, "Receiving byte ", total);
  // A file that did not reach the disk whole is no success.
  const bool closefailed = std::fclose(file) != 0;
  line_.receivefile = nullptr;
  if (closefailed && result == 0) {
    message("Can't write %s: %s", shown.c_str(), std::strerror(errno));
    result = 3;
  }
  return result;
}

int FileCopy::run(bool sender, char* name, long rate) {
  reason_[0] = 0;
  // Only the sender's name is a file of this side to look at.
  int32_t size = 0;
  std::string why;
  const int missing = sender ? sendfile_.open(name, size, why) : 0;
  if (missing) setreason("%s", why.c_str());
  char sizetext[20];
  std::snprintf(sizetext, sizeof sizetext, "%" PRId32, size);

  const int16_t open =
      asiopen(line_.port, 3, kRxSize, kTxSize, rate, 0, 1, 8, line_.dtrstate, line_.rtsstate);
  // Taken now: the line toggles below fail on a port that did not open,
  // with reasons of their own.
  if (open != 0) setreason("%s", serreason());
  line_.suspended = 0;
  line_.flowhold = 0;
  if (line_.rtsstate == 0) fliprts();
  if (line_.dtrstate == 0) flipdtr();

  if (open != 0) {
    sendfile_.drop();
    return open;
  }
  if (sender) {
    if (missing) return 1;
    const std::string told = wirename(name, kCopyNameSize - 1);
    if (told != name)
      message("Sent as %s (a name of at most %d bytes)", shownname(told.c_str()).c_str(),
              kCopyNameSize - 1);
    if (const int r = waitreceiver(told.c_str(), sizetext)) {
      sendfile_.drop();
      return r;
    }
    if (size < 0) {
      // Only a receiver that does not follow the protocol takes it.
      sendfile_.drop();
      setreason("The receiver took the size %s: there is no file to send.", sizetext);
      return 2;
    }
    return sendfiledata(name, size);
  }
  int32_t announced = 0;
  if (const int r = waitsender(name, announced)) return r;
  return receivefiledata(name, announced);
}

}  // namespace quolan
