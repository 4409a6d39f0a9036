// The command-line file transfer's screen: the window the copy's lines are
// drawn in, its question, and the glue that runs one side of the copy
// (transfer/copy.h) on the program's port and keyboard.
#include <string>

#include "app/app.h"
#include "app/headless.h"
#include "screen/screen.h"
#include "transfer/copy.h"

namespace {

constexpr int kMessageCol = 11;
constexpr int kStatusRow = 10;
constexpr int kSenderCol = 11;
constexpr int kReceiverCol = 45;

// The transfer screen as the copy's sink: message lines at (messagerow,
// 11), then the next message row; the side's status line on row 10. Where
// the transfer is headless, the lines are printed as well.
class TransferScreen : public quolan::TransferSink, public quolan::TransferWaits {
 public:
  TransferScreen(int statuscol, quolan::TransferSink* plain) : col_(statuscol), plain_(plain) {}

  void message(const char* text) override {
    setcursor(app.messagerow, kMessageCol);
    conputs(text);
    nextmessagerow();
    if (plain_) plain_->message(text);
  }
  void status(bool last, const char* text) override {
    setcursor(kStatusRow, col_);
    conputs(text);
    if (plain_) plain_->status(last, text);
  }
  quolan::Overwrite mayoverwrite(const char* shown) override {
    if (plain_) return plain_->mayoverwrite(shown);
    setcursor(app.messagerow, kMessageCol);
    conputs(shown);
    conputs(" already exists.  Overwrite <Y/N> ?");
    nextmessagerow();
    for (;;) {
      const int a = askyesno("no.hlp");
      if (a == 1) return quolan::Overwrite::yes;
      if (a == 0) return quolan::Overwrite::no;
    }
  }
  quolan::TransferKey key() override {
    const KeyCode k = pollkey();
    if (k == keys::esc) return quolan::TransferKey::esc;
    return k ? quolan::TransferKey::other : quolan::TransferKey::none;
  }
  void idle(int64_t maxns) override { idlewait(maxns); }

 private:
  int col_;
  quolan::TransferSink* plain_;
};

// The copy keeps the system's line state and files up to date as it goes:
// the display's view of the port and the program's end see them.
quolan::TransferLine transferline(int port) {
  return {port,          app.rtsstate, app.dtrstate, app.dsrstate,
          app.suspended, app.flowhold, app.sendfile, app.capturefile};
}

}  // namespace

void drawtransferscreen() {
  // Row 2 stays blank here: a 24-row terminal leaves it out.
  sparerow(2);
  putstring(app.labelattr, 1, 17, " QUOLAN  File Transfer  -  one file, two ends ");
  scrollup(0, app.textattr, 5, 10, 10, 70);
  drawdoublebox(4, 9, 11, 71);
  putstring(app.labelattr, 13, 30, "Press <ESC> to abort");
  app.messagerow = 5;
  setcursor(5, kMessageCol);
}

void nextmessagerow() {
  if (++app.messagerow >= 10) app.messagerow = 5;
}

TransferResult filetransfer(int letter, char* name, int port, TransferRun& run) {
  app.port = int16_t(port);
  run.reason.clear();
  const bool sender = letter == 'T' || letter == 't';
  HeadlessLines plain(run.plainout);
  TransferScreen screen(sender ? kSenderCol : kReceiverCol, run.plainout ? &plain : nullptr);
  if (!sender && letter != 'R' && letter != 'r') {
    // A usage error leaves the port alone.
    screen.message("Try it again this way:  QUOLAN T (or R) FILENAME COM\n");
    return 0;
  }
  quolan::FileCopy copy(transferline(port), screen, screen);
  const int result = copy.run(sender, name, run.rate);
  run.reason = copy.reason();
  return TransferResult(result);
}
