// Typed bytes on their way to the line: the Enter key's ending, a queue for
// what the transmit ring cannot take yet, and the pauses a slow device needs.
#include "display/typing.h"

#include <algorithm>

#include "base/clock.h"
#include "display/layout.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

constexpr int64_t kMs = 1'000'000;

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

constexpr char kFull[] = "65536 typed bytes wait for the line: keys typed now are not sent";

KeyCode front() { return queue[head]; }
void pop() {
  head = (head + 1) % kTypeAhead;
  if (--count == 0) fullsaid = false;
}

bool room(size_t n) {
  if (kTypeAhead - count >= n) return true;
  // Zoomed, row 0 is the data window's.
  if (!fullsaid && !layout::now().zoom) putstring(app.windowattr, layout::kMessageRow, 0, kFull);
  fullsaid = true;
  return false;
}

void push(KeyCode k) {
  queue[(head + count) % kTypeAhead] = k;
  ++count;
}

}  // namespace

void givetypingoptions(const TypingOptions& o) { options = o; }
const TypingOptions& typingoptions() { return options; }

bool typekey(KeyCode k) {
  if (k == keys::enter) return typebytes(nullptr, 0, true);
  if (!room(1)) return false;
  push(k);
  sendtyped();
  return true;
}

bool typebytes(const uint8_t* bytes, size_t n, bool ending) {
  const bool cr = ending && options.enter != LineEnding::lf;
  const bool lf = ending && options.enter != LineEnding::cr;
  if (!room(n + size_t(cr) + size_t(lf))) return false;
  for (size_t i = 0; i < n; ++i) push(bytes[i]);
  if (cr) push('\r');
  if (lf) push('\n');
  sendtyped();
  return true;
}

bool sendtyped() {
  bool sent = false;
  while (count > 0) {
    if (paced() && !paceopen()) break;
    const KeyCode k = front();
    const int16_t r = serwrite(app.port, k);
    if (r == SER_FULL) break;
    pop();
    // A key for a device that is not there is not sent: it is not shown as sent.
    if (r == SER_NODEVICE) continue;
    showbyte(k, 1);
    sent = true;
    if (paced()) pacesent(uint8_t(k), count > 0 ? int(uint8_t(front())) : -1);
  }
  return sent;
}

size_t typedwaiting() { return count; }

void forgettyped() {
  head = count = 0;
  fullsaid = false;
  draining = false;
  due = 0;
}

int64_t pauseafter(uint8_t byte, int next, const TypingOptions& o) {
  const bool lineend = byte == '\n' || (byte == '\r' && next != '\n');
  return (int64_t(o.chardelay) + (lineend ? o.linedelay : 0)) * kMs;
}

bool paced() { return options.chardelay > 0 || options.linedelay > 0; }

bool paceopen() {
  if (draining) {
    // (A port that is not open has no line to wait for.)
    if (serbufstate(app.port, SER_TXEMPTY) == 0) return false;
    draining = false;
    due = quolan::clock().now() + pausens;
  }
  return quolan::clock().now() >= due;
}

void pacesent(uint8_t byte, int next) {
  draining = true;
  pausens = pauseafter(byte, next, options);
}

int64_t pacewait(int64_t maxns) {
  // Draining: the kit tells when the line is empty.
  if (draining) return maxns;
  return std::clamp<int64_t>(due - quolan::clock().now(), 0, maxns);
}
