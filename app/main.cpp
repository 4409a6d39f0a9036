// The program's entry: the Communication Display without words, the
// command-line file transfer with them, and the options before the words:
// the port, the line, and --help, --version, --list-ports.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cmdline.h"
#include "app/headless.h"
#include "display/display.h"
#include "screen/curses_terminal.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/listports.h"
#include "serial/serial.h"
#include "settings/settings.h"

#ifndef QUOLAN_VERSION
#define QUOLAN_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: quolan [OPTIONS]                    the Communication Display (monitor and terminal)\n"
    "       quolan [OPTIONS] T FILENAME [COM]   send FILENAME to a receiving quolan\n"
    "       quolan [OPTIONS] R FILENAME [COM]   receive a file from a sending quolan\n"
    "       quolan --list-ports                 show which device each COM name stands for\n"
    "       quolan --help | --version\n"
    "\n"
    "Options (before the words; -- ends them):\n"
    "  -p, --port PORT   the port for this run, as COM1: a device path (/dev/ttyUSB0,\n"
    "                    /dev/serial/by-id/...), loop, cable:NAME or rfc2217://HOST:PORT\n"
    "  -b, --baud RATE   the line rate, 50 to 4000000 (115200, 74880, 250000, ...)\n"
    "  -l, --line 8N1    data bits 5 to 8, parity N O E S M, stop bits 1 or 2\n"
    "  -x, --text        the ASCII view reads the bytes as a terminal would: CR, LF,\n"
    "                    BS and TAB act, UTF-8 shows as its glyph, escape sequences\n"
    "                    are not drawn (their colours colour the text); the window\n"
    "                    keeps 10,000 rows: PgUp, PgDn scroll by 12, End is the live\n"
    "                    end (these keys are then not sent)\n"
    "  -e, --hide-sent   sent bytes go out but are not shown (a device that echoes)\n"
    "  -t, --trace FILE  record the line in FILE: bytes both ways in hex and text,\n"
    "                    RTS, DTR, CTS, DSR, CD, RI, line settings, holds, errors,\n"
    "                    unplug and return, in microseconds from the start; an\n"
    "                    existing FILE is appended to (quolan(1) shows the format)\n"
    "  -h, --help        this text\n"
    "In the display -b and -l replace what QUOLAN.DEF holds; F10 saves them.\n"
    "-x and -e are for the display; a capture file gets the bytes unchanged.\n"
    "The display fills any terminal from 80x24 up; Ctrl-T z: the data window alone.\n"
    "-t is for the display and the transfer alike.\n"
    "In a transfer -b sets the rate of the whole transfer: give both ends the same;\n"
    "the line is always 8N1 there (-l is for the display).\n"
    "Example: quolan -p /dev/ttyUSB0 -b 115200\n"
    "\n"
    "The transfer: only the first letter of the first word counts (T or t sends,\n"
    "R or r receives); COM is the port number, 1 for COM1. Without it the port\n"
    "comes from QUOLAN.DEF in the current directory. The receiver stores the file\n"
    "in its current directory under the name the sender gives, without any\n"
    "directory; FILENAME only fills its place on the command line. Both sides run\n"
    "at 9600 baud (or -b), 8 data bits, no parity, 1 stop bit. ESC stops either side;\n"
    "where standard output is not a terminal the transfer prints plain lines,\n"
    "SIGINT or SIGTERM stop it, and an existing file is never overwritten.\n"
    "\n"
    "Ports: COM1..COM4 are the devices named by QUOLAN_COM1 .. QUOLAN_COM4:\n"
    "  a device path (/dev/ttyUSB0, a pty), \"loop\" (the built-in loopback plug),\n"
    "  \"cable:NAME\" (one end of a virtual null-modem cable), or\n"
    "  \"rfc2217://HOST:PORT\" (a port on a network serial server). Where none is\n"
    "  set, the machine's serial devices are found; where none is, COM1 is \"loop\".\n"
    "\n"
    "Exit status:\n"
    "  0    success: \"File transfer done.  OK\", F10, --help, --version, --list-ports\n"
    "  1    a transfer that did not succeed (any other result line)\n"
    "  2    a usage error, or no terminal for the Communication Display\n"
    "  130  ended by Ctrl-C or a signal before any port was open\n";

void closefiles() {
  if (app.sendfile) std::fclose(app.sendfile);
  app.sendfile = nullptr;
  if (app.capturefile) std::fclose(app.capturefile);
  app.capturefile = nullptr;
}

// The decimal number of a word as the standard conversion reads it, kept
// inside the 16-bit port range instead of wrapping into a real port.
int portnumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v < 100000) v = v * 10 + (*text - '0');
  if (negative) v = -v;
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return int(v);
}

