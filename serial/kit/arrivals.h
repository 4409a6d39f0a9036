// When received bytes came into the kit: marks of (how many bytes the
// receive ring had been given, the time of the read that brought the next
// ones), made by the side that fills the ring and read by the system's side
// for the bytes it takes out. One mark a device read, and none for a read at
// the time of the last one, so that a flood pays one small store a read and
// nothing a byte. Like the ring, one producer and one consumer without a
// lock; a mark is published before the bytes it stands for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quolan {

class ArrivalMarks {
 public:
  // Room for `n` marks, at most kMost. False when the memory cannot be had
  // (the kit then keeps no times).
  static constexpr size_t kMost = 8192;
  bool allocate(size_t n) {
    size_t size = 1;
    while (size < n && size < kMost) size <<= 1;
    marks_.reset(new (std::nothrow) Mark[size]);
    mask_ = marks_ ? size - 1 : 0;
    head_.store(0);
    tail_.store(0);
    end_ = 0;
    last_ = INT64_MIN;
    return marks_ != nullptr;
  }

  // Producer: the bytes from the ring's count `offset` on came at `t`. A
  // full table (a consumer far behind) leaves them the time of the mark
  // before.
  void mark(uint64_t offset, int64_t t) {
    if (!marks_ || t == last_) return;
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) > mask_) return;
    marks_[tail & mask_] = {offset, t};
    tail_.store(tail + 1, std::memory_order_release);
    last_ = t;
  }

  // Consumer: a run from the ring's count `offset` on was taken out; the
  // times asked for next are of its bytes or later ones. The marks before
  // the one that covers `offset` are given back.
  void startrun(uint64_t offset) {
    if (!marks_) return;
    uint64_t h = head_.load(std::memory_order_relaxed);
    end_ = tail_.load(std::memory_order_acquire);
    while (h + 1 < end_ && marks_[(h + 1) & mask_].offset <= offset) ++h;
    head_.store(h, std::memory_order_release);
  }

  // Consumer: when the byte at the ring's count `offset` (in the last run)
  // came; -1 when no mark tells.
  int64_t at(uint64_t offset) const {
    uint64_t lo = head_.load(std::memory_order_relaxed), hi = end_;
    if (lo >= hi) return -1;
    // The last mark at or before `offset`: the marks are in order.
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (marks_[mid & mask_].offset <= offset)
        lo = mid;
      else
        hi = mid;
    }
    return marks_[lo & mask_].t;
  }

 private:
  struct Mark {
    uint64_t offset;
    int64_t t;
  };
  std::unique_ptr<Mark[]> marks_;
  size_t mask_ = 0;
  // The producer's.
  alignas(64) std::atomic<uint64_t> tail_{0};
  int64_t last_ = INT64_MIN;
  // The consumer's: the mark that covers the run's first byte, and the
  // marks made when the run was taken.
  alignas(64) std::atomic<uint64_t> head_{0};
  uint64_t end_ = 0;
};

}  // namespace quolan
