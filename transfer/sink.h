// What a transfer protocol asks of its caller: where its lines go, what it
// may ask the user, and how it waits. The protocols of this directory draw
// nothing and read no keyboard; the transfer screen and the headless lines
// are sinks, and a second protocol reports to the same ones.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quolan {

// The port of a transfer and what this side set of its lines. The caller
// keeps them: it shows them, and closes the files however the program ends.
struct TransferLine {
  int port = 0;
  int16_t& rtsstate;
  int16_t& dtrstate;
  int16_t& dsrstate;   // as last seen
  int16_t& suspended;  // both directions held by a change of DSR
  int16_t& flowhold;   // the far end held off by RTS and DTR
  FILE*& sendfile;     // the file being sent, while its data goes
  FILE*& receivefile;  // the file being received, while its data comes
};

// The answer to "overwrite the existing file?".
enum class Overwrite { yes, no, nokeyboard };

class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // One message line (a line end at its end ends it).
  virtual void message(const char* text) = 0;
  // This side's status line: a progress text, or blanks that clear it.
  // `last` marks the count at the end of the data phase.
  virtual void status(bool last, const char* text) = 0;
  // Whether the file `shown` (a name made safe to show) may be replaced.
  virtual Overwrite mayoverwrite(const char* shown) = 0;
};

// What the caller's keyboard gave since the last look.
enum class TransferKey { none, other, esc };

class TransferWaits {
 public:
  virtual ~TransferWaits() = default;
  // A key, or none at once; cheap enough for every pass of a loop.
  virtual TransferKey key() = 0;
  // Nothing happened this pass: sleep until a key, a serial event or
  // `maxns` nanoseconds, whichever comes first.
  virtual void idle(int64_t maxns) = 0;
};

}  // namespace quolan
