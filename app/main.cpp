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

// At most 23 lines, so that it and the prompt fit a 24-row terminal; the
// man page has the rest.
constexpr const char* kHelp =
    "Usage: quolan [OPTIONS] [DEVICE]            monitor and terminal on one port\n"
    "       quolan [OPTIONS] T FILENAME [COM]    send FILENAME to a receiving side\n"
    "       quolan [OPTIONS] R FILENAME [COM]    receive a file from a sending side\n"
    "       quolan --list-ports | --help | --version\n"
    "DEVICE: /dev/ttyUSB0, ttyUSB0, /dev/serial/by-id/..., loop (a loopback plug),\n"
    "  cable:NAME (a virtual null-modem cable), rfc2217://HOST:PORT; without one,\n"
    "  QUOLAN_COM1 .. QUOLAN_COM4 name the ports, else the machine's are found.\n"
    "  -p, --port PORT    the port as DEVICE, also for a transfer (COM1)\n"
    "  -b, --baud RATE    the line rate, 50 to 4000000 (115200, 74880, 250000, ...)\n"
    "  -l, --line 8N1     data bits 5 to 8, parity N O E S M, stop bits 1 or 2\n"
    "  -x, --text         read what arrives as a terminal would; 10,000 rows kept\n"
    "  -e, --hide-sent    sent bytes go out but are not shown (a device that echoes)\n"
    "  -t, --trace FILE   record bytes, modem lines and events with their times\n"
    "  -T, --timestamps[=time|delta|start|iso]  -x, each line with the time it came\n"
    "  -L, --log FILE     log the lines, timed; no terminal or --headless: a logger\n"
    "      --escape C     the prefix key is Ctrl and C (T by default), or none\n"
    "Keys: F1 help, F3 line settings, F4 RTS, F5 DTR, F6 view, F7 send a file,\n"
    "  F8 capture, F10 quit. On any terminal: Ctrl-T then 1-9, 0 for F1-F10,\n"
    "  q quit, b break, t timestamps, ? the prefix keys. Every other key is sent.\n"
    "Options stand before a transfer's words. Example: quolan /dev/ttyUSB0 -b 115200\n"
    "Exit status: 0 success, 1 a transfer that failed or no such device, 2 a usage\n"
    "  error or no terminal, 130 a signal before any port was open.\n"
    "More, the transfer and the files: man quolan\n";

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

GivenLine givenline(const quolan::CommandLine& line) {
  GivenLine given;
  given.baud = int32_t(line.baud);
  given.databits = int16_t(line.databits);
  given.parity = int16_t(line.parity);
  given.stopbits = int16_t(line.stopbits);
  given.com1 = !line.port.empty();
  return given;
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
  // A mistyped device fails here, not as a display that waits for it.
  if (line.deviceword && serportmapped(0) == 1) {
    std::string shown = quolan::quotedword(line.port.c_str());
    std::fprintf(stderr, "quolan: %s: no such device; quolan --list-ports shows what there is\n",
                 shown.substr(1, shown.size() - 2).c_str());
    return kExitFailed;
  }
  // Refused before the terminal is taken and any port opens.
  if (!line.trace.empty() && sertrace(line.trace.c_str()) != 0) {
    std::fprintf(stderr, "quolan: -t %s: %s\n", quolan::quotedword(line.trace.c_str()).c_str(),
                 serreason());
    return kExitUsage;
  }

  const bool transfer = line.mode == quolan::Mode::transfer;
  // The logger runs where no one can see a screen, or where it is asked to.
  const bool logger = !transfer && (line.headless || (!line.log.empty() && !isatty(STDIN_FILENO)));
  if (!line.log.empty()) {
    std::string why;
    if (transfer) {
      std::fprintf(stderr, "quolan: -L logs the display or the headless logger, not a transfer\n");
      return kExitUsage;
    }
    if (!openlog(line.log.c_str(), line.timestamps, why)) {
      std::fprintf(stderr, "quolan: -L %s: %s\n", quolan::quotedword(line.log.c_str()).c_str(),
                   why.c_str());
      return kExitUsage;
    }
  }
  if (logger && line.log.empty() && line.trace.empty()) {
    std::fprintf(stderr, "quolan: --headless needs -L FILE or -t FILE to write to\n");
    return kExitUsage;
  }

  app.sendfile = nullptr;
  app.capturefile = nullptr;
  const std::vector<std::string>& words = line.words;

  quolan::installsignalhandlers();
  quolan::atend(closefiles);
  if (logger) {
    givelinesettings(givenline(line));
    const int status = headlesslogger(stderr);
    serexit(status);
  }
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
    givelinesettings(givenline(line));
    ViewOptions view;
    view.text = line.text;
    view.hidesent = line.hidesent;
    view.stamps = line.timestamps;
    giveviewoptions(view);
    quolan::setserialportcount(serportsfound());
    quolan::setprefixkey(line.escape);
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
