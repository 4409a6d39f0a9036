// The trace of the line: every byte each way, every change of the modem
// lines, the line settings, holds, errors, unplug and return, stamped with
// the kit's time where it happens and written to a text file by a thread of
// its own. Recording costs a lock and a copy into memory, never a system
// call: a device call is never held up by the file. The recorder has its
// own lock and calls nothing of the kit, so it may be called with or
// without the kit's lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quolan::trace {

extern std::atomic<bool> recording;
// Cheap enough for every device call: the callers build nothing when off.
inline bool on() { return recording.load(std::memory_order_relaxed); }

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

}  // namespace quolan::trace
