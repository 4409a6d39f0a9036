// The program's entry: the Communication Display without words, the
// command-line file transfer with them, and the options before the words:
// the port, the line, and --help, --version, --list-ports; the
// configuration file's settings under them.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "app/headless.h"
#include "display/display.h"
#include "screen/curses_terminal.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/listports.h"
#include "serial/parity.h"
#include "serial/portwords.h"
#include "serial/rates.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "transfer/copy.h"

#ifndef QUOLAN_VERSION
#define QUOLAN_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// At most 23 lines, so that it and the prompt fit a 24-row terminal; the
// man page has the rest. The @WORDS@ come from the kit's tables (helptext).
constexpr const char* kHelp =
    "Usage: quolan [OPTIONS] [DEVICE]            monitor and terminal on one port\n"
    "       quolan [OPTIONS] T FILENAME [COM]    send FILENAME to a receiving side\n"
    "       quolan [OPTIONS] R FILENAME [COM]    receive a file from a sending side\n"
    "       quolan --list-ports | --help | --version     more: man quolan\n"
    "DEVICE: /dev/ttyUSB0, ttyUSB0, /dev/serial/by-id/..., usb:SERIAL (an adapter\n"
    "  wherever it is plugged in), @LOOP@, @CABLE@NAME, @RFC2217@HOST:PORT; without\n"
    "  one, QUOLAN_COM1 .. QUOLAN_COM4 name the ports, else the machine's are found.\n"
    "  -p, --port PORT    the port as DEVICE, also for a transfer (COM1)\n"
    "  -b, --baud RATE    the line rate, @MINRATE@ to @MAXRATE@ (115200, 74880, 250000, ...)\n"
    "  -l, --line 8N1     data bits 5 to 8, parity @PARITIES@, stop bits 1 or 2\n"
    "  -x, --text         read what arrives as a terminal would; 10,000 rows kept\n"
    "  -e, --hide-sent    sent bytes go out but are not shown (a device that echoes)\n"
    "  -t, --trace FILE   record bytes, modem lines and events with their times\n"
    "  -T, --timestamps[=time|delta|start|iso]  -x, each line with the time it came\n"
    "  -L, --log FILE     log the lines, timed; no terminal or --headless: a logger\n"
    "      --escape C     the prefix key is Ctrl and C (T by default), or none\n"
    "      --enter cr|lf|crlf  Enter's end; --char-delay/--line-delay MS: pauses\n"
    "  -P, --profile NAME [NAME] of ~/.config/quolan/config (quolan NAME too)\n"
    "Keys: F1 help, F3 line, F4 RTS, F5 DTR, F6 view, F7 send, F8 capture, F10 quit;\n"
    "  every other key is sent. Ctrl-T then 1-9, 0 F1-F10, q quit, b break, ? keys,\n"
    "  t timestamps, z zoom, l line mode, h hex, x/y/s send X/Y/ZMODEM, r receive.\n"
    "Exit status: 0 success, 1 a failed transfer or no such device, 2 a usage error\n"
    "  or no terminal, 130 a signal before any port was open. Options precede T/R.\n";

std::string helptext() {
  const std::pair<const char*, std::string> words[] = {
      {"@LOOP@", quolan::kLoopPlug},
      {"@CABLE@", quolan::kCableScheme},
      {"@RFC2217@", quolan::kRfc2217Scheme},
      {"@MINRATE@", std::to_string(quolan::kMinRate)},
      {"@MAXRATE@", std::to_string(quolan::kMaxRate)},
      {"@PARITIES@", quolan::parityletters(" ")},
  };
  std::string text = kHelp;
  for (const auto& [token, word] : words)
    for (size_t at; (at = text.find(token)) != std::string::npos;)
      text.replace(at, std::strlen(token), word);
  return text;
}

