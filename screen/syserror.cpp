// The system error report: a failed file or memory operation of a screen
// routine, told on the message line until the user presses a key.
#include "screen/screen.h"

namespace {

// Indexed by code - 1.
constexpr const char* kOperations[] = {"**Open ", "**Read ",   "**Write ", "**Close ",
                                       "**Seek ", "**Malloc ", "**Free "};
constexpr int kOperationCount = sizeof kOperations / sizeof kOperations[0];

}  // namespace

void syserror(int code, const char* where) {
  int16_t row, col;
  getcursor(row, col);
  putstring(app.messageattr, 0, 0, " System error ");
  if (code >= 1 && code <= kOperationCount) {
    // Console output, so that these take the attributes row 0 already has.
    setcursor(0, 15);
    conputs(kOperations[code - 1]);
    if (where) conputs(where);
  }
  putstring(app.messageattr, 0, 58, " Press any key to end");
  getkey();
  setcursor(row, col);
}
