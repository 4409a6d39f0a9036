/*
 * Events from any thread are appended as binary records to one bounded buffer under a lock; a
 * writer thread swaps that buffer with its own empty one, turns the records into text outside the
 * lock and writes them to the file. Events that find no room are only counted, by port and
 * direction, and a later record stands for them and moves the byte offsets on. Starting ends any
 * earlier recording first; stopping lets the writer drain the buffer before the file is closed.
 */
#include "serial/trace/trace.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"

namespace quolan::trace {

Recorder recorder;

namespace {

using Kind = Recorder::Kind;
using enum Recorder::Kind;

// One event in the memory buffer: this head, then `len` bytes (the data
// or the words; for `lost` the count, then a LostEntry for each port whose
// bytes were lost).
struct Head {
  int64_t t;
  uint32_t len;
  uint8_t kind;
  uint8_t port;
  uint16_t unused;
};

#pragma pack(push, 1)
// Packed to 17 bytes; record sizes and the reading loop both step by sizeof, so entries follow
// each other without padding.
struct LostEntry {
  uint8_t port;
  uint64_t rx, tx;
};
#pragma pack(pop)

// Records are laid end to end with no alignment, which is why heads are copied in and out with
// memcpy and never read in place.
void put(std::vector<uint8_t>& to, Kind kind, int port, int64_t t, const void* data, size_t len) {
  const Head h{t, uint32_t(len), kind, uint8_t(port), 0};
  const size_t at = to.size();
  to.resize(at + sizeof h + len);
  std::memcpy(to.data() + at, &h, sizeof h);
  if (len) std::memcpy(to.data() + at + sizeof h, data, len);
}

}  // namespace

// The body of the "lost" event that stands for what was lost since the
// last one.
size_t Recorder::lostsize() const {
  // With losses on two ports this gives 8 + 2 * 17 = 42 bytes. It must count the same ports as
  // putlost, since record reserves room by it.
  size_t n = sizeof lost_;
  for (const auto& ways : lostbytes_) n += ways[0] || ways[1] ? sizeof(LostEntry) : 0;
  return n;
}

// Under `lock_`: record the lost event, if there is one.
void Recorder::putlost(int64_t t) {
  if (!lost_) return;
  uint8_t body[sizeof lost_ + kPorts * sizeof(LostEntry)];
  std::memcpy(body, &lost_, sizeof lost_);
  size_t len = sizeof lost_;
  for (int p = 0; p < kPorts; ++p) {
    if (!lostbytes_[p][0] && !lostbytes_[p][1]) continue;
    const LostEntry e{uint8_t(p), lostbytes_[p][0], lostbytes_[p][1]};
    std::memcpy(body + len, &e, sizeof e);
    len += sizeof e;
  }
  // The record's own port is a dummy 0: each entry names its port. Counts are cleared after it, so
  // the next record covers only newer losses.
  put(buffer_, kLost, 0, t, body, len);
  lost_ = 0;
  std::memset(lostbytes_, 0, sizeof lostbytes_);
}

void Recorder::record(Kind kind, int port, int64_t t, const void* data, size_t len) {
  std::lock_guard g(lock_);
  // Checked again under the lock: stop clears the flag under it too, so no event can land after
  // the writer's last swap.
  if (!on()) return;
  // Threads take their times before they get the lock, so a stamp may be older than the last one:
  // 500 after 700 is recorded as 700.
  t = std::max(t, latest_);
  latest_ = t;
  // A pending lost record and the new event fit together or not at all, so the gap is always told
  // before the event that follows it.
  const size_t need = sizeof(Head) + len + (lost_ ? sizeof(Head) + lostsize() : 0);
  if (buffer_.size() + need > capacity_) {
    ++lost_;
    ++losttotal_;
    // The offsets of what comes after count these bytes.
    if (kind == kReceived || kind == kSent) lostbytes_[port & (kPorts - 1)][kind == kSent] += len;
    return;
  }
  putlost(t);
  put(buffer_, kind, port, t, data, len);
  // The first event ends the writer's untimed wait and starts its one-second one, so later events
  // join the same batch.
  if (idle_) {
    idle_ = false;
    wakeup_.notify_one();
  }
  // The writer sleeps up to a second; a quarter full is worth waking it.
  if (!woken_ && buffer_.size() >= capacity_ / 4) {
    woken_ = true;
    wakeup_.notify_one();
  }
}

void Recorder::fail(int err) {
  if (failed_.load()) return;
  // The reason is written before the flag is set: failure() reads the text only once it sees the
  // flag.
  std::snprintf(why_, sizeof why_, "%s", std::strerror(err));
  failed_.store(true);
  recording_.store(false);
  if (failhook_) failhook_();
}

// Everything, or nothing more once the file fails.
void Recorder::writeout(std::string& out) {
  // A short write goes on from `done`. EAGAIN is retried after 1 ms, up to 99 times in one call,
  // and a write of 0 bytes counts as a full disk. After a failure the remaining text is dropped.
  size_t done = 0;
  int stalls = 0;
  while (done < out.size() && !failed_.load()) {
    const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && errno == EAGAIN && ++stalls < 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      fail(n < 0 ? errno : ENOSPC);
    }
  }
  out.clear();
}

