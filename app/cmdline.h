// The command line: options first, then the words that choose the mode.
// Options are read only up to the first word that does not start with '-'
// ("--" ends them too), so a transfer's FILENAME may start with '-'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/rates.h"

namespace quolan {

enum class Mode { display, transfer, help, version, listports };

struct CommandLine {
  Mode mode = Mode::display;
  std::string port;                // -p: COM1 for this run; "" the map's
  uint32_t baud = 0;               // -b: 0 not given
  int databits = 0;                // -l: 0 not given
  int parity = -1;                 //     -1 not given; 0 none .. 4 mark
  int stopbits = 0;                //     0 not given
  bool text = false;               // -x: the ASCII view reads the bytes as a terminal would
  bool hidesent = false;           // -e: sent bytes are not shown in the data window
  std::string trace;               // -t: the file that traces the line; "" none
  std::vector<std::string> words;  // what follows the options
};

// A line rate in decimal digits only, within kMinRate..kMaxRate.
bool parserate(const char* text, uint32_t& rate);
// "8N1": data bits 5..8, parity N O E S M (either case), stop bits 1 or 2.
bool parseline(const char* text, int& databits, int& parity, int& stopbits);

// A word as typed, in quotes, every byte that is not printable ASCII escaped.
std::string quotedword(const char* text);

// Read argv. true with `out` filled, or false with one line in `error` that
// names the option and what it takes (the caller exits 2, opening nothing).
bool parsecommandline(int argc, char** argv, CommandLine& out, std::string& error);

}  // namespace quolan
