// XMODEM, YMODEM and ZMODEM from the display, by lrzsz's programs (sx, sb,
// sz; rx, rb, rz) run beside it with their standard input and output
// bridged to the port: on every kind of port, at the port's settings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class Protocol { xmodem, ymodem, zmodem };

// The prefix key's x, y and s: a name field on the file row, with the
// protocol chosen in the same row (X or Y, or for s the last one, ZMODEM at
// first); r: receive, the protocol chosen there too.
void protocolsend(int protocol);  // -1: the row's last choice
void protocolreceive();
// A run of the display starts with ZMODEM and empty names in the row.
void resetprotocols();

// What the program says on its standard error, as it comes.
struct ProgramNews {
  std::string progress;                // its latest line
  std::vector<std::string> receiving;  // each "Receiving: NAME"
  std::string said, saidbefore;        // its last two whole lines
  std::string partial;                 // the line it is writing
  bool unsaid = false;  // the last line ended in CR: an LF right after makes it a line said
};
void hear(ProgramNews& news, const char* bytes, size_t n);
// A line of the program fit for the page: every byte that is no printable
// ASCII a '?', blanks at either end gone, at most `width` columns.
std::string printable(const std::string& text, size_t width);
// The program and its arguments for a protocol, a way and a file ("" for a
// receiver that takes the sender's names).
std::vector<std::string> protocolargs(Protocol p, bool send, const std::string& path);
// Why it failed, from what it said last ("" when it said nothing).
std::string failurereason(const ProgramNews& news);
