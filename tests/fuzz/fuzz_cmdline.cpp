// The command line: any words give either settings within the kit's bounds
// or one line of error, and the words after the options are kept as given.
//
// Input: the words, each ended by a zero byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "support/argv.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> given;
  std::string word;
  for (size_t i = 0; i < size && given.size() < 63; ++i) {
    if (data[i] == 0) {
      given.push_back(word);
      word.clear();
    } else {
      word.push_back(char(data[i]));
    }
  }
  if (!word.empty()) given.push_back(word);
  quolan::test::Argv args(std::move(given));
  const std::vector<std::string>& words = args.words();

  using namespace quolan;
  CommandLine line;
  std::string error;
  if (!parsecommandline(args.argc(), args.argv(), line, error)) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    // Whatever the words hold, the error line is shown, never acted on.
    check(shownname(error) == error);
    return 0;
  }
  check(line.baud == 0 || (line.baud >= kMinRate && line.baud <= kMaxRate));
  check(line.databits == 0 || (line.databits >= 5 && line.databits <= 8));
  check(line.parity >= -1 && line.parity <= 4);
  check(line.stopbits >= 0 && line.stopbits <= 2);
  check(line.typing.chardelay >= 0 && line.typing.chardelay <= quolan::kMaxDelayMs);
  check(line.typing.linedelay >= 0 && line.typing.linedelay <= quolan::kMaxDelayMs);
  check(line.words.size() < words.size());
  // The words are the last ones of argv, unchanged and in order.
  const size_t first = words.size() - line.words.size();
  for (size_t i = 0; i < line.words.size(); ++i) check(line.words[i] == words[first + i]);
  // -x, -e, -t, -T, -L and --headless come only from an option word that
  // names them (-T brings -x).
  bool x = false, e = false, t = false, stamps = false, log = false, headless = false;
  for (size_t i = 1; i < first; ++i) {
    const std::string& w = words[i];
    const bool lone = w.size() > 1 && w[0] == '-' && w[1] != '-';
    x = x || (lone && w.find('x') != std::string::npos) || w.rfind("--t", 0) == 0;
    e = e || (lone && w.find('e') != std::string::npos) || w.rfind("--hi", 0) == 0;
    t = t || (lone && w.find('t') != std::string::npos) || w.rfind("--tr", 0) == 0;
    stamps = stamps || (lone && w.find('T') != std::string::npos) || w.rfind("--ti", 0) == 0;
    log = log || (lone && w.find('L') != std::string::npos) || w.rfind("--lo", 0) == 0;
    headless = headless || w.rfind("--he", 0) == 0;
  }
  check(!line.text || x || stamps);
  check(!line.hidesent || e);
  check(line.trace.empty() || t);
  check(line.timestamps == Stamps::none || stamps);
  check(line.timestamps == Stamps::none || line.text);
  check(line.log.empty() || log);
  check(!line.headless || headless);
  // A form the command line took is one a config file's value gives too.
  static constexpr const char* kForms[] = {"time", "delta", "start", "iso"};
  if (line.timestamps != Stamps::none) {
    Stamps again = Stamps::none;
    check(parsetimestamps(kForms[int(line.timestamps) - 1], again) && again == line.timestamps);
  }
  // An option word is never taken as the trace's file, nor the log's.
  check(line.trace.empty() || line.trace[0] != '-');
  check(line.log.empty() || line.log[0] != '-');
  check(line.mode != Mode::transfer || !line.words.empty());
  check(line.mode != Mode::display || line.words.empty());
  // A transfer's COM word is one of 1 to 4, or there is none.
  if (line.mode == Mode::transfer && line.words.size() >= 3)
    check(line.words[2].size() == 1 && line.words[2][0] >= '1' && line.words[2][0] <= '4' &&
          line.com == line.words[2][0] - '1');
  else
    check(line.com == -1);
  return 0;
}
