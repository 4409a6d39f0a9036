// The serial kit's costs in real time: bytes per second through a socat pty
// pair, CPU per MiB moved, the loopback plug's and the cable's pace, and what
// an open idle port costs (CPU and wake-ups of the service thread over 10 seconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "serial/serial.h"
#include "support/ptypair.h"
#include "support/serial_testing.h"

namespace {

using namespace std::chrono_literals;
using quolan::RealClock;

double cpuseconds() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int64_t monotonic() { return RealClock().now(); }

using quolan::test::PtyPair;

void report(benchmark::State& state, const quolan::SerialCounters& before, double cpu,
            double seconds, double mib) {
  const quolan::SerialCounters after = quolan::sercounters();
  state.counters["cpu_s"] = cpu;
  state.counters["seconds"] = seconds;
  state.counters["wakeups"] = double(after.wakeups - before.wakeups);
  state.counters["kicks"] = double(after.kicks - before.kicks);
  state.counters["notifies"] = double(after.notifies - before.notifies);
  if (mib > 0) {
    state.counters["MiB_per_s"] = mib / seconds;
    state.counters["cpu_s_per_MiB"] = cpu / mib;
    state.counters["wakeups_per_MiB"] = double(after.wakeups - before.wakeups) / mib;
    state.counters["kicks_per_MiB"] = double(after.kicks - before.kicks) / mib;
  }
}

// One way through the pair: port 0 sends, port 1 receives; the loop polls
// as the system's loops do, sleeping in the clock's wait when idle; a byte
// a call, or (runs) the ring's worth a call.
void ptythroughput(benchmark::State& state, bool runs) {
  PtyPair pair;
  if (!pair.start()) {
    state.SkipWithError("socat did not start");
    return;
  }
  quolan::serreset();
  quolan::sermap(0, pair.a);
  quolan::sermap(1, pair.b);
  asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1);
  asiopen(1, 3, 4000, 500, 9600, 0, 1, 8, 1, 1);
  const size_t total = size_t(state.range(0)) << 20;
  for (auto _ : state) {
    const auto before = quolan::sercounters();
    const double cpu0 = cpuseconds();
    const int64_t t0 = monotonic();
    size_t sent = 0, got = 0;
    while (got < total) {
      bool moved = false;
      if (runs) {
        uint8_t out[500], in[4000];
        const size_t n = std::min<size_t>(sizeof out, total - sent);
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(sent + i);
        const int32_t put = n ? serwriteblock(0, out, int32_t(n)) : 0;
        sent += size_t(std::max(0, put));
        const int32_t r = serreadblock(1, in, sizeof in);
        for (int32_t i = 0; i < r; ++i, ++got)
          if (in[i] != uint8_t(got)) state.SkipWithError("a byte came out wrong");
        moved = put > 0 || r > 0;
      } else {
        while (sent < total && serbufstate(0, 6) == 0) serwrite(0, uint8_t(sent++)), moved = true;
        for (int c; (c = serread(1)) >= 0; ++got) {
          if (uint8_t(c) != uint8_t(got)) state.SkipWithError("a byte came out wrong");
          moved = true;
        }
      }
      if (!moved) quolan::clock().waituntil(quolan::clock().now() + 1'000'000, true);
    }
    const double seconds = double(monotonic() - t0) / 1e9;
    report(state, before, cpuseconds() - cpu0, seconds, double(total) / (1 << 20));
    state.SetIterationTime(seconds);
  }
  quolan::serreset();
}
void BM_PtyThroughput(benchmark::State& state) { ptythroughput(state, false); }
BENCHMARK(BM_PtyThroughput)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PtyThroughputRuns(benchmark::State& state) { ptythroughput(state, true); }
BENCHMARK(BM_PtyThroughputRuns)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A lone typed byte: from serwrite (or, for the peer, a plain write on the
// same kind of pair) until the far end's read returns it, 1000 times, each
// after 2 ms of quiet so the service is asleep. p50 and p99 in microseconds.
void keylatency(benchmark::State& state, bool kit) {
  PtyPair pair;
  if (!pair.start()) {
    state.SkipWithError("socat did not start");
    return;
  }
  quolan::serreset();
  int near = -1;
  if (kit) {
    quolan::sermap(0, pair.a);
    asiopen(0, 3, 4000, 500, 115200, 0, 1, 8, 1, 1);
  } else {
    near = open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  const int far = open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  for (auto _ : state) {
    std::vector<double> us;
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_for(2ms);
      const int64_t t0 = monotonic();
      const uint8_t b = 'k';
      if (kit)
        serwrite(0, b);
      else if (write(near, &b, 1) != 1)
        state.SkipWithError("write failed");
      uint8_t got;
      for (;;) {
        pollfd p{far, POLLIN, 0};
        poll(&p, 1, 1000);
        if (read(far, &got, 1) == 1) break;
      }
      us.push_back(double(monotonic() - t0) / 1e3);
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.SetIterationTime(us[us.size() / 2] / 1e6);
  }
  close(far);
  if (near >= 0) close(near);
  quolan::serreset();
}
void BM_KeyLatencyKit(benchmark::State& state) { keylatency(state, true); }
BENCHMARK(BM_KeyLatencyKit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_KeyLatencyRawPair(benchmark::State& state) { keylatency(state, false); }
BENCHMARK(BM_KeyLatencyRawPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// An open port that nothing happens on, for 10 seconds.
void idle(benchmark::State& state, const std::string& spec) {
  quolan::serreset();
  quolan::sermap(0, spec);
  if (asiopen(0, 3, 4000, 500, 9600, 0, 1, 8, 1, 1) != 0) {
    state.SkipWithError(serreason());
    return;
  }
  std::this_thread::sleep_for(100ms);
  for (auto _ : state) {
    const auto before = quolan::sercounters();
    const double cpu0 = cpuseconds();
    const int64_t t0 = monotonic();
    // The system's own idle wait, as the Communication Display sleeps.
    while (monotonic() - t0 < 10'000'000'000LL)
      quolan::clock().waituntil(t0 + 10'000'000'000LL, true);
    const double seconds = double(monotonic() - t0) / 1e9;
    report(state, before, cpuseconds() - cpu0, seconds, 0);
    state.SetIterationTime(seconds);
  }
  quolan::serreset();
}

void BM_IdlePty(benchmark::State& state) {
  PtyPair pair;
  if (!pair.start()) {
    state.SkipWithError("socat did not start");
    return;
  }
  idle(state, pair.a);
}
BENCHMARK(BM_IdlePty)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleLoopPlug(benchmark::State& state) { idle(state, "loop"); }
BENCHMARK(BM_IdleLoopPlug)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A paced port's pace in real time: port 0 sends and receives (one end) or
// port 1 receives (two ends of `spec`), for 3 s; bytes a second received
// against the line's rate, and the service's wake-ups a second.
void pace(benchmark::State& state, const std::string& spec, bool twoends) {
  const long baud = state.range(0);
  quolan::serreset();
  quolan::sermap(0, spec);
  const int in = twoends ? 1 : 0;
  if (in) quolan::sermap(1, spec);
  if (asiopen(0, 3, 4000, 500, baud, 0, 1, 8, 1, 1) != 0 ||
      (in && asiopen(1, 3, 4000, 500, baud, 0, 1, 8, 1, 1) != 0)) {
    state.SkipWithError(serreason());
    quolan::serreset();
    return;
  }
  for (auto _ : state) {
    const auto before = quolan::sercounters();
    const double cpu0 = cpuseconds();
    int64_t first = 0, last = 0;
    long got = 0;
    uint8_t next = 0, want = 0;
    const int64_t t0 = monotonic();
    while (monotonic() - t0 < 3'000'000'000LL) {
      while (serbufstate(0, 6) == 0) serwrite(0, next++);
      bool moved = false;
      for (int c; (c = serread(in)) >= 0;) {
        if (uint8_t(c) != want++) state.SkipWithError("a byte came back wrong");
        if (got++ == 0) first = monotonic();
        last = monotonic();
        moved = true;
      }
      if (!moved) quolan::clock().waituntil(quolan::clock().now() + 50'000'000, true);
    }
    const double seconds = double(last - first) / 1e9;
    const double total = double(monotonic() - t0) / 1e9;
    state.counters["bytes_per_s"] = double(got - 1) / seconds;
    state.counters["expected"] = double(baud) / 10;
    state.counters["of_expected"] = double(got - 1) / seconds / (double(baud) / 10);
    report(state, before, cpuseconds() - cpu0, total, 0);
    state.counters["wakeups_per_s"] = state.counters["wakeups"] / total;
    state.SetIterationTime(seconds);
  }
  quolan::serreset();
}

// The loopback plug: every byte comes back on the same port.
void BM_LoopPlugRate(benchmark::State& state) { pace(state, "loop", false); }
BENCHMARK(BM_LoopPlugRate)
    ->Arg(9600)
    ->Arg(2400)
    ->Arg(921600)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The virtual cable, both ends in this process: COM1 to COM2.
void BM_CableRate(benchmark::State& state) {
  char dir[] = "/tmp/quolan-cablebench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no directory for the cable");
    return;
  }
  setenv("XDG_RUNTIME_DIR", dir, 1);
  pace(state, "cable:bench", true);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CableRate)
    ->Arg(9600)
    ->Arg(921600)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
