// The port's events in words, for a row of their own in the text view and
// a line of their own in the log: what the kit's news tells (unplugged,
// back, new line errors) and what the user did (a new line, a break, a port).
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "display/display.h"
#include "serial/parity.h"
#include "serial/serial.h"

namespace {

struct WatchedPort {
  // What was last told of the port being watched.
  int watched = -1;
  uint32_t seennews = 0;
  int seenstate = 0;
  SerLineErrors seenerrors{};
};
WatchedPort watch;

bool grew(const SerLineErrors& now, const SerLineErrors& before) {
  return now.framing > before.framing || now.parity > before.parity ||
         now.overrun > before.overrun || now.breaks > before.breaks;
}

}  // namespace

std::string linewords() {
  const char parity = quolan::knownparity(app.parity) ? quolan::kParities[app.parity].letter : '?';
  return std::to_string(app.baud) + " " + std::to_string(app.databits) + parity +
         std::to_string(app.stopbits);
}

std::string portwords() {
  const char* spec = serdevicespec(app.port);
  return "COM" + std::to_string(app.port + 1) + " " + (*spec ? spec : "(nothing)") + " " +
         linewords();
}

void portevent(const char* words) {
  const int64_t t = quolan::clock().now();
  showevent(words, t);
  logevent(words, t);
}

void watchport() {
  watch.seennews = sernews(app.port);
  watch.watched = app.port;
  watch.seenstate = serstate(app.port);
  watch.seenerrors = SerLineErrors{};
  sererrors(app.port, watch.seenerrors);
}

int portnews() {
  const uint32_t news = sernews(app.port);
  if (app.port == watch.watched && news == watch.seennews) return -1;
  if (app.port != watch.watched) {
    watchport();
    return -1;
  }
  watch.seennews = news;
  const int state = serstate(app.port);
  int changed = -1;
  if (state != watch.seenstate) {
    watch.seenstate = changed = state;
    if (state == SER_UNPLUGGED) portevent("unplugged");
    if (state == SER_BACK) portevent(("back " + linewords()).c_str());
    if (state == SER_INUSE) portevent("in use by another program");
  }
  // A device that is away counts nothing; one that came back counts anew.
  SerLineErrors e{};
  if (state == SER_UNPLUGGED || state == SER_INUSE || sererrors(app.port, e) != 0) return changed;
  if (changed != SER_BACK && grew(e, watch.seenerrors)) {
    char words[96];
    std::snprintf(words, sizeof words, "line errors: framing %u  parity %u  overrun %u  break %u",
                  e.framing, e.parity, e.overrun, e.breaks);
    portevent(words);
  }
  watch.seenerrors = e;
  return changed;
}