void Recorder::format(const std::vector<uint8_t>& from, Formatter& f, std::string& out) {
  constexpr size_t kChunk = 1u << 20;
  for (size_t at = 0; at + sizeof(Head) <= from.size();) {
    Head h;
    std::memcpy(&h, from.data() + at, sizeof h);
    const uint8_t* body = from.data() + at + sizeof h;
    at += sizeof h + h.len;
    switch (h.kind) {
      case kReceived:
      case kSent:
        f.bytes(h.port, h.kind == kSent, body, h.len, h.t, out);
        break;
      case kEvent:
        f.event(h.port, h.t, std::string_view(reinterpret_cast<const char*>(body), h.len), out);
        break;
      default: {
        uint64_t n;
        std::memcpy(&n, body, sizeof n);
        std::vector<LostBytes> bytes;
        // A 42-byte body gives entries at 8 and 25; a body of 8 bytes gives none, when only events
        // without data were lost.
        for (size_t k = sizeof n; k + sizeof(LostEntry) <= h.len; k += sizeof(LostEntry)) {
          LostEntry e;
          std::memcpy(&e, body + k, sizeof e);
          bytes.push_back({e.port, e.rx, e.tx});
        }
        f.lost(n, bytes, h.t, out);
      }
    }
    if (out.size() >= kChunk) writeout(out);
  }
}

void Recorder::run() {
  std::vector<uint8_t> mine;
  // As large as the recorders' buffer, so that after a swap they still append without allocating
  // under the lock.
  mine.reserve(capacity_);
  // The header goes out with the first batch, or at stop when no event came.
  std::string out = header(std::time(nullptr));
  Formatter f(origin_);
  for (;;) {
    bool end;
    {
      std::unique_lock lk(lock_);
      // Nothing to write costs nothing: no wake-up until something comes.
      if (buffer_.empty() && !stopping_) {
        idle_ = true;
        wakeup_.wait(lk, [this] { return !idle_ || stopping_; });
        idle_ = false;
      }
      wakeup_.wait_for(lk, std::chrono::seconds(1), [this] { return woken_ || stopping_; });
      woken_ = false;
      end = stopping_;
      // Losses still pending have no later event to carry them, so they are recorded here.
      if (end) putlost(latest_);
      std::swap(buffer_, mine);
    }
    format(mine, f, out);
    mine.clear();
    // A line left open would wait for bytes that may never come.
    f.flush(out);
    writeout(out);
    if (end) return;
  }
}

void Recorder::start(int file, int64_t t0, size_t cap, void (*onfail)()) {
  // Joins an earlier writer before the fields it reads without the lock, such as `fd_`, are
  // changed.
  stop();
  std::lock_guard g(lock_);
  fd_ = file;
  origin_ = t0;
  latest_ = t0;
  capacity_ = cap;
  buffer_.clear();
  buffer_.reserve(cap);
  lost_ = losttotal_ = 0;
  std::memset(lostbytes_, 0, sizeof lostbytes_);
  stopping_ = woken_ = false;
  failed_.store(false);
  why_[0] = 0;
  failhook_ = onfail;
  recording_.store(true);
  writer_ = new std::thread(&Recorder::run, this);
}

void Recorder::stop() {
  if (!writer_) return;
  {
    std::lock_guard g(lock_);
    recording_.store(false);
    stopping_ = true;
    wakeup_.notify_one();
  }
  // Joined with the lock released, since the writer needs it for its last batch; the file is
  // closed only after that.
  writer_->join();
  delete writer_;
  writer_ = nullptr;
  ::close(fd_);
  fd_ = -1;
}

uint64_t Recorder::lostcount() {
  std::lock_guard g(lock_);
  return losttotal_;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// `v` in decimal, right-aligned in `width` columns.
void decimal(std::string& out, uint64_t v, size_t width) {
  // The largest 64-bit value has 20 digits. They are made last first, then appended in reverse; a
  // number wider than `width` is written whole.
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  if (n < width) out.append(width - n, ' ');
  while (n) out.push_back(digits[--n]);
}

void portname(std::string& out, int port) {
  out += " COM";
  decimal(out, uint64_t(port) + 1, 0);
  out.push_back(' ');
}

}  // namespace

void bytes(int port, bool sent, const uint8_t* data, size_t n, int64_t t) {
  if (n) recorder.record(sent ? kSent : kReceived, port, t, data, n);
}

