/*
 * Turns argv into a CommandLine, or into one line of error text naming the refused word.
 * parsecommandline runs parseoptions up to the first plain word, decides whether that word is a
 * profile, a device or the start of a transfer, and after a profile or device runs parseoptions
 * again on what follows. Both passes share getopt's globals, so the second goes on from the optind
 * the first left. The value parsers write their results only when they return true, and the
 * configuration file's keys go through them too. give records which options appeared, so that the
 * file's settings can yield to them.
 */
#include "app/cmdline.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "serial/parity.h"
#include "serial/serial.h"

namespace quolan {

namespace {

// Long options without a letter of their own.
constexpr int kListPorts = 0x100;
// These values start above the range of a char, so they cannot collide with an option letter or
// with the ':' and '?' that getopt_long returns.
constexpr int kHeadless = 0x101;
constexpr int kOptEnter = 0x102;
constexpr int kOptCharDelay = 0x103;
constexpr int kOptLineDelay = 0x104;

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

// clang-format off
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
    {"profile", required_argument, nullptr, 'P'},
    {"enter", required_argument, nullptr, kOptEnter},
    {"char-delay", required_argument, nullptr, kOptCharDelay},
    {"line-delay", required_argument, nullptr, kOptLineDelay},
    {nullptr, 0, nullptr, 0},
};
// clang-format on
// '+': stop at the first word that is no option; ':' first: a missing
// value is told apart from an unknown option.
constexpr const char* kShort = "+:p:b:l:t:P:xehT::L:";

// What an option takes, for the one line that refuses a bad value.
std::string takes(int opt) {
  switch (opt) {
    case 'p':
      return "a port (a device path, loop, cable:NAME, rfc2217://HOST:PORT or usb:SERIAL)";
    case 'P':
      return "a profile's name, a [NAME] of the configuration file";
    case 't':
      return "a file to trace the line in";
    case 'L':
      return "a file to log the received text in";
    case 'E':
      return "a letter, the prefix key being Ctrl and that letter (T for Ctrl-T), or none";
    case kOptEnter:
      return "what the Enter key sends: cr, lf or crlf";
    case kOptCharDelay:
    case kOptLineDelay:
      return "a pause in milliseconds, 0 to " + std::to_string(kMaxDelayMs);
    case 'T':
      return "time, delta, start or iso (-Tdelta, --timestamps=delta), or nothing for time";
    case 'b':
      return "a line rate from " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
             " baud";
    // Meant for 'l', but an option that takes no value would land here as well, so optiontakes
    // looks at has_arg before it calls this.
    default:
      return "a line as in 8N1: data bits 5 to 8, parity " + parityletters(" or ") +
             ", stop bits 1 or 2";
  }
}

// The option as the user knows it: its letter, or its long name where it has no letter.
std::string optionname(int opt) {
  // -E is not in kShort, so the long name is the only one that works. The values from 0x100 up
  // would lose their high bits in the char cast below: 0x102 would print as byte 0x02.
  if (opt == 'E') return "--escape";
  if (opt == kOptEnter) return "--enter";
  if (opt == kOptCharDelay) return "--char-delay";
  if (opt == kOptLineDelay) return "--line-delay";
  return std::string("-") + char(opt);
}

// The result is false in every case, so that a caller can set the error and leave with one return
// statement.
bool refuse(std::string& error, int opt, const char* value) {
  error = optionname(opt) + " takes " + takes(opt) + ", not " + quotedword(value);
  return false;
}

// A file's name refused, with how to name a file whose name starts with '-'.
bool refusefile(std::string& error, int opt, const char* value) {
  refuse(error, opt, value);
  // An empty name is refused too, and there the hint about ./-NAME would make no sense.
  if (*value == '-') error += " (a file named with a - first is given as ./-NAME)";
  return false;
}

constexpr const char* kUsage =
    "usage: quolan [OPTIONS] [DEVICE], or quolan [OPTIONS] T|R FILENAME [COM] to copy a file "
    "(quolan --help)";

bool usage(std::string& error, const char* word) {
  error = quotedword(word) + " is no device; " + kUsage;
  return false;
}

// Decides by spelling alone and does not look in /dev, so ttyUSB0 counts even while the adapter is
// unplugged. At least one letter or digit must follow "tty", and nothing else may: "tty" and
// "tty.txt" are both refused.
bool isterminalname(const char* word) {
  if (std::strncmp(word, "tty", 3) != 0 || !word[3]) return false;
  for (const char* c = word; *c; ++c)
    if (!(*c >= 'a' && *c <= 'z') && !(*c >= 'A' && *c <= 'Z') && !(*c >= '0' && *c <= '9'))
      return false;
  return true;
}

// stat follows symbolic links, so a link to a character device counts. A path that cannot be
// examined counts as no device.
bool ischardevice(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The options from optind on, until the first word that is none; false with
// `error` set.
bool parseoptions(int argc, char** argv, CommandLine& out, std::string& error);

}  // namespace

// A name that deviceword does not know is kept as it stands, not refused; whether it can be opened
// shows only later.
bool parseport(const char* text, std::string& port) {
  if (!text || !*text) return false;
  port = deviceword(text);
  if (port.empty()) port = text;
  return true;
}

bool parsefile(const char* text, std::string& file) {
  // An option word is no file name (--trace --version would make a file
  // called --version); a file of that name is ./-name.
  if (!text || !*text || *text == '-') return false;
  file = text;
  return true;
}

bool parseswitch(const char* text, bool& on) {
  static constexpr struct {
    const char* word;
    bool on;
  } kWords[] = {{"yes", true},  {"no", false},    {"on", true}, {"off", false},
                {"true", true}, {"false", false}, {"1", true},  {"0", false}};
  for (const auto& w : kWords)
    if (text && strcasecmp(text, w.word) == 0) {
      on = w.on;
      return true;
    }
  return false;
}

// The upper limit is tested after each digit, so v is at most kMaxRate before the next
// multiplication and a long run of digits cannot wrap round. The lower limit has to wait for the
// last digit, because 9600 passes through 9, 96 and 960 on the way.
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

// The test of text[1] demands exactly one character: "3" gives index 2, while "10" and "COM3" are
// refused.
bool parsecomword(const char* text, int& index) {
  if (!text || text[0] < '1' || text[0] > '4' || text[1]) return false;
  index = text[0] - '1';
  return true;
}

// The length test comes first and makes the three index reads valid. The outputs are set together
// after the last check, so a refused word such as "8N3" leaves them all as they were.
bool parseline(const char* text, int& databits, int& parity, int& stopbits) {
  if (!text || std::strlen(text) != 3) return false;
  if (text[0] < '5' || text[0] > '8') return false;
  const int letter = parityofletter(text[1]);
  if (letter < 0) return false;
  if (text[2] != '1' && text[2] != '2') return false;
  databits = text[0] - '0';
  parity = letter;
  stopbits = text[2] - '0';
  return true;
}

// A null text means the option came without a value. An empty string is something else and matches
// no row, so the configuration file turns its empty value into nullptr first. Case matters here,
// unlike in parseenter.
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

// The text must not be null. Setting bit 0x20 folds capitals onto small letters; a character such
// as '@' becomes 0x60, just below 'a', and fails the range test.
bool parseescape(const char* text, int& escape) {
  if (std::strcmp(text, "none") == 0) {
    escape = 0;
    return true;
  }
  const char letter = char(text[0] | 0x20);  // lower case
  if (text[0] == 0 || text[1] != 0 || letter < 'a' || letter > 'z') return false;
  // Ctrl-H, Ctrl-I and Ctrl-M are Backspace, TAB and Enter.
  if (letter == 'h' || letter == 'i' || letter == 'm') return false;
  // A control byte is the letter's place in the alphabet: T is folded to t, the 20th letter, which
  // gives 20 or 0x14, the same as kDefaultEscape. The result lies between 1 and 26, so 0 stays
  // free for "none".
  escape = letter - 'a' + 1;
  return true;
}

bool parseenter(const char* text, LineEnding& enter) {
  static constexpr struct {
    const char* name;
    LineEnding ending;
  } kEndings[] = {{"cr", LineEnding::cr}, {"lf", LineEnding::lf}, {"crlf", LineEnding::crlf}};
  for (const auto& e : kEndings)
    if (strcasecmp(text, e.name) == 0) {
      enter = e.ending;
      return true;
    }
  return false;
}

// Works like parserate, with the limit tested inside the loop so that v cannot overflow. There is
// no lower limit: 0 is a valid pause, but an empty text is refused and not read as 0.
bool parsedelay(const char* text, int& ms) {
  if (!text || !*text) return false;
  int v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    if (v > kMaxDelayMs) return false;
  }
  ms = v;
  return true;
}

