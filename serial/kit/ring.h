// A byte ring shared by one producer and one consumer on different threads
// without a lock: the system's thread on one side, the kit's service on the
// other. Counters only grow; the byte positions follow them.
//
// The rings are worked a byte at a time millions of times a second, so each
// side keeps to its own cache line: it remembers where the other side stood
// and looks at the other's counter again only when that memory says full
// (producer) or empty (consumer). Each side's calls come from one thread at
// a time (or under the kit's lock, which orders them).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quolan {

class alignas(64) Ring {
 public:
  // False when the memory cannot be had. A ring given a `stage` also has
  // that much room for the consumer to take its bytes out (see take()).
  bool allocate(size_t size, size_t stage = 0) {
    buf_.reset(new (std::nothrow) uint8_t[size]);
    stage_.reset(stage && buf_ ? new (std::nothrow) uint8_t[stage] : nullptr);
    size_ = buf_ && (!stage || stage_) ? size : 0;
    stagesize_ = stage_ ? stage : 0;
    head_.store(0);
    tail_.store(0);
    peak_.store(0);
    seenhead_ = seentail_ = 0;
    headat_ = tailat_ = 0;
    stageat_ = stageend_ = 0;
    return size_ == size;
  }
  size_t size() const { return size_; }
  // Exact from either side.
  size_t count() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
  }
  size_t space() const { return size_ - count(); }
  bool empty() const { return count() == 0; }
  // Bytes put in since it was allocated.
  uint64_t produced() const { return tail_.load(std::memory_order_acquire); }
  // Bytes taken out since it was allocated (the consumer's own count).
  uint64_t consumed() const { return head_.load(std::memory_order_relaxed); }
  // The most bytes the ring has held since it was allocated (as the producer
  // saw it: never more than the size).
  size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  // Producer side.
  // Exact: the remembered head can only be behind, so "room" is never wrong.
  bool full() {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (t - seenhead_ < size_) return false;
    seenhead_ = head_.load(std::memory_order_acquire);
    return t - seenhead_ >= size_;
  }
  bool push(uint8_t b) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (t - seenhead_ >= size_ && full()) return false;
    // Read before the byte is stored, which may alias them.
    const size_t at = tailat_;
    const uint64_t used = t + 1 - seenhead_;
    buf_[at] = b;
    tailat_ = at + 1 == size_ ? 0 : at + 1;
    tail_.store(t + 1, std::memory_order_release);
    if (used > peak_.load(std::memory_order_relaxed)) peak_.store(used, std::memory_order_relaxed);
    return true;
  }
  // As many of `n` bytes as there is room for, in order; the count.
  size_t pushblock(const uint8_t* in, size_t n) {
    size_t put = 0;
    for (int run = 0; run < 2 && put < n; ++run) {
      size_t len;
      uint8_t* w = writespan(len);
      len = std::min(len, n - put);
      if (len == 0) break;
      std::copy_n(in + put, len, w);
      commit(len);
      put += len;
    }
    return put;
  }
  // The free run from the tail to the end of the buffer or to the head.
  uint8_t* writespan(size_t& len) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    seenhead_ = head_.load(std::memory_order_acquire);
    len = std::min(size_ - size_t(t - seenhead_), size_ - tailat_);
    return buf_.get() + tailat_;
  }
  void commit(size_t n) {
    tailat_ += n;
    if (tailat_ >= size_) tailat_ -= size_;
    publish(tail_.load(std::memory_order_relaxed) + n);
  }

  // An empty ring's next bytes go to the front of its buffer, so that one
  // write into the free run can fill it. Both sides at once: only where
  // neither works on the ring meanwhile. False when the ring is not empty.
  bool rewind() {
    if (tail_.load(std::memory_order_relaxed) != head_.load(std::memory_order_relaxed))
      return false;
    tailat_ = headat_ = 0;
    return true;
  }

  // Consumer side.
  int pop() {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    if (h == seentail_) {
      seentail_ = tail_.load(std::memory_order_acquire);
      if (h == seentail_) return -1;
    }
    const uint8_t b = buf_[headat_];
    if (++headat_ == size_) headat_ = 0;
    head_.store(h + 1, std::memory_order_release);
    return b;
  }
  // Up to `n` of the waiting bytes, in order, into `out` (both runs of a
  // wrapped ring in one piece); they stay in the ring until consumed.
  size_t copyout(uint8_t* out, size_t n) {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    seentail_ = tail_.load(std::memory_order_acquire);
    n = std::min(n, size_t(seentail_ - h));
    const size_t first = std::min(n, size_ - headat_);
    std::copy_n(buf_.get() + headat_, first, out);
    std::copy_n(buf_.get(), n - first, out + first);
    return n;
  }
  // copyout() and consume() in one.
  size_t popblock(uint8_t* out, size_t n) {
    n = copyout(out, n);
    if (n) consume(n);
    return n;
  }
  void consume(size_t n) {
    headat_ += n;
    if (headat_ >= size_) headat_ -= size_;
    head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  }

  // A staged ring's consumer hands its bytes on in runs that cost the same
  // whether short or long (writes to a device): it takes the waiting bytes
  // out into a buffer of its own, in one piece, so that the producer can
  // fill the ring again while they wait to be handed on. Taken bytes no
  // longer count as in the ring; they are the consumer's until given up
  // with handed(). take() adds up to `n` more after those already taken and
  // returns how many it took.
  size_t take(size_t n) {
    if (stageat_ > 0) {
      std::copy(stage_.get() + stageat_, stage_.get() + stageend_, stage_.get());
      stageend_ -= stageat_;
      stageat_ = 0;
    }
    n = copyout(stage_.get() + stageend_, std::min(n, stagesize_ - stageend_));
    stageend_ += n;
    consume(n);
    return n;
  }
  size_t staged() const { return stageend_ - stageat_; }
  size_t stageroom() const { return stagesize_ - staged(); }
  const uint8_t* stagedspan(size_t& len) const {
    len = staged();
    return stage_.get() + stageat_;
  }
  void handed(size_t n) {
    stageat_ += n;
    if (stageat_ >= stageend_) stageat_ = stageend_ = 0;
  }

 private:
  void publish(uint64_t t) {
    tail_.store(t, std::memory_order_release);
    const size_t used = size_t(t - seenhead_);
    if (used > peak_.load(std::memory_order_relaxed)) peak_.store(used, std::memory_order_relaxed);
  }

  // Read by both sides, written only by allocate().
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
  // The producer's.
  alignas(64) std::atomic<uint64_t> tail_{0};
  uint64_t seenhead_ = 0;
  size_t tailat_ = 0;
  std::atomic<size_t> peak_{0};
  // The consumer's.
  alignas(64) std::atomic<uint64_t> head_{0};
  uint64_t seentail_ = 0;
  size_t headat_ = 0;
  std::unique_ptr<uint8_t[]> stage_;
  size_t stagesize_ = 0;
  size_t stageat_ = 0, stageend_ = 0;
};

}  // namespace quolan
