// What program entry calls of the command-line file transfer.
#pragma once

#include <cstdio>
#include <string>

#include "include/quolan.h"

// How a command-line transfer runs and what it leaves behind. Program entry
// keeps one for the run and hands it to filetransfer.
struct TransferRun {
  // The line rate of the call and the data: both ends must be given the
  // same. The line is always 8 data bits, no parity, 1 stop bit.
  long rate = 9600;
  // Where the transfer's lines are printed as plain lines as well (nullptr:
  // not headless). Headless there is no keyboard to ask whether a file may
  // be overwritten: the answer is no.
  FILE* plainout = nullptr;
  // Why the transfer ended, in one line, where neither its result line nor
  // a message line before it says so; "" otherwise (and after success).
  std::string reason;
};

// Copy a file over the port: letter 'T' sends the file `name` (its whole
// name; one of PATH_MAX bytes or more is refused with 1), 'R' receives one
// into the name the sender gives (written back into `name`: at least 80
// bytes).
// The port is opened at `run.rate` 8N1 and closed again; `run.reason` is
// set.
// Returns 0 when the file went across; 1 the file to send does not exist
// or is no regular file (a directory is announced with a negative size);
// 2 the sender's ESC, or a file that changed while it was sent; 3 a NAK,
// the receiver's ESC, a text too long or a size that is no number; -1 a
// negative size announced; or the (negative) code of asiopen when the port
// cannot be opened.
TransferResult filetransfer(int letter, char* name, int port, TransferRun& run);
// The transfer screen; `messagerow` becomes 5 and the cursor (5, 11).
void drawtransferscreen();
// The next message row, 5 to 9 and round again. Draws nothing.
void nextmessagerow();