// The separator goes in front of each letter but the first, and `last` must bring its own spaces.
// With the letters N O E S M, " or " gives "N O E S or M".
std::string parityletters(const char* last) {
  std::string out;
  for (int i = 0; i < kParityCount; ++i) {
    if (i > 0) out += i + 1 == kParityCount ? last : " ";
    out += kParities[i].letter;
  }
  return out;
}

// The order matters: a kind of port is returned unchanged, a tty name is put under /dev without a
// look, and only another word is looked up there. A word with a dot is not looked up, so "../x"
// cannot lead out of /dev.
std::string deviceword(const char* word) {
  if (!*word) return "";
  if (serisportkind(word)) return word;
  const std::string underdev = std::string("/dev/") + word;
  if (isterminalname(word) || (!std::strchr(word, '.') && ischardevice(underdev))) return underdev;
  return "";
}

namespace {

// The long name of the option `opt`, as the given list records it.
const char* longname(int opt) {
  // getopt_long returns the same val for the short and the long form, so -b and --baud are both
  // recorded as "baud". The name test skips the closing row of nulls.
  for (const option& o : kLong)
    if (o.name && o.val == opt) return o.name;
  return "";
}

// Keeps each name once. applyconfig looks up the same names to see which keys must give way.
void give(CommandLine& out, const char* name) {
  for (const std::string& g : out.given)
    if (g == name) return;
  out.given.emplace_back(name);
}

// Fills `out` as it goes, so after a failure it holds the options read so far. An option given
// again replaces the earlier value, except -P, which is refused. Help, version and list-ports only
// set the mode and reading continues, so a bad option after -h is still an error.
bool parseoptions(int argc, char** argv, CommandLine& out, std::string& error) {
  for (;;) {
    // The word getopt is in: optind moves past it only once it is done.
    const int at = optind == 0 ? 1 : optind;
    const int opt = getopt_long(argc, argv, kShort, kLong, nullptr);
    if (opt == -1) break;
    // ':' and '?' report an error and stand for no option. Recording before the value is checked
    // does no harm, since a bad value ends the whole parse.
    if (opt != ':' && opt != '?') give(out, longname(opt));
    switch (opt) {
      case 'p':
        if (!parseport(optarg, out.port)) return refuse(error, opt, optarg);
        break;
      case 'b':
        if (!parserate(optarg, out.baud)) return refuse(error, opt, optarg);
        break;
      case 'l':
        if (!parseline(optarg, out.databits, out.parity, out.stopbits))
          return refuse(error, opt, optarg);
        break;
      case 't':
        if (!parsefile(optarg, out.trace)) return refusefile(error, opt, optarg);
        break;
      case 'P':
        // An empty string in out.profile means that no profile was named, so an empty name cannot
        // be let through.
        if (!*optarg) return refuse(error, opt, optarg);
        // This also catches -P after a profile's name given as the first word, because
        // parsecommandline stores that name before the second pass.
        if (!out.profile.empty()) {
          error = "the profile is given twice: " + quotedword(out.profile.c_str()) + " and " +
                  quotedword(optarg);
          return false;
        }
        out.profile = optarg;
        break;
      case 'L':
        if (!parsefile(optarg, out.log)) return refusefile(error, opt, optarg);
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
        // An optional value must be attached to its option. In "-T delta" optarg is null, the form
        // becomes time, and delta is left as the next plain word.
        if (!parsetimestamps(optarg, out.timestamps)) return refuse(error, opt, optarg);
        // The times stand at the start of text lines, so -T brings the text reading with it;
        // applyconfig does the same for the file's key.
        out.text = true;
        break;
      case 'E':
        if (!parseescape(optarg, out.escape)) return refuse(error, opt, optarg);
        break;
      case kOptEnter:
        if (!parseenter(optarg, out.typing.enter)) return refuse(error, opt, optarg);
        break;
      case kOptCharDelay:
        if (!parsedelay(optarg, out.typing.chardelay)) return refuse(error, opt, optarg);
        break;
      case kOptLineDelay:
        if (!parsedelay(optarg, out.typing.linedelay)) return refuse(error, opt, optarg);
        break;
      // The ':' that follows the '+' in kShort makes getopt return this for a missing value, with
      // the option's own value in optopt.
      case ':':
        error = optionname(optopt) + " needs " + takes(optopt);
        return false;
      default: {
        // Inside a cluster ("-Zx") optind has not moved on: name the
        // letter, not a neighbouring word. A long option is named whole.
        const char* word = argv[at];
        // For "-Zx" optopt holds Z and the message names "-Z". An unknown long option has no
        // letter to show, so its whole word is used.
        const std::string named =
            word[0] == '-' && word[1] == '-' ? std::string(word) : std::string{'-', char(optopt)};
        error = "unknown option " + quotedword(named.c_str()) + " (quolan --help lists them)";
        return false;
      }
    }
  }
  return true;
}

bool istransferletter(char c) { return c == 'T' || c == 't' || c == 'R' || c == 'r'; }

}  // namespace