void event(int port, int64_t t, std::string_view words) {
  recorder.record(kEvent, port, t, words.data(), words.size());
}

void start(int file, int64_t t0, size_t cap, void (*onfail)()) {
  recorder.start(file, t0, cap, onfail);
}

void stop() { recorder.stop(); }

const char* failure() { return recorder.failure(); }

uint64_t lostcount() { return recorder.lostcount(); }

void Formatter::stamp(int64_t t, std::string& out) const {
  // Nanoseconds to whole microseconds: 1,234,567 after the start shows as 1234, and a time before
  // the start as 0.
  decimal(out, uint64_t(std::max<int64_t>(0, t - t0_) / 1000), 10);
}

void Formatter::line(std::string& out) {
  open_ = false;
  stamp(first_, out);
  portname(out, port_);
  out += sent_ ? "tx " : "rx ";
  decimal(out, offset_, 8);
  // The hex and text columns built in place: one append, not one a byte.
  char cols[1 + kLineBytes * 3 + 3 + kLineBytes * 4 + 2];
  // At worst all 16 bytes are escaped as four characters: 1 + 48 + 3 + 64 + 2 = 118, the size of
  // `cols`.
  char* w = cols;
  *w++ = ' ';
  // Runs over all 16 columns, filled or not, so the text column of a short line stays aligned.
  for (size_t i = 0; i < kLineBytes; ++i) {
    *w++ = ' ';
    *w++ = i < fill_ ? kHex[run_[i] >> 4] : ' ';
    *w++ = i < fill_ ? kHex[run_[i] & 15] : ' ';
  }
  *w++ = ' ';
  *w++ = ' ';
  *w++ = '|';
  for (size_t i = 0; i < fill_; ++i) {
    const uint8_t b = run_[i];
    // The backslash and the bar are escaped too, so neither can be taken for an escape or the
    // column's end.
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '|') {
      *w++ = char(b);
    } else {
      *w++ = '\\';
      *w++ = 'x';
      *w++ = kHex[b >> 4];
      *w++ = kHex[b & 15];
    }
  }
  *w++ = '|';
  *w++ = '\n';
  out.append(cols, size_t(w - cols));
}

void Formatter::bytes(int port, bool sent, const uint8_t* data, size_t n, int64_t t,
                      std::string& out) {
  port &= kPorts - 1;
  // One line is open at a time for all ports, so another port, the other direction or a pause over
  // 10 ms closes it.
  if (open_ && (port != port_ || sent != sent_ || t - last_ > kGapNs)) line(out);
  while (n) {
    uint64_t& offset = offsets_[port][sent ? 1 : 0];
    if (!open_) {
      open_ = true;
      port_ = port;
      sent_ = sent;
      first_ = t;
      offset_ = offset;
      fill_ = 0;
    }
    // 20 bytes at offset 0 make a full line of 16, written at once, and an open line of 4 that
    // starts at offset 16.
    const size_t k = std::min(kLineBytes - fill_, n);
    std::memcpy(run_ + fill_, data, k);
    fill_ += k;
    data += k;
    n -= k;
    offset += k;
    last_ = t;
    if (fill_ == kLineBytes) line(out);
  }
}

void Formatter::flush(std::string& out) {
  if (open_) line(out);
}

void Formatter::event(int port, int64_t t, std::string_view words, std::string& out) {
  // The open byte line is older than this event, so it is written first.
  flush(out);
  stamp(t, out);
  portname(out, port & (kPorts - 1));
  // Words may carry a path or a reason from outside: a newline in one must
  // not fake a line, an escape must not reach whoever reads the trace.
  out += shownname(words);
  out.push_back('\n');
}

void Formatter::lost(uint64_t count, const std::vector<LostBytes>& bytes, int64_t t,
                     std::string& out) {
  flush(out);
  stamp(t, out);
  out += " lost ";
  decimal(out, count, 0);
  out += " events (";
  if (bytes.empty()) out += "no bytes";
  // If a port had received 32 bytes and 10 more were lost, its next rx line starts at offset 42.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const LostBytes& b = bytes[i];
    const int port = b.port & (kPorts - 1);
    out += i ? "; COM" : "COM";
    decimal(out, uint64_t(port) + 1, 0);
    out += " rx ";
    decimal(out, b.rx, 0);
    out += " bytes, tx ";
    decimal(out, b.tx, 0);
    out += " bytes";
    // The bytes after the gap keep their true place in the stream.
    offsets_[port][0] += b.rx;
    offsets_[port][1] += b.tx;
  }
  out += ")\n";
}

std::string header(long long unixseconds) {
  const time_t s = time_t(unixseconds);
  struct tm tm;
  localtime_r(&s, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &tm);
  return std::string("# quolan trace started ") + when + "; times in microseconds from then\n";
}

}  // namespace quolan::trace
