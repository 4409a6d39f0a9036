// Typed bytes on their way to the line: the Enter key's ending.
#include "display/display.h"
#include "serial/serial.h"

namespace {

TypingOptions options;

void sendone(KeyCode k) {
  // A key for a device that is not there is not sent: it is not shown as sent.
  if (serwrite(app.port, k) == SER_NODEVICE) return;
  showbyte(k, 1);
}

}  // namespace

void givetypingoptions(const TypingOptions& o) { options = o; }
const TypingOptions& typingoptions() { return options; }

void typekey(KeyCode k) {
  if (k != keys::enter) {
    sendone(k);
    return;
  }
  if (options.enter != LineEnding::lf) sendone('\r');
  if (options.enter != LineEnding::cr) sendone('\n');
}
