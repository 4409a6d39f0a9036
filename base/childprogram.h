// Another program run beside this one and talked to through its standard
// input and output, which are one end of a socket pair, and heard on its
// standard error, a pipe. Its side of both starts with the default signal
// dispositions, in a process group of its own (the terminal's signals are
// ours to handle). Our side never blocks; while it runs, the clock's waits
// wake when it has written something or ended. A program still running when
// this one ends is stopped first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"

namespace quolan {

class ChildProgram {
 public:
  ChildProgram();
  ~ChildProgram();  // stops it (SIGKILL) if it still runs, and reaps it
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The executable `name` found in the directories of PATH (a name with a
  // '/' as it is); "" when there is none.
  static std::string findonpath(const std::string& name);

  // Start argv[0] (a path) with the arguments after it. false with `why`.
  bool start(const std::vector<std::string>& argv, std::string& why);

  // What it wrote to its standard output: a count, 0 when nothing waits
  // now, -1 once its output is closed (it ended).
  long readout(uint8_t* buf, size_t n);
  // Hand bytes to its standard input: the count taken, 0 when it takes
  // none now, -1 when it no longer reads.
  long writein(const uint8_t* buf, size_t n);
  // Its standard error, as readout.
  long readerr(char* buf, size_t n);
  // Whether a wait wakes for its standard output (off while the caller
  // holds bytes of it that it cannot pass on).
  void wakeforoutput(bool on);

  // Ask it to stop (SIGTERM), or make it (SIGKILL).
  void stop();
  void kill();
  // It has ended: true once, with how (`status` as the shell says it: the
  // exit code, or 128 + the signal).
  bool ended(int& status);
  bool running() const { return pid_ > 0; }

 private:
  class Watch : public WakeSource {
   public:
    int fd = -1;
    bool wanted = true;
    int wakefd() const override { return wanted ? fd : -1; }
  };
  void closeall();

  pid_t pid_ = -1;
  Watch out_, err_;
  bool outclosed_ = false;
};

}  // namespace quolan
