// Whatever the far end sends, the receiving side of the transfer neither
// crashes nor puts a file anywhere but in its current directory. The bytes
// arrive on a scripted port in virtual time; ESC ends a run that is still
// waiting after a while.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/headless.h"
#include "app/transfer.h"
#include "base/clock.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"
#include "support/virtual_clock.h"

namespace {

std::string root, work;
FILE* devnull = nullptr;
// Where the fuzzer itself works: its corpus paths are relative to it.
int home = -1;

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
  devnull = std::fopen("/dev/null", "w");
}

// Everything the run left: only plain files, right here, with plain names.
void check() {
  DIR* d = opendir(root.c_str());
  for (dirent* e; (e = readdir(d));)
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "work")) {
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
    for (const char* p = e->d_name; *p; ++p)
      if (uint8_t(*p) < 0x20 || *p == '\\') {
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

  quolan::VirtualClock clock;
  quolan::useclock(&clock);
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
  setheadless(devnull);

  // A file the sender may name, to meet the overwrite answer.
  if (FILE* f = std::fopen("old.txt", "wb")) std::fclose(f);

  char name[80] = "x";
  drawtransferscreen();
  filetransfer('R', name, 0);

  clock.removesource(&feeder);
  if (app.capturefile) std::fclose(app.capturefile);
  app.capturefile = nullptr;
  setheadless(nullptr);
  quolan::serreset();
  quolan::serusevirtualtime(false);
  quolan::useterminal(nullptr);
  quolan::useclock(nullptr);
  check();
  if (fchdir(home) != 0) std::abort();
  return 0;
}
