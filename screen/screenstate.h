// Internal to the screen layer: what the drawing and keyboard files share.
#pragma once

namespace quolan {
void markdirty();
// Present the page if it changed and the last push is about 20 ms old.
void presentbusy();
}  // namespace quolan
