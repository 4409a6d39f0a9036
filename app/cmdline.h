// The command line: options, then the words that choose the mode. A device
// word (a path, a kind of port, a terminal under /dev) starts the display on
// it, with options before or after it. Otherwise options are read only up to
// the first word that does not start with '-' ("--" ends them too), so a
// transfer's FILENAME may start with '-'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"  // quotedword, for the errors that echo a word
#include "display/display.h"
#include "serial/rates.h"

namespace quolan {

// Ctrl-T: the prefix key unless --escape names another.
constexpr int kDefaultEscape = 0x14;

enum class Mode { display, transfer, help, version, listports };

struct CommandLine {
  Mode mode = Mode::display;
  std::string port;                  // -p: COM1 for this run; "" the map's
  uint32_t baud = 0;                 // -b: 0 not given
  int databits = 0;                  // -l: 0 not given
  int parity = -1;                   //     -1 not given; 0 none .. 4 mark
  int stopbits = 0;                  //     0 not given
  bool text = false;                 // -x: the ASCII view reads the bytes as a terminal would
  bool hidesent = false;             // -e: sent bytes are not shown in the data window
  Stamps timestamps = Stamps::none;  // -T: each line of the text view starts with its time
  std::string trace;                 // -t: the file that traces the line; "" none
  std::string log;                   // -L: the file the received text is logged in; "" none
  bool headless = false;             // --headless: the logger runs without a screen
  int escape = kDefaultEscape;       // --escape: the prefix key's byte; 0 none
  TypingOptions typing;              // --enter, --char-delay, --line-delay
  bool deviceword = false;           // `port` came from a device word
  int com = -1;                      // the transfer's COM word as a port index; -1 not given
  std::string profile;               // -P, or a profile's name as the first word; "" none
  std::vector<std::string> words;    // what follows the options
  // The long options the command line gave, as named ("port" for a device
  // word or a transfer's COM too): a profile's keys give way to them.
  std::vector<std::string> given;
};

// The option values, each as the command line and the configuration file
// take it.

// A port as -p takes it, not empty: a device word's port (ttyUSB0 is
// /dev/ttyUSB0), else the name as given.
bool parseport(const char* text, std::string& port);
// A file name, not empty and not starting with '-' (that is ./-NAME).
bool parsefile(const char* text, std::string& file);
// A switch in the configuration file: yes or no, on or off, true or false, 1 or 0.
bool parseswitch(const char* text, bool& on);
// A line rate in decimal digits only, within kMinRate..kMaxRate.
bool parserate(const char* text, uint32_t& rate);
// A transfer's COM word: the digit 1 to 4, giving the port index 0 to 3.
bool parsecomword(const char* text, int& index);
// "8N1": data bits 5..8, parity N O E S M (either case), stop bits 1 or 2.
bool parseline(const char* text, int& databits, int& parity, int& stopbits);
// The parity table's letters, a space apart and `last` before the last one.
std::string parityletters(const char* last);

// -T's FORMAT: "time", "delta", "start" or "iso"; nullptr (none given) is
// "time".
bool parsetimestamps(const char* text, Stamps& form);

// "T" (Ctrl-T), "a" (Ctrl-A) or "none" (0): a control letter that no
// terminal takes for itself and that is no key of its own (BS, TAB, Enter).
bool parseescape(const char* text, int& escape);

// "cr", "lf" or "crlf" (either case): what the Enter key sends.
bool parseenter(const char* text, LineEnding& enter);
// A pause in milliseconds, decimal digits only, 0 to kMaxDelayMs.
constexpr int kMaxDelayMs = 60'000;
bool parsedelay(const char* text, int& ms);

// The port a word names as the display's device word, or "" when it names
// none: a path, a kind of port (loop, cable:NAME, rfc2217://...), or a
// terminal under /dev by its bare name (ttyUSB0 is /dev/ttyUSB0).
std::string deviceword(const char* word);

// What the long option `name` takes, in words, as its errors say it; "" for
// no such option.
std::string optiontakes(const std::string& name);

// Read argv. true with `out` filled, or false with one line in `error` that
// names the option and what it takes (the caller exits 2, opening nothing).
// A first word among `profiles` names that profile, before it could be a
// device word (but not where it starts a transfer).
bool parsecommandline(int argc, char** argv, CommandLine& out, std::string& error,
                      const std::vector<std::string>& profiles = {});

}  // namespace quolan
