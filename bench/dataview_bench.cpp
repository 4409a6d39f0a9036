// The data view's own cost per byte, without the loop, the port or the
// terminal: a log of CR LF lines (and one with UTF-8 and colours) shown in
// the plain ASCII view and read as text (with timestamps too), on the page
// in memory; and the log's (-L) reading of the same lines into a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/display.h"
#include "display/layout.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "support/datapage.h"
#include "support/script_terminal.h"
#include "support/virtual_clock.h"

namespace {

std::string plainlog() {
  std::string out;
  for (int n = 0; out.size() < 1'000'000; ++n) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%08d the quick brown fox jumps over the lazy dog 0123456789\r\n", n);
    out += line;
  }
  return out;
}

std::string colourlog() {
  std::string out;
  for (int n = 0; out.size() < 1'000'000; ++n) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "\x1b[0;32mI (%d) wifi: 23.5\xC2\xB0"
                  "C \xE2\x9C\x93 ok\x1b[0m\r\n",
                  n);
    out += line;
  }
  return out;
}

void show(benchmark::State& state, const std::string& bytes, bool text,
          Stamps stamps = Stamps::none) {
  quolan::VirtualClock clock;
  quolan::ScriptTerminal term;
  quolan::useclock(&clock);
  quolan::useterminal(&term);
  app = AppState{};
  screeninit();
  ViewOptions o;
  o.text = text;
  o.stamps = stamps;
  quolan::test::startdatapage(o);
  for (auto _ : state)
    for (unsigned char b : bytes) showbyte(b, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  giveviewoptions(ViewOptions{});
  resetdataview();
  quolan::useterminal(nullptr);
  quolan::useclock(nullptr);
}

// The log in runs of a receive ring's size, as the loop hands them on.
void logged(benchmark::State& state, const std::string& bytes) {
  char name[] = "/tmp/quolan-bench-log-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  std::string why;
  if (!openlog(name, Stamps::time, why)) state.SkipWithError(why.c_str());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (auto _ : state)
    for (size_t at = 0; at < bytes.size(); at += 4000)
      logreceived(data + at, int32_t(std::min<size_t>(4000, bytes.size() - at)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  closelog();
  unlink(name);
}

void BM_PlainAscii(benchmark::State& s) { show(s, plainlog(), false); }
void BM_TextStamps(benchmark::State& s) { show(s, plainlog(), true, Stamps::time); }
void BM_Log(benchmark::State& s) { logged(s, plainlog()); }
void BM_LogColourLog(benchmark::State& s) { logged(s, colourlog()); }
void BM_Text(benchmark::State& s) { show(s, plainlog(), true); }
void BM_PlainAsciiColourLog(benchmark::State& s) { show(s, colourlog(), false); }
void BM_TextColourLog(benchmark::State& s) { show(s, colourlog(), true); }

BENCHMARK(BM_PlainAscii);
BENCHMARK(BM_Text);
BENCHMARK(BM_PlainAsciiColourLog);
BENCHMARK(BM_TextColourLog);
BENCHMARK(BM_TextStamps);
BENCHMARK(BM_Log);
BENCHMARK(BM_LogColourLog);

}  // namespace

BENCHMARK_MAIN();
