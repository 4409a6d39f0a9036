// The trace of the line: every byte each way, every change of the modem
// lines, the line settings, holds, errors, unplug and return, stamped with
// the kit's time where it happens and written to a text file by a thread of
// its own. Recording costs a lock and a copy into memory, never a system
// call: a device call is never held up by the file. The recorder has its
// own lock and calls nothing of the kit, so it may be called with or
// without the kit's lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quolan::trace {

// Whether a trace is being recorded. Cheap enough for every device call
// (one load, inline): the callers build nothing when off.
inline bool on();

// Bytes moved by one device call at `t` (kit time, ns), sent or received.
void bytes(int port, bool sent, const uint8_t* data, size_t n, int64_t t);
// One event of a port at `t`: its words as the trace shows them ("RTS on").
void event(int port, int64_t t, std::string_view words);

// Record to `fd` (a regular file opened for appending), times counted from
// `t0`; the header names the wall-clock time. The writer thread starts.
// `capacity`: bytes of events held in memory before they are lost;
// `onfail`, called once on the writer's thread when the file fails, wakes
// whoever shows the failure.
constexpr size_t kDefaultCapacity = 16u << 20;
void start(int fd, int64_t t0, size_t capacity = kDefaultCapacity, void (*onfail)() = nullptr);
// Write out everything recorded, stop the writer and close the file.
void stop();
// Why the file could not be written, or "" while it goes well (set once).
const char* failure();
// Events lost for want of room so far (for tests and benchmarks).
uint64_t lostcount();

// A byte run line holds at most this many bytes; a pause longer than the
// gap between two device calls of one direction starts a new line.
constexpr size_t kLineBytes = 16;
constexpr int64_t kGapNs = 10'000'000;

// Ports a trace tells apart (a power of two; the port number is masked).
constexpr int kPorts = 32;

// The bytes of one port that lost events held, each way: a "lost" line
// says them, and the offsets after it count them.
struct LostBytes {
  int port;
  uint64_t rx, tx;
};

// Text of the trace, made from events in order. The writer uses one; a
// test feeds one by hand.
class Formatter {
 public:
  explicit Formatter(int64_t t0 = 0) : t0_(t0) {}
  void bytes(int port, bool sent, const uint8_t* data, size_t n, int64_t t, std::string& out);
  void event(int port, int64_t t, std::string_view words, std::string& out);
  void lost(uint64_t count, const std::vector<LostBytes>& bytes, int64_t t, std::string& out);
  // End the byte line being filled.
  void flush(std::string& out);

 private:
  void line(std::string& out);
  void stamp(int64_t t, std::string& out) const;

  int64_t t0_;
  // The byte line being filled.
  bool open_ = false;
  int port_ = 0;
  bool sent_ = false;
  int64_t first_ = 0, last_ = 0;
  uint64_t offset_ = 0;
  uint8_t run_[kLineBytes];
  size_t fill_ = 0;
  uint64_t offsets_[kPorts][2] = {};
};

// The first line of a trace (or of a new part of one): the wall-clock time
// of the start, local with its offset from UTC.
std::string header(long long unixseconds);

// The recorder behind the calls above: the events in memory, the writer
// thread that formats them into the file, what was lost, and whether it
// records. One for the program, owned by the trace's file; declared here
// only so that on() reads its flag inline.
class Recorder {
 public:
  enum Kind : uint8_t { kReceived, kSent, kEvent, kLost };
  bool on() const { return recording_.load(std::memory_order_relaxed); }
  void record(Kind kind, int port, int64_t t, const void* data, size_t len);
  void start(int file, int64_t t0, size_t cap, void (*onfail)());
  void stop();
  const char* failure() const { return failed_.load() ? why_ : ""; }
  uint64_t lostcount();

 private:
  size_t lostsize() const;
  void putlost(int64_t t);
  void fail(int err);
  void writeout(std::string& out);
  void format(const std::vector<uint8_t>& from, Formatter& f, std::string& out);
  void run();

  // Read by every device call, written at start and stop: apart from the
  // lock and the buffer, which every recorded event writes.
  alignas(64) std::atomic<bool> recording_{false};
  alignas(64) std::mutex lock_;
  std::condition_variable wakeup_;
  std::vector<uint8_t> buffer_;  // under `lock_`
  size_t capacity_ = 0;
  uint64_t lost_ = 0;                   // since the last "lost" event was recorded
  uint64_t lostbytes_[kPorts][2] = {};  // of those, by port and direction
  uint64_t losttotal_ = 0;
  int64_t latest_ = INT64_MIN;  // times never go back, whichever thread stamps
  bool stopping_ = false;
  bool woken_ = false;
  bool idle_ = false;  // the writer waits for a first event, without a timer
  std::thread* writer_ = nullptr;
  int fd_ = -1;
  int64_t origin_ = 0;

  std::atomic<bool> failed_{false};
  char why_[160];
  void (*failhook_)() = nullptr;
};

extern Recorder recorder;

inline bool on() { return recorder.on(); }

}  // namespace quolan::trace
