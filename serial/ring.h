// A byte ring shared by one producer and one consumer on different threads
// without a lock: the system's thread on one side, the kit's service on the
// other. Counters only grow; an index is a counter modulo the size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quolan {

class Ring {
 public:
  // False when the memory cannot be had.
  bool allocate(size_t size) {
    buf_.reset(new (std::nothrow) uint8_t[size]);
    size_ = buf_ ? size : 0;
    head_.store(0);
    tail_.store(0);
    peak_.store(0);
    return bool(buf_);
  }
  size_t size() const { return size_; }
  size_t count() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire); }
  size_t space() const { return size_ - count(); }
  bool empty() const { return count() == 0; }
  // The most bytes the ring has held since it was allocated.
  size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  // Producer side.
  bool push(uint8_t b) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (t - head_.load(std::memory_order_acquire) >= size_) return false;
    buf_[t % size_] = b;
    publish(t + 1);
    return true;
  }
  // The free run from the tail to the end of the buffer or to the head.
  uint8_t* writespan(size_t& len) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    const size_t free = size_ - size_t(t - head_.load(std::memory_order_acquire));
    const size_t at = t % size_;
    len = std::min(free, size_ - at);
    return buf_.get() + at;
  }
  void commit(size_t n) { publish(tail_.load(std::memory_order_relaxed) + n); }

  // Consumer side.
  int pop() {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == h) return -1;
    const uint8_t b = buf_[h % size_];
    head_.store(h + 1, std::memory_order_release);
    return b;
  }
  const uint8_t* readspan(size_t& len) const {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    const size_t used = size_t(tail_.load(std::memory_order_acquire) - h);
    const size_t at = h % size_;
    len = std::min(used, size_ - at);
    return buf_.get() + at;
  }
  void consume(size_t n) { head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

 private:
  void publish(uint64_t t) {
    tail_.store(t, std::memory_order_release);
    const size_t used = size_t(t - head_.load(std::memory_order_acquire));
    if (used > peak_.load(std::memory_order_relaxed)) peak_.store(used, std::memory_order_relaxed);
  }

  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<size_t> peak_{0};
};

}  // namespace quolan