void closefiles() {
  if (app.sendfile) std::fclose(app.sendfile);
  app.sendfile = nullptr;
  if (app.capturefile) std::fclose(app.capturefile);
  app.capturefile = nullptr;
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
void resultline(const TransferRun& run, const char* text) {
  setcursor(app.messagerow, 11);
  conputs(text);
  nextmessagerow();
  plainline(run.plainout, text);
}

// The result line, and after any but success the reason where the
// transfer knows one: "Err = -14" alone does not say what to mend.
void printresult(int result, const TransferRun& run) {
  const char* format = "Asiopen() error.  Err = %d\n";
  for (const ResultLine& r : kResultLines)
    if (r.result == result) format = r.text;
  char line[80];
  std::snprintf(line, sizeof line, format, result);
  resultline(run, line);
  if (result != 0 && !run.reason.empty()) resultline(run, run.reason.c_str());
}

void tracerefused(const std::string& trace) {
  std::fprintf(stderr, "quolan: -t %s: %s\n", quolan::quotedword(trace).c_str(), serreason());
}

// The trace is made only once the start has succeeded (the terminal taken,
// the transfer's words understood): a start that fails leaves no file.
// Checked at the start; refused now only where the name changed since.
void starttrace(const std::string& trace, quolan::Terminal* term) {
  if (trace.empty() || sertrace(trace.c_str()) == 0) return;
  if (term) term->restore();
  tracerefused(trace);
  serexit(kExitUsage);
}

void logrefused(const std::string& log, const std::string& why) {
  std::fprintf(stderr, "quolan: -L %s: %s\n", quolan::quotedword(log).c_str(),
               quolan::shownname(why).c_str());
}

// As the trace: the log is made only once the start has succeeded.
void startlog(const quolan::CommandLine& line, quolan::Terminal* term) {
  std::string why;
  if (line.log.empty() || openlog(line.log.c_str(), line.timestamps, why)) return;
  if (term) term->restore();
  logrefused(line.log, why);
  serexit(kExitUsage);
}

[[noreturn]] void runoption(quolan::Mode mode, const quolan::Config& config) {
  if (mode == quolan::Mode::help) {
    std::fputs(helptext().c_str(), stdout);
  } else if (mode == quolan::Mode::version) {
    std::printf("quolan %s\n", QUOLAN_VERSION);
  } else {
    quolan::listports(stdout);
    quolan::listprofiles(stdout, config);
  }
  std::fflush(stdout);
  std::exit(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  // The screen layer's page and keyboard, for the program's whole life.
  quolan::Screen screen;
  quolan::usescreen(&screen);
  quolan::Config config;
  std::string configerror;
  const bool configok = quolan::readconfig(
      quolan::configpath([](const char* n) { return std::getenv(n); }), config, configerror);
  quolan::CommandLine line;
  std::string error;
  const bool parsed = quolan::parsecommandline(argc, argv, line, error, config.names);
  const bool help = line.mode == quolan::Mode::help || line.mode == quolan::Mode::version;
  if (parsed && help) runoption(line.mode, config);
  // A bad file is mended before anything runs on it.
  if (!configok) {
    std::fprintf(stderr, "%s\n", quolan::shownname(configerror).c_str());
    return kExitUsage;
  }
  if (!parsed || !quolan::applyconfig(config, line, error)) {
    std::fprintf(stderr, "quolan: %s\n", error.c_str());
    return kExitUsage;
  }
  if (line.mode != quolan::Mode::display && line.mode != quolan::Mode::transfer)
    runoption(line.mode, config);
  if (!line.port.empty()) serusedevice(0, line.port.c_str());
  const bool missing = !line.port.empty() && serportmapped(0) == 1;
  // A usb: name that matches no device or two is refused at once, from
  // wherever it came: waiting would not mend it.
  if (missing && seridentityname(line.port.c_str())) {
    std::fprintf(stderr, "quolan: %s; quolan --list-ports shows what there is\n",
                 quolan::shownname(serreason()).c_str());
    return kExitFailed;
  }
  // A mistyped device fails here, not as a display that waits for it.
  if (missing && line.deviceword) {
    std::fprintf(stderr, "quolan: %s: no such device; quolan --list-ports shows what there is\n",
                 quolan::shownname(line.port).c_str());
    return kExitFailed;
  }
  // Refused before the terminal is taken and any port opens.
  if (!line.trace.empty() && sertracecheck(line.trace.c_str()) != 0) {
    tracerefused(line.trace);
    return kExitUsage;
  }

  const bool transfer = line.mode == quolan::Mode::transfer;
  // The logger runs where no one can see a screen, or where it is asked to.
  const bool logger = !transfer && (line.headless || (!line.log.empty() && !isatty(STDIN_FILENO)));
  if (!line.log.empty()) {
    if (transfer) {
      std::fprintf(stderr, "quolan: -L logs the display or the headless logger, not a transfer\n");
      return kExitUsage;
    }
    if (const std::string why = checklog(line.log.c_str()); !why.empty()) {
      logrefused(line.log, why);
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
    quolan::givedisplaysettings(line);
    starttrace(line.trace, nullptr);
    startlog(line, nullptr);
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
      // The reason may name $TERM, which is anyone's to set.
      std::fprintf(stderr, "quolan: the Communication Display needs a terminal: %s\n",
                   quolan::shownname(error).c_str());
      return kExitUsage;
    }
  }
  quolan::useterminal(term.get());
  TransferRun transferrun;
  if (!term) {
    transferrun.plainout = stdout;
    // No keyboard: the signals are this side's ESC.
    quolan::signalsasesc(true);
  }
  screeninit();
  clearscreen();

  if (!transfer) {
    quolan::givedisplaysettings(line);
    starttrace(line.trace, term.get());
    startlog(line, term.get());
    quolan::setserialportcount(serportsfound());
    portdiagnostic();
    commdisplay();
    clearscreen();
    // Row 0 said so, but the display's screen is gone with it.
    if (const char* notsaved = defaultsnotsaved(); *notsaved) {
      if (term) term->restore();
      std::fprintf(stderr, "quolan: %s\n", notsaved);
    }
    serexit(kExitOk);
  }

  drawtransferscreen();
  // The whole name: the file sent is the one named. The receiver writes the
  // name it is given into the same buffer, up to its kCopyNameSize bytes.
  const std::string given = words.size() >= 2 ? words[1] : "";
  std::vector<char> name(std::max<size_t>(given.size() + 1, quolan::kCopyNameSize), 0);
  std::copy(given.begin(), given.end(), name.begin());
  // A port given with -p is COM1, whatever the COM word or the file say.
  int port = 0;
  if (line.port.empty()) port = line.com >= 0 ? line.com : defaultport();
  app.port = int16_t(port);
  if (line.baud) transferrun.rate = long(line.baud);
  const int letter = uint8_t(words[0][0]);
  const bool known = letter && std::strchr("TtRr", letter);
  if (known) starttrace(line.trace, term.get());
  const TransferResult result = filetransfer(letter, name.data(), port, transferrun);
  if (!known) {
    quolan::presentnow();
    serexit(kExitUsage);
  }
  printresult(result, transferrun);
  // The result line is the last thing the user sees of the transfer.
  quolan::presentnow();
  serexit(result == 0 ? kExitOk : kExitFailed);
}
