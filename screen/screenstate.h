// Internal to the screen layer: what the drawing and keyboard files share.
#pragma once

#include "include/quolan.h"

namespace quolan {
void markdirty();
// Present the page if it changed and the last push is about 20 ms old.
void presentbusy();
// When the page, if it changed, is due on the terminal: now, or 20 ms after
// the last push; kNever when it did not change.
int64_t presentdue(int64_t now);
// getkey(), but a change of the terminal's size ends the wait too, as
// keys::resize: for a screen that is drawn at the terminal's size.
KeyCode getkeyorresize();
}  // namespace quolan
