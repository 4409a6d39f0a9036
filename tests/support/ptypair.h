// A socat pty pair for tests and benchmarks of the kit on real ptys: two
// links, a and b, joined back to back, gone again with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/clock.h"

namespace quolan::test {

class PtyPair {
 public:
  // False when socat does not make both links within 5 s. Started again
  // after stop(), the new pair's links take the same names.
  bool start() {
    if (dir_.empty()) {
      char tmpl[] = "/tmp/kit-pty-XXXXXX";
      if (!mkdtemp(tmpl)) return false;
      dir_ = tmpl;
    }
    a = dir_ + "/a";
    b = dir_ + "/b";
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + a).c_str(),
             ("pty,raw,echo=0,link=" + b).c_str(), (char*)nullptr);
      _exit(127);
    }
    const int64_t until = RealClock().now() + 5'000'000'000LL;
    struct stat st;
    while (RealClock().now() < until) {
      if (stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // SIGTERM: socat removes its links; SIGKILL: they stay, dangling.
  void stop(int sig = SIGTERM) {
    if (pid_ > 0) {
      kill(pid_, sig);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~PtyPair() {
    stop();
    if (!dir_.empty()) {
      unlink(a.c_str());
      unlink(b.c_str());
      rmdir(dir_.c_str());
    }
  }
  std::string a, b;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace quolan::test
