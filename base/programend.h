// How the program ends, whichever way it ends: the work to do first, the
// signals that ask for it, and whether Ctrl-C may still end it. Both the
// screen layer and the serial kit register work here; only main and the
// key functions decide to end.
#pragma once

#include <vector>

namespace quolan {

// What the program keeps for its end. The process has one from the start;
// a test makes its own, so that what one test registered or turned off is
// not the next one's.
struct ProgramEnd {
  ProgramEnd() = default;
  ~ProgramEnd();  // no longer the one in use
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  std::vector<void (*)()> work;  // atend()'s
  void (*last)() = nullptr;      // atlast()'s
  int breakflag = -1;            // breakcheck()'s; unset, so a break ends the program
};

// The one in use; nullptr goes back to the process's own.
ProgramEnd& programend();
void useprogramend(ProgramEnd* p);

// Work to do before the program ends however it ends (F10, a signal, an
// exit): close files, close ports. Run last-registered first; a function
// already registered is not added again.
void atend(void (*fn)());
// Work that runs after every atend() function: put the user's terminal back.
// One such function; a later call replaces it.
void atlast(void (*fn)());

// Run the atend() work, then the atlast() work, flush stdio and exit.
[[noreturn]] void endprogram(int status);

// What a signal asks of the program, checked by the loops. The handlers
// only set it and wake the clock's waits through a self-pipe.
enum class Stop { none, interrupt, terminate, hangup };
Stop pendingstop();
void requeststop(Stop s);  // async-signal-safe
// Forget a stop that was acted on in another way (handed out as a key).
void clearstop();

// The self-pipe that wakes the clock's waits from a signal handler, shared
// by every handler of the program: opensignalwake() makes it (once) and
// joins it to the clock in use (false where no pipe could be made);
// signalwake() is async-signal-safe and does nothing before it.
bool opensignalwake();
void signalwake();

// Catch SIGINT, SIGTERM and SIGHUP (pendingstop() is set and any wait of the
// clock wakes); SIGPIPE is ignored, so a write to a gone peer is an error.
void installsignalhandlers();

}  // namespace quolan

// Ctrl-C as a break: 0 off (an ordinary key), 1 on (it ends the program);
// 2 asks (1 while on or not yet set); any other mode is -1. Unset at load,
// so a break ends the program until the first port is open.
int breakcheck(int mode);
