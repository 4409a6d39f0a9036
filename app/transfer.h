// Inside the file transfer: its screen and the sender's and the receiver's
// steps, each a polling loop that ends on the byte it waits for or on ESC.
// Tests and fuzzers reach them here; program entry uses app.h only.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"
#include "base/text.h"

// Sender.
// Call until the receiver answers, then send the name and the size text:
// 0 both taken, 2 ESC, 3 a NAK.
int waitreceiver(const char* name, const char* sizetext);
// The file's `size` announced bytes, paced by DSR: 0 all on the line; 2 ESC,
// a read error, or a file that ended before `size` or went on past it
// (after a message line); 1 the file cannot be opened.
int sendfiledata(const char* name, int32_t size);
// The text and its zero byte: the bytes sent (zero included), -1 on ESC.
int sendstring(int port, const char* text);
// 0 on ACK, 3 on NAK, 2 on ESC.
int waitreply();
// 2 when DSR differs from `dsrstate` (which then takes it), else 0.
int dsrchanged();

// Receiver.
// Answer the call and take the name and the size (stored in `size`):
// 0 taken; 3 ESC, a declined overwrite, a text too long or a size text that
// is no decimal number; -1 a negative size.
int waitsender(char* name, int32_t& size);
// 0 to overwrite an existing `name`, 3 declined.
int askoverwrite(const char* name);
// Receive `size` bytes into `name`, pacing the sender by RTS and DTR, and
// write no more than those: 0 all counted, 3 ESC or a write that failed.
int receivefiledata(const char* name, int32_t size);
// A zero-terminated text into `buffer`: its length (zero not counted), -1 on
// ESC, -2 when `max` bytes came without a zero.
int receivestring(int port, char* buffer, int max);

// A name as the transfer prints it (base/text.h): the far end chooses the
// name; it must not choose what the terminal does.
using quolan::shownname;

// The transfer's twins of the line toggles: they draw nothing.
void fliprts(int port);
void flipdtr(int port);