// The port of a transfer without a port number: the stored one, when the
// machine has it. The ports are counted, not tested, as the diagnostic
// would, so that a stored COM2 stays COM2 where COM2 exists.
int defaultport() {
  app.portcount = highestport();
  LineSettings scratch;
  loaddefaults(scratch);
  return scratch.port;
}

struct ResultLine {
  int result;
  const char* text;
};
constexpr ResultLine kResultLines[] = {
    {0, "File transfer done.  OK\n"},
    {1, "Can't find file to transfer.  Please try again."},
    {2, "Sender abort.\n"},
    {3, "Receiver abort.\n"},
    {-1, "Internal error.  File size is negative.  err=%d\n"},
};

// One line at the next message row, and printed where headless.
void resultline(const char* text) {
  setcursor(app.messagerow, 11);
  conputs(text);
  nextmessagerow();
  plainline(text);
}

// The result line, and after any but success the reason where the
// transfer knows one: "Err = -14" alone does not say what to mend.
void printresult(int result) {
  const char* format = "Asiopen() error.  Err = %d\n";
  for (const ResultLine& r : kResultLines)
    if (r.result == result) format = r.text;
  char line[80];
  std::snprintf(line, sizeof line, format, result);
  resultline(line);
  if (result != 0 && transferreason()[0]) resultline(transferreason());
}

[[noreturn]] void runoption(quolan::Mode mode) {
  if (mode == quolan::Mode::help) {
    std::fputs(kHelp, stdout);
  } else if (mode == quolan::Mode::version) {
    std::printf("quolan %s\n", QUOLAN_VERSION);
  } else {
    quolan::listports(stdout);
  }
  std::fflush(stdout);
  std::exit(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  quolan::CommandLine line;
  std::string error;
  if (!quolan::parsecommandline(argc, argv, line, error)) {
    std::fprintf(stderr, "quolan: %s\n", error.c_str());
    return kExitUsage;
  }
  if (line.mode != quolan::Mode::display && line.mode != quolan::Mode::transfer)
    runoption(line.mode);
  if (!line.port.empty()) serusedevice(0, line.port.c_str());
  // Refused before the terminal is taken and any port opens.
  if (!line.trace.empty() && sertrace(line.trace.c_str()) != 0) {
    std::fprintf(stderr, "quolan: -t %s: %s\n", quolan::quotedword(line.trace.c_str()).c_str(),
                 serreason());
    return kExitUsage;
  }

  app.sendfile = nullptr;
  app.capturefile = nullptr;
  const bool transfer = line.mode == quolan::Mode::transfer;
  const std::vector<std::string>& words = line.words;

  quolan::installsignalhandlers();
  quolan::atend(closefiles);
  std::unique_ptr<quolan::CursesTerminal> term;
  // The transfer can run without a terminal; the display cannot.
  if (!transfer || isatty(STDOUT_FILENO)) {
    quolan::CursesTerminal::Options o;
    // The transfer's screen and result line stay in the shell afterwards.
    o.altscreen = !transfer;
    std::string error;
    term = quolan::CursesTerminal::open(o, error);
    if (!term && !transfer) {
      std::fprintf(stderr, "quolan: the Communication Display needs a terminal: %s\n",
                   error.c_str());
      return kExitUsage;
    }
  }
  quolan::useterminal(term.get());
  if (!term) {
    setheadless(stdout);
    // No keyboard: the signals are this side's ESC.
    quolan::signalsasesc(true);
  }
  screeninit();
  clearscreen();

  if (!transfer) {
    GivenLine given;
    given.baud = int32_t(line.baud);
    given.databits = int16_t(line.databits);
    given.parity = int16_t(line.parity);
    given.stopbits = int16_t(line.stopbits);
    given.com1 = !line.port.empty();
    givelinesettings(given);
    ViewOptions view;
    view.text = line.text;
    view.hidesent = line.hidesent;
    giveviewoptions(view);
    quolan::setserialportcount(serportsfound());
    portdiagnostic();
    commdisplay();
    clearscreen();
    serexit(kExitOk);
  }

  drawtransferscreen();
  char name[80] = {};
  if (words.size() >= 2) std::strncpy(name, words[1].c_str(), sizeof name - 1);
  // A port given with -p is COM1, whatever the COM word or the file say.
  int port = 0;
  if (line.port.empty())
    port = words.size() >= 3 ? portnumber(words[2].c_str()) - 1 : defaultport();
  app.port = int16_t(port);
  if (line.baud) settransferrate(long(line.baud));
  const int letter = uint8_t(words[0][0]);
  const TransferResult result = filetransfer(letter, name, port);
  if (!std::strchr("TtRr", letter) || letter == 0) {
    quolan::presentnow();
    serexit(kExitUsage);
  }
  printresult(result);
  // The result line is the last thing the user sees of the transfer.
  quolan::presentnow();
  serexit(result == 0 ? kExitOk : kExitFailed);
}
