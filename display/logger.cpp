// The headless logger: one port, its log, no screen and no keyboard, for a
// lab that keeps every board's console. It reads as fast as the port
// brings bytes and sleeps in the clock's wait otherwise (on the port, the
// signal pipe and the log's next deadline); the far end is never held off,
// so the port's lines are left as the port opened them.
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/programend.h"
#include "display/display.h"
#include "include/rxflow.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

// Room for a fast line's bytes between two passes, without flow control.
constexpr int kLoggerRx = 64 * 1024;
constexpr int64_t kIdleWait = 60'000'000'000;

void say(FILE* out, const std::string& what) {
  std::fprintf(out, "quolan: %s\n", what.c_str());
  std::fflush(out);
}

// A failure of the log's file, and its end, each said once.
void tellfailure(FILE* out, std::string& told) {
  const std::string now = logfailed();
  if (now == told) return;
  say(out, now.empty() ? std::string(logpath()) + ": written again"
                       : std::string(logpath()) + ": not written: " + now);
  told = now;
}

}  // namespace

int headlesslogger(FILE* messages) {
  // The ports are counted, not tested, as a transfer counts them.
  app.portcount = highestport();
  takesettings();
  const int16_t r = asiopen(app.port, 3, kLoggerRx, kTxSize, app.baud, app.parity, app.stopbits,
                            app.databits, app.dtrstate, app.rtsstate);
  if (r != 0) {
    say(messages, portwords() + ": " + (*serreason() ? serreason() : portmessage(r)));
    return 1;
  }
  watchport();
  logstart(portwords().c_str());
  const std::string where = logging() ? std::string(" to ") + logpath() : " (traced only)";
  say(messages, "logging " + portwords() + where);

  static uint8_t run[kLoggerRx];
  std::string failure;
  for (;;) {
    const quolan::Stop stop = quolan::pendingstop();
    if (stop == quolan::Stop::interrupt || stop == quolan::Stop::terminate) break;
    if (stop == quolan::Stop::hangup) {
      quolan::clearstop();
      std::string why;
      if (!reopenlog(why))
        say(messages, std::string(logpath()) + ": not opened again (" + why + "); writing on");
    }
    const int32_t n = serreadblock(app.port, run, kLoggerRx);
    if (n > 0) logreceived(run, n);
    switch (portnews()) {
      case SER_UNPLUGGED:
        say(messages, std::string(serdevicespec(app.port)) + ": unplugged, waiting for it");
        break;
      case SER_BACK:
        say(messages, std::string(serdevicespec(app.port)) + ": back");
        break;
      case SER_INUSE:
        say(messages, std::string(serdevicespec(app.port)) + ": back, in use by another program");
        break;
      default:
        break;
    }
    tellfailure(messages, failure);
    if (n <= 0) {
      logidle();
      quolan::clock().waituntil(quolan::clock().now() + logwait(kIdleWait), true);
    }
  }
  closelog();
  tellfailure(messages, failure);
  serclose(-1);
  return 0;
}
