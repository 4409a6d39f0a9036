#include "app/cmdline.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "serial/serial.h"

namespace quolan {

namespace {

constexpr char kParityLetters[] = "NOESM";  // in the order of the parity codes

// Long options without a letter of their own.
constexpr int kListPorts = 0x100;
constexpr int kHeadless = 0x101;

struct StampName {
  const char* name;
  Stamps form;
};
constexpr StampName kStampNames[] = {
    {"time", Stamps::time},
    {"delta", Stamps::delta},
    {"start", Stamps::start},
    {"iso", Stamps::iso},
};

constexpr option kLong[] = {
    {"port", required_argument, nullptr, 'p'},
    {"baud", required_argument, nullptr, 'b'},
    {"line", required_argument, nullptr, 'l'},
    {"text", no_argument, nullptr, 'x'},
    {"hide-sent", no_argument, nullptr, 'e'},
    {"trace", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list-ports", no_argument, nullptr, kListPorts},
    {"escape", required_argument, nullptr, 'E'},
    {"timestamps", optional_argument, nullptr, 'T'},
    {"log", required_argument, nullptr, 'L'},
    {"headless", no_argument, nullptr, kHeadless},
    {nullptr, 0, nullptr, 0},
};
// '+': stop at the first word that is no option; ':' first: a missing
// value is told apart from an unknown option.
constexpr const char* kShort = "+:p:b:l:t:xehT::L:";

}  // namespace

// A value echoed in an error must not drive the user's terminal.
std::string quotedword(const char* text) {
  std::string out = "\"";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c >= 0x20 && *c < 0x7F && *c != '\\' && *c != '"') {
      out.push_back(char(*c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", *c);
      out += hex;
    }
  }
  return out + "\"";
}

namespace {

// What an option takes, for the one line that refuses a bad value.
std::string takes(int opt) {
  switch (opt) {
    case 'p':
      return "a port (a device path, loop, cable:NAME or rfc2217://HOST:PORT)";
    case 't':
      return "a file to trace the line in";
    case 'L':
      return "a file to log the received text in";
    case 'E':
      return "a letter, the prefix key being Ctrl and that letter (T for Ctrl-T), or none";
    case 'T':
      return "time, delta, start or iso (-Tdelta, --timestamps=delta), or nothing for time";
    case 'b':
      return "a line rate from " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
             " baud";
    default:
      return "a line as in 8N1: data bits 5 to 8, parity N O E S or M, stop bits 1 or 2";
  }
}

// The option as the user knows it: its letter, or its long name where it has no letter.
std::string optionname(int opt) {
  if (opt == 'E') return "--escape";
  return std::string("-") + char(opt);
}

bool refuse(std::string& error, int opt, const char* value) {
  error = optionname(opt) + " takes " + takes(opt) + ", not " + quotedword(value);
  return false;
}

constexpr const char* kUsage =
    "usage: quolan [OPTIONS] [DEVICE], or quolan [OPTIONS] T|R FILENAME [COM] to copy a file "
    "(quolan --help)";

bool usage(std::string& error, const char* word) {
  error = quotedword(word) + " is no device; " + kUsage;
  return false;
}

bool isterminalname(const char* word) {
  if (std::strncmp(word, "tty", 3) != 0 || !word[3]) return false;
  for (const char* c = word; *c; ++c)
    if (!(*c >= 'a' && *c <= 'z') && !(*c >= 'A' && *c <= 'Z') && !(*c >= '0' && *c <= '9'))
      return false;
  return true;
}

bool ischardevice(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The options from optind on, until the first word that is none; false with
// `error` set.
bool parseoptions(int argc, char** argv, CommandLine& out, std::string& error);

}  // namespace

bool parserate(const char* text, uint32_t& rate) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + uint64_t(*c - '0');
    if (v > kMaxRate) return false;
  }
  if (v < kMinRate) return false;
  rate = uint32_t(v);
  return true;
}

bool parseline(const char* text, int& databits, int& parity, int& stopbits) {
  if (!text || std::strlen(text) != 3) return false;
  if (text[0] < '5' || text[0] > '8') return false;
  const char letter = char(text[1] & ~0x20);  // upper case
  const char* at = letter ? std::strchr(kParityLetters, letter) : nullptr;
  if (!at) return false;
  if (text[2] != '1' && text[2] != '2') return false;
  databits = text[0] - '0';
  parity = int(at - kParityLetters);
  stopbits = text[2] - '0';
  return true;
}

bool parsetimestamps(const char* text, Stamps& form) {
  if (!text) {
    form = Stamps::time;
    return true;
  }
  for (const StampName& n : kStampNames)
    if (std::strcmp(text, n.name) == 0) {
      form = n.form;
      return true;
    }
  return false;
}

bool parseescape(const char* text, int& escape) {
  if (std::strcmp(text, "none") == 0) {
    escape = 0;
    return true;
  }
  const char letter = char(text[0] | 0x20);  // lower case
  if (text[0] == 0 || text[1] != 0 || letter < 'a' || letter > 'z') return false;
  // Ctrl-H, Ctrl-I and Ctrl-M are Backspace, TAB and Enter.
  if (letter == 'h' || letter == 'i' || letter == 'm') return false;
  escape = letter - 'a' + 1;
  return true;
}

std::string deviceword(const char* word) {
  if (!*word) return "";
  if (serisportkind(word)) return word;
  const std::string underdev = std::string("/dev/") + word;
  if (isterminalname(word) || (!std::strchr(word, '.') && ischardevice(underdev))) return underdev;
  return "";
}

namespace {

bool parseoptions(int argc, char** argv, CommandLine& out, std::string& error) {
  for (;;) {
    const int opt = getopt_long(argc, argv, kShort, kLong, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'p':
        if (!*optarg) return refuse(error, opt, optarg);
        out.port = optarg;
        break;
      case 'b':
        if (!parserate(optarg, out.baud)) return refuse(error, opt, optarg);
        break;
      case 'l':
        if (!parseline(optarg, out.databits, out.parity, out.stopbits))
          return refuse(error, opt, optarg);
        break;
      case 't':
        if (!*optarg) return refuse(error, opt, optarg);
        out.trace = optarg;
        break;
      case 'L':
        if (!*optarg) return refuse(error, opt, optarg);
        out.log = optarg;
        break;
      case kHeadless:
        out.headless = true;
        break;
      case 'x':
        out.text = true;
        break;
      case 'e':
        out.hidesent = true;
        break;
      case 'h':
        out.mode = Mode::help;
        break;
      case 'V':
        out.mode = Mode::version;
        break;
      case kListPorts:
        out.mode = Mode::listports;
        break;
      case 'T':
        if (!parsetimestamps(optarg, out.timestamps)) return refuse(error, opt, optarg);
        out.text = true;
        break;
      case 'E':
        if (!parseescape(optarg, out.escape)) return refuse(error, opt, optarg);
        break;
      case ':':
        error = optionname(optopt) + " needs " + takes(optopt);
        return false;
      default:
        error = "unknown option " + quotedword(argv[optind - 1]) + " (quolan --help lists them)";
        return false;
    }
  }
  return true;
}

bool istransferletter(char c) { return c == 'T' || c == 't' || c == 'R' || c == 'r'; }

}  // namespace

bool parsecommandline(int argc, char** argv, CommandLine& out, std::string& error) {
  out = CommandLine{};
  opterr = 0;
  optind = 0;  // glibc: start afresh (the tests parse many command lines)
  if (!parseoptions(argc, argv, out, error)) return false;
  if (optind < argc) {
    const char* first = argv[optind];
    const bool more = optind + 1 < argc;
    const std::string device = deviceword(first);
    // A transfer keeps its form: T or R, then a FILENAME that may look like anything.
    const bool transfer = more && istransferletter(first[0]) && argv[optind + 1][0] != '-';
    if (!device.empty() && !transfer) {
      if (!out.port.empty()) {
        error = "the port is given twice: with -p and as " + quotedword(first) + "; " + kUsage;
        return false;
      }
      out.port = device;
      out.deviceword = true;
      ++optind;
      if (!parseoptions(argc, argv, out, error)) return false;
      if (optind < argc) return usage(error, argv[optind]);
      return true;
    }
    // `quolan R` receives under the sender's name, as ever.
    if (!more && !istransferletter(first[0])) return usage(error, first);
  }
  for (int i = optind; i < argc; ++i) out.words.emplace_back(argv[i]);
  if (out.mode == Mode::display && !out.words.empty()) out.mode = Mode::transfer;
  return true;
}

}  // namespace quolan
