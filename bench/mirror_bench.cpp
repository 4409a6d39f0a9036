// The terminal mirror: bytes sent to the terminal and time per refresh for
// one changed cell and for a whole new page, through the real curses
// backend on a pty (a reader thread counts what arrives), and the page diff
// on its own.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "screen/curses_terminal.h"
#include "screen/mirror.h"

namespace {

using quolan::CursesTerminal;

// A pty whose other end is read and counted, as a terminal would take it.
class CountingPty {
 public:
  CountingPty() {
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::abort();
    reader_ = std::thread([this] { run(); });
  }
  ~CountingPty() {
    stop_ = true;
    reader_.join();
    close(master_);
    close(slave_);
  }
  int slave() const { return slave_; }
  // Bytes received so far, once nothing more is on its way.
  uint64_t settle() {
    uint64_t last;
    do {
      last = bytes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (bytes_ != last);
    return last;
  }

 private:
  void run() {
    char buf[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) bytes_ += uint64_t(n);
    }
  }
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread reader_;
};

// The real backend on a counting pty, as xterm-256color.
struct Rig {
  Rig() {
    CursesTerminal::Options o;
    o.infd = o.outfd = pty.slave();
    o.term = "xterm-256color";
    std::string error;
    term = CursesTerminal::open(o, error);
    if (!term) std::abort();
    fill(page, 'A', false);
    term->present(page, cursor);
  }
  // Every cell a character; with `mixed`, the attribute changes every few
  // cells as on the panel; box glyphs among the text.
  static void fill(ScreenBuffer& p, char first, bool mixed) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const int i = r * kCols + c;
        p.ch(r, c) = c % 20 == 0 ? 0xBA : uint8_t(first + i % 26);
        p.attr(r, c) = mixed && (c / 8) % 2 ? 0x1F : 0x17;
      }
  }
  CountingPty pty;
  std::unique_ptr<CursesTerminal> term;
  ScreenBuffer page{};
  quolan::CursorState cursor;
};

void report(benchmark::State& state, uint64_t bytes) {
  state.counters["bytes_per_refresh"] = double(bytes) / double(state.iterations());
}

void BM_RefreshOneCell(benchmark::State& state) {
  Rig rig;
  const uint64_t before = rig.pty.settle();
  for (auto _ : state) {
    rig.page.ch(12, 40) ^= 1;
    rig.term->present(rig.page, rig.cursor);
  }
  report(state, rig.pty.settle() - before);
}
BENCHMARK(BM_RefreshOneCell);

void BM_RefreshFullPage(benchmark::State& state) {
  Rig rig;
  const bool mixed = state.range(0) != 0;
  ScreenBuffer pages[2];
  Rig::fill(pages[0], 'a', mixed);
  Rig::fill(pages[1], 'A', mixed);
  const uint64_t before = rig.pty.settle();
  int which = 0;
  for (auto _ : state) {
    rig.term->present(pages[which], rig.cursor);
    which ^= 1;
  }
  report(state, rig.pty.settle() - before);
}
BENCHMARK(BM_RefreshFullPage)->ArgName("mixed_attributes")->Arg(0)->Arg(1);

void BM_RefreshUnchanged(benchmark::State& state) {
  Rig rig;
  const uint64_t before = rig.pty.settle();
  for (auto _ : state) rig.term->present(rig.page, rig.cursor);
  report(state, rig.pty.settle() - before);
}
BENCHMARK(BM_RefreshUnchanged);

void BM_PageDiff(benchmark::State& state) {
  ScreenBuffer sent{}, next{};
  Rig::fill(sent, 'A', true);
  next = sent;
  const int changes = int(state.range(0));
  for (int i = 0; i < changes; ++i) next.bytes[(i * 7919 % (kRows * kCols)) * 2] ^= 1;
  std::vector<quolan::CellRun> runs;
  for (auto _ : state) {
    quolan::pagediff(sent, next, runs);
    benchmark::DoNotOptimize(runs.data());
  }
  state.counters["runs"] = double(runs.size());
}
BENCHMARK(BM_PageDiff)->ArgName("changed_cells")->Arg(0)->Arg(1)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
