// Typed bytes on their way to the line: the Enter key's ending, a queue for
// what the transmit ring cannot take yet, and the pauses a slow device needs.
#include "display/typing.h"

#include <algorithm>

#include "base/clock.h"
#include "base/rxflow.h"
#include "display/layout.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

constexpr int64_t kMs = 1'000'000;

// The options, the keys waiting for the line and the pace.
struct Typing {
  TypingOptions options;
  // A ring of keys, each kept whole for the data view.
  KeyCode queue[kTypeAhead];
  size_t head = 0, count = 0;
  bool fullsaid = false;
  // The pace: after a byte the line first empties (the byte is really out),
  // then its pause runs until `due`.
  bool draining = false;
  int64_t pausens = 0;
  int64_t due = 0;
};
Typing typing;

constexpr char kFull[] = "65536 typed bytes wait for the line: keys typed now are not sent";

KeyCode front() { return typing.queue[typing.head]; }
void pop() {
  typing.head = (typing.head + 1) % kTypeAhead;
  if (--typing.count == 0) typing.fullsaid = false;
}

bool room(size_t n) {
  if (kTypeAhead - typing.count >= n) return true;
  // Zoomed, row 0 is the data window's.
  if (!typing.fullsaid && !layout::now().zoom)
    putstring(app.windowattr, layout::kMessageRow, 0, kFull);
  typing.fullsaid = true;
  return false;
}

void push(KeyCode k) {
  typing.queue[(typing.head + typing.count) % kTypeAhead] = k;
  ++typing.count;
}

// Paced, a byte a call: each waits for the last to be out and its pause over.
bool sendkeyspaced() {
  bool sent = false;
  while (typing.count > 0) {
    if (!paceopen()) break;
    const KeyCode k = front();
    const int16_t r = serwrite(app.port, k);
    if (r == SER_FULL) break;
    pop();
    // A key for a device that is not there is not sent: it is not shown as sent.
    if (r == SER_NODEVICE) continue;
    showbyte(k, 1);
    sent = true;
    pacesent(uint8_t(k), typing.count > 0 ? int(uint8_t(front())) : -1);
  }
  return sent;
}

// Unpaced, what waits goes to the kit in runs, as the send file does (a
// lone byte a call would make a device write of each); what the ring does
// not take waits here for the next pass.
bool sendkeyruns() {
  bool sent = false;
  uint8_t run[kTxSize];
  size_t at = 0, end = 0;  // run[at, end) is the queue's front
  while (typing.count > 0) {
    if (at == end) {
      at = 0;
      end = std::min(typing.count, sizeof run);
      for (size_t i = 0; i < end; ++i)
        run[i] = uint8_t(typing.queue[(typing.head + i) % kTypeAhead]);
    }
    const int32_t r = serwriteblock(app.port, run + at, int32_t(end - at));
    if (r == 0) break;
    // A refusal is the first byte's, as a byte's write would have it: it
    // goes, shown as sent unless its device is not there.
    const size_t taken = r > 0 ? size_t(r) : 1;
    for (size_t i = 0; i < taken; ++i) pop();
    if (r != SER_NODEVICE) {
      showrun(run + at, int(taken), 1);
      sent = true;
    }
    at += taken;
  }
  return sent;
}

}  // namespace

void givetypingoptions(const TypingOptions& o) { typing.options = o; }
const TypingOptions& typingoptions() { return typing.options; }

bool typekey(KeyCode k) {
  if (k == keys::enter) return typebytes(nullptr, 0, true);
  if (!room(1)) return false;
  push(k);
  sendtyped();
  return true;
}

bool typebytes(const uint8_t* bytes, size_t n, bool ending) {
  const bool cr = ending && typing.options.enter != LineEnding::lf;
  const bool lf = ending && typing.options.enter != LineEnding::cr;
  if (!room(n + size_t(cr) + size_t(lf))) return false;
  for (size_t i = 0; i < n; ++i) push(bytes[i]);
  if (cr) push('\r');
  if (lf) push('\n');
  sendtyped();
  return true;
}

bool sendtyped() { return paced() ? sendkeyspaced() : sendkeyruns(); }

size_t typedwaiting() { return typing.count; }

void forgettyped() {
  typing.head = typing.count = 0;
  typing.fullsaid = false;
  typing.draining = false;
  typing.due = 0;
}

int64_t pauseafter(uint8_t byte, int next, const TypingOptions& o) {
  const bool lineend = byte == '\n' || (byte == '\r' && next != '\n');
  return (int64_t(o.chardelay) + (lineend ? o.linedelay : 0)) * kMs;
}

bool paced() { return typing.options.chardelay > 0 || typing.options.linedelay > 0; }

bool paceopen() {
  if (typing.draining) {
    // (A port that is not open has no line to wait for.)
    if (serbufstate(app.port, SER_TXEMPTY) == 0) return false;
    typing.draining = false;
    typing.due = quolan::clock().now() + typing.pausens;
  }
  return quolan::clock().now() >= typing.due;
}

void pacesent(uint8_t byte, int next) {
  typing.draining = true;
  typing.pausens = pauseafter(byte, next, typing.options);
}

int64_t pacewait(int64_t maxns) {
  // Draining: the kit tells when the line is empty.
  if (typing.draining) return maxns;
  return std::clamp<int64_t>(typing.due - quolan::clock().now(), 0, maxns);
}
