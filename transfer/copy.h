// The command-line file copy over the serial kit: the sender calls with
// DC1, sends the name and the size as zero-terminated texts and then the
// raw bytes, paced by its DSR; the receiver answers, checks the name, and
// drains its buffer into the file, holding the sender off with RTS and DTR.
// Another protocol sits beside this one, on the same sink (transfer/sink.h).
#pragma once

#include <cstdint>

#include "transfer/copyfiles.h"
#include "transfer/sink.h"

namespace quolan {

// The longest name the receiver takes, its zero included.
constexpr int kCopyNameSize = 80;

class FileCopy {
 public:
  FileCopy(const TransferLine& line, TransferSink& sink, TransferWaits& waits);
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // One side of the copy: the sender sends the file `name` (its whole name;
  // one of PATH_MAX bytes or more is refused with 1), the receiver takes the
  // name the sender gives into `name` (at least kCopyNameSize bytes). The
  // port is opened at `rate` 8N1 and left open for the caller to close.
  // Returns 0 when the file went across; 1 the file to send does not exist
  // or is no regular file (a directory is announced with a negative size);
  // 2 the sender's ESC, or a file that changed while it was sent; 3 a NAK,
  // the receiver's ESC, a text too long or a size that is no number; -1 a
  // negative size announced; or the (negative) code of asiopen when the
  // port cannot be opened.
  int run(bool sender, char* name, long rate);
  // Why the copy ended, in one line, where neither its result line nor a
  // message line before it says so; "" otherwise (and after success).
  const char* reason() const { return reason_; }

  // The steps of run(). Each is a polling loop that ends on the byte it
  // waits for or on ESC.

  // Sender.
  // Call until the receiver answers, then send the name and the size text:
  // 0 both taken, 2 ESC, 3 a NAK.
  int waitreceiver(const char* name, const char* sizetext);
  // The file's `size` announced bytes, paced by DSR: 0 all on the line; 2
  // ESC, a read error, or a file that ended before `size` or went on past
  // it (after a message line); 1 the file cannot be opened.
  int sendfiledata(const char* name, int32_t size);
  // The text and its zero byte: the bytes sent (zero included), -1 on ESC.
  int sendstring(const char* text);
  // 0 on ACK, 3 on NAK, 2 on ESC.
  int waitreply();
  // 2 when DSR differs from `dsrstate` (which then takes it), else 0.
  int dsrchanged();

  // Receiver.
  // Answer the call and take the name and the size (stored in `size`):
  // 0 taken; 3 ESC, a declined overwrite, a text too long or a size text
  // that is no decimal number; -1 a negative size.
  int waitsender(char* name, int32_t& size);
  // 0 to overwrite an existing `name`, 3 declined.
  int askoverwrite(const char* name);
  // Receive `size` bytes into `name`, pacing the sender by RTS and DTR, and
  // write no more than those: 0 all counted, 3 ESC or a write that failed.
  int receivefiledata(const char* name, int32_t size);
  // A zero-terminated text into `buffer`: its length (zero not counted), -1
  // on ESC, -2 when `max` bytes came without a zero.
  int receivestring(char* buffer, int max);

  // The line toggles of the copy: they flip the line and its state.
  void fliprts();
  void flipdtr();

 private:
  void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void status(bool last, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void countstatus(bool last, const char* label, int64_t count);
  void setreason(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void togglehold();

  TransferLine line_;
  TransferSink& sink_;
  TransferWaits& waits_;
  SendFile sendfile_;
  ReceiveFile receivefile_;
  char reason_[512] = "";
};

}  // namespace quolan
