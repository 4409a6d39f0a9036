// Whatever the far end sends, the receiving side of the transfer neither
// crashes nor puts a file anywhere but in its current directory, writes no
// byte past the size it took, and prints nothing of the far end's texts
// that a terminal would take as a control. The bytes arrive on a scripted
// port in virtual time; ESC ends a run that is still waiting after a while.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/headless.h"
#include "base/clock.h"
#include "base/text.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"
#include "support/virtual_clock.h"

namespace {

std::string root, work;
// Where the fuzzer itself works: its corpus paths are relative to it.
int home = -1;

// Passes of the data phase are slow, so that bytes wait in numbers when
// the receiver looks, as they do behind a busy machine.
class SlowDataClock : public quolan::VirtualClock {
 public:
  void pass() override {
    if (app.capturefile)
      advance(50'000'000);
    else
      VirtualClock::pass();
  }
};

// Hands the input to the far end once the port is open (what is sent to a
// closed port is lost).
class Feeder : public quolan::WakeSource {
 public:
  quolan::ScriptedPeer* peer = nullptr;
  std::string bytes;
  bool sent = false;
  void advanceto(int64_t) override {
    if (sent || serrxcount(0) < 0) return;
    sent = true;
    peer->send(bytes);
  }
};

void removedirs() {
  rmdir(work.c_str());
  rmdir(root.c_str());
}

void setup() {
  char name[] = "/tmp/quolan-fuzz-receiver-XXXXXX";
  if (!mkdtemp(name)) std::abort();
  root = name;
  work = root + "/work";
  if (mkdir(work.c_str(), 0700) != 0) std::abort();
  home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atexit(removedirs);
}

// The most a file may hold: the size text the input gives after its first
// call and name, where that is a decimal number; else nothing is taken.
int64_t mostbytes(const std::string& in) {
  size_t at = in.find('\x11');
  if (at == std::string::npos) return 0;
  const size_t nameend = in.find('\0', at);
  if (nameend == std::string::npos) return 0;
  const size_t sizeend = in.find('\0', nameend + 1);
  if (sizeend == std::string::npos) return 0;
  const std::string text = in.substr(nameend + 1, sizeend - nameend - 1);
  if (text.empty() || text.size() > 14 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  // Past the 32 bits of a size: refused, nothing taken.
  const long long most = std::stoll(text);
  return most > INT32_MAX ? 0 : most;
}

// Every printed line is as the name check prints a name: nothing in it is
// escaped again.
void checkprinted(const std::string& out) {
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (quolan::shownname(line.c_str()) != line) {
      std::fprintf(stderr, "printed raw: %s\n", quolan::shownname(line.c_str()).c_str());
      std::abort();
    }
  }
}

// Everything the run left: only plain files, right here, with plain names.
void check(int64_t most) {
  DIR* d = opendir(root.c_str());
  for (dirent* e; (e = readdir(d));)
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
        std::strcmp(e->d_name, "work")) {
      std::fprintf(stderr, "a file beside the current directory: %s\n", e->d_name);
      std::abort();
    }
  closedir(d);
  d = opendir(work.c_str());
  if (!d) std::abort();  // the current directory itself must stay
  for (dirent* e; (e = readdir(d));) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "not a plain file: %s\n", e->d_name);
      std::abort();
    }
    if (st.st_size > most) {
      std::fprintf(stderr, "%lld bytes in a file of at most %lld\n", (long long)st.st_size,
                   (long long)most);
      std::abort();
    }
    // No control (C0, DEL, C1), no byte that is no UTF-8, no directory.
    if (quolan::shownname(e->d_name) != e->d_name || std::strchr(e->d_name, '\\')) {
      std::fprintf(stderr, "a name the receiver should have refused\n");
      std::abort();
    }
    unlink(e->d_name);
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (root.empty()) setup();
  if (size > 8192) return 0;
  if (chdir(work.c_str()) != 0) std::abort();

  SlowDataClock clock;
  quolan::useclock(&clock);
  quolan::Screen screen;  // each input's own page and keyboard
  quolan::usescreen(&screen);
  quolan::ScriptTerminal term;
  term.key(keys::esc, 20'000'000'000LL);
  quolan::useterminal(&term);
  app = AppState{};
  screeninit();
  clearscreen();
  quolan::serreset();
  quolan::serusevirtualtime(true);
  Feeder feeder;
  feeder.peer = &quolan::sermapscripted(0);
  feeder.bytes.assign(reinterpret_cast<const char*>(data), size);
  clock.addsource(&feeder);
  // Headless, so that an existing file is answered No without a question.
  char* printed = nullptr;
  size_t printedsize = 0;
  FILE* out = open_memstream(&printed, &printedsize);
  TransferRun run;
  run.plainout = out;

  // A file the sender may name, to meet the overwrite answer.
  if (FILE* f = std::fopen("old.txt", "wb")) std::fclose(f);

  char name[80] = "x";
  drawtransferscreen();
  filetransfer('R', name, 0, run);

  clock.removesource(&feeder);
  if (app.capturefile) std::fclose(app.capturefile);
  app.capturefile = nullptr;
  std::fclose(out);
  checkprinted(std::string(printed, printedsize));
  std::free(printed);
  quolan::serreset();
  quolan::serusevirtualtime(false);
  quolan::useterminal(nullptr);
  quolan::useclock(nullptr);
  check(mostbytes(feeder.bytes));
  if (fchdir(home) != 0) std::abort();
  return 0;
}