// A switch gives "" just as an unknown name does; the configuration reader takes "" to mean yes or
// no.
std::string optiontakes(const std::string& name) {
  for (const option& o : kLong)
    if (o.name && name == o.name) return o.has_arg == no_argument ? "" : takes(o.val);
  return "";
}

bool parsecommandline(int argc, char** argv, CommandLine& out, std::string& error,
                      const std::vector<std::string>& profiles) {
  out = CommandLine{};
  // Stops getopt from printing messages of its own; the caller gets the single line in `error`.
  opterr = 0;
  optind = 0;  // glibc: start afresh (the tests parse many command lines)
  if (!parseoptions(argc, argv, out, error)) return false;
  if (optind < argc) {
    const char* first = argv[optind];
    const bool more = optind + 1 < argc;
    // A transfer keeps its form: T or R, then a FILENAME that may look like anything.
    const bool transfer = more && istransferletter(first[0]) && argv[optind + 1][0] != '-';
    // The transfer is settled first, so a profile cannot take over its first word. A next word
    // that starts with '-' rules the transfer out here, which lets "ttyUSB0 -b 9600" reach the
    // device test although it begins with t.
    const bool profile =
        !transfer && std::find(profiles.begin(), profiles.end(), first) != profiles.end();
    // A profile wins over a device of the same name, because the word is then not looked up at
    // all.
    const std::string device = profile ? "" : deviceword(first);
    if (profile) {
      if (!out.profile.empty()) {
        error = "the profile is given twice: with -P and as " + quotedword(first) + "; " + kUsage;
        return false;
      }
      out.profile = first;
    } else if (!device.empty() && !transfer) {
      if (!out.port.empty()) {
        error = "the port is given twice: with -p and as " + quotedword(first) + "; " + kUsage;
        return false;
      }
      out.port = device;
      // A filled port does not show where it came from, since -p sets it too. This flag is what
      // sends the code on to the second pass.
      out.deviceword = true;
      give(out, "port");
    }
    // With "ttyUSB0 -b 9600" the first pass stops at ttyUSB0, optind steps over it, and the second
    // pass reads -b. Nothing may be left after that.
    if (profile || out.deviceword) {
      ++optind;
      if (!parseoptions(argc, argv, out, error)) return false;
      if (optind < argc) return usage(error, argv[optind]);
      return true;
    }
    // `quolan R` receives under the sender's name, as ever.
    if (!more && !istransferletter(first[0])) return usage(error, first);
  }
  // A transfer whose FILENAME starts with '-' arrives here too, as its first word was neither a
  // profile nor a device.
  for (int i = optind; i < argc; ++i) out.words.emplace_back(argv[i]);
  // Help, version and list-ports keep their mode even when words follow.
  if (out.mode == Mode::display && !out.words.empty()) out.mode = Mode::transfer;
  // The COM word is optional: "T notes.txt 2" sets com to 1, and without the 2 it stays -1.
  if (out.mode == Mode::transfer && out.words.size() >= 3) {
    if (!parsecomword(out.words[2].c_str(), out.com)) {
      error = "COM takes a port number from 1 to 4 (1 for COM1), not " +
              quotedword(out.words[2].c_str());
      return false;
    }
    // A transfer's COM word names its port as -p would.
    give(out, "port");
  }
  return true;
}

}  // namespace quolan
